// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto/x86/tests/gas.h"

#include "common/testing/run.h"

// Writes the text to a temporary directory, has as turn it into a 64-bit object and objcopy cut
// that down to the raw bytes of .text, then reads them back; if either program fails, its error
// output goes to *err.
std::optional<std::vector<uint8_t>> gas_assemble(const std::string &text, std::string *err) {
  TempDir dir;
  write_file(dir.file("k.s"), text);
  RunOptions as;
  as.args = {"--64", "-o", dir.file("k.o"), dir.file("k.s")};
  RunResult r = run_program("/usr/bin/as", as);
  if (r.status != 0) {
    *err = r.err;
    return std::nullopt;
  }
  RunOptions oc;
  oc.args = {"-O", "binary", "-j", ".text", dir.file("k.o"), dir.file("k.bin")};
  r = run_program("/usr/bin/objcopy", oc);
  if (r.status != 0) {
    *err = r.err;
    return std::nullopt;
  }
  std::string b = read_file(dir.file("k.bin"));
  return std::vector<uint8_t>(b.begin(), b.end());
}

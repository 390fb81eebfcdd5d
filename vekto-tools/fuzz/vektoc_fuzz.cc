// SPDX-License-Identifier: LGPL-2.1-or-later
// vektoc's whole front end on arbitrary text: the parser, then every mode's generators at a
// compatibility level and with options chosen by the input's first byte.
#include "vekto-tools/vektoc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int levels[] = {40500, 40501, 40600, 40601, 40701, 40801,
                               41100, 41101, 41401, 41601, 44200};
  static bool initialised = false;
  if (!initialised) {
    vekto_init();
    initialised = true;
  }
  if (size == 0)
    return 0;
  uint8_t choice = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  VektoProgram **programs = nullptr;
  int n = 0;
  VektoParseError **errors = nullptr;
  vekto_parse_code(text.c_str(), &programs, &n, &errors, nullptr);
  // As vektoc does, a text with errors generates nothing.
  bool failed = errors && errors[0];
  if (errors)
    vekto_parse_error_freev(errors);
  if (programs && !failed) {
    for (VektoMode mode : {MODE_IMPL, MODE_HEADER, MODE_TEST, MODE_ASSEMBLY, MODE_BINARY}) {
      VektocSettings s;
      VektocArguments a;
      s.mode = mode;
      s.compat = levels[choice % (sizeof levels / sizeof levels[0])];
      s.use_code = s.compat > 41100;
      s.use_backup = !(choice & 0x10);
      s.use_inline = choice & 0x20;
      s.use_lazy_init = choice & 0x40;
      s.use_internal = choice & 0x80;
      if (!s.use_lazy_init) {
        s.init_function = "fuzz_init";
        s.has_init_function = true;
      }
      if (mode >= MODE_ASSEMBLY) {
        s.target = (choice & 0x08) ? "sse" : "c";
        s.has_target = true;
      }
      VektocOutput out;
      try {
        write_mode_body(out, s, a, programs, n);
      } catch (const CompatFailure &) {
      }
    }
  }
  for (int i = 0; i < n; i++)
    vekto_program_free(programs[i]);
  free(programs);
  return 0;
}

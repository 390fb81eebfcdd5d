// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer entry: one document through markprobe's reading modes and
// pipeline steps, the first byte choosing the options.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "markprobe/markprobe.h"

namespace {

// The first input byte modulo the 16 entries picks the mode: byte 18 gives index 2, the --recover
// run. Adding or moving an entry changes which mode a saved input selects.
const std::vector<std::vector<const char *>> kModes = {
    {"--noout"},
    {"--noout", "--push"},
    {"--noout", "--recover", "--noent"},
    {"--noout", "--valid", "--noent", "--insert"},
    {"--noout", "--stream", "--debug"},
    {"--noout", "--sax"},
    {"--noout", "--sax", "--sax1", "--push"},
    {"--noout", "--walker", "--pattern", "//a|b/c"},
    {"--noout", "--html", "--debugent"},
    {"--noout", "--html", "--push"},
    {"--noout", "--xpath", "count(//*[@id])"},
    {"--noout", "--htmlout", "--nowrap", "--dropdtd", "--copy"},
    {"--c14n", "--noent"},
    {"--format", "--encode", "ISO-8859-1", "-o", "/dev/null"},
    {"--xinclude", "--nonet", "--compress", "-o", "/dev/null"},
    {"--noout", "--postvalid", "--noblanks", "--nocdata"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const auto &mode = kModes[data[0] % kModes.size()];
  // Has to be a writable array, because mkstemp puts the real name in place of the X's.
  char path[] = "/tmp/markprobe-fuzz-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return 0;
  // An input of one byte writes nothing and gets 0 back, which matches, so the empty document is
  // run as well.
  if (write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(fd);
    unlink(path);
    return 0;
  }
  close(fd);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>("markprobe"));
  for (const char *arg : mode)
    argv.push_back(const_cast<char *>(arg));
  argv.push_back(path);
  // Ends the vector as argv[argc] does in a real program; the count passed below leaves it out.
  argv.push_back(nullptr);
  static FILE *sink = fopen("/dev/null", "w");
  markprobeMain(static_cast<int>(argv.size() - 1), argv.data(), sink, nullptr);
  unlink(path);
  return 0;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The programs of the build tree are run from wherever their users are: the loader must not
// look for their shared libraries in the current directory, where any file of a library's
// name would be taken (or, being no library, stop the program before it starts).
#include "common/testing/run.h"

#include <gtest/gtest.h>

TEST(Loader, ProgramsIgnoreLibrariesInTheCurrentDirectory) {
  TempDir cwd;
  for (const char *name : {"libc.so.6", "libglib-2.0.so.0", "libgobject-2.0.so.0", "libxml2.so.2",
                           "libmediaweft-1.0.so.0", "libvekto-0.4.so.0"})
    write_file(cwd.file(name), "");
  const struct {
    const char *tool, *arg;
  } runs[] = {{"flagvine", "--version"}, {"prefcast", "--version"},  {"kitpress", "--version"},
              {"blobkit", "help"},       {"markprobe", "--version"}, {"vektoc", "--version"},
              {"vektocheck", "--help"},  {"weftlens", "--version"}};
  for (const auto &[tool, arg] : runs) {
    RunOptions opts;
    opts.args = {arg};
    opts.cwd = cwd.path();
    RunResult r = run_program(kit_bin(tool), opts);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    EXPECT_FALSE((r.out + r.err).empty()) << tool; // some write their version on stderr
  }
}

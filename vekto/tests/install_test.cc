// SPDX-License-Identifier: LGPL-2.1-or-later
// A program written by hand against the installed SDK: it builds with the flags flagvine prints
// for vekto-0.4 from the prefix, makes a kernel, compiles and runs it, and gets the right result.
#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Installs the build into a temporary prefix, then compiles and runs a small C program against it
// as an outside user would. The client text is written to disk, built with the flags flagvine
// prints, and judged by its exit status and the one line it prints: version, target name and
// number of wrong results. Each stage needs the one before, so a failed install, query or build
// ends the test.
const char *const client = R"(#include <vekto/vekto.h>
#include <stdio.h>
#include <stdlib.h>

int
main (void)
{
  vekto_int16 a[100], b[100], out[100];
  VektoProgram *p;
  VektoProgram **parsed = NULL;
  VektoExecutor *ex;
  int i, bad = 0, n;

  vekto_init ();
  for (i = 0; i < 100; i++) {
    a[i] = (vekto_int16) (i * 400);
    b[i] = (vekto_int16) (i * 300);
  }
  p = vekto_program_new ();
  vekto_program_set_name (p, "sat_add");
  vekto_program_add_destination (p, 2, "d1");
  vekto_program_add_source (p, 2, "s1");
  vekto_program_add_source (p, 2, "s2");
  vekto_program_append_str (p, "addssw", "d1", "s1", "s2");
  if (vekto_program_compile (p) >= 256)
    printf ("compile failed: %s\n", p->error_msg);
  ex = vekto_executor_new (p);
  vekto_executor_set_n (ex, 100);
  vekto_executor_set_array (ex, VEKTO_VAR_D1, out);
  vekto_executor_set_array (ex, VEKTO_VAR_S1, a);
  vekto_executor_set_array (ex, VEKTO_VAR_S2, b);
  vekto_executor_run (ex);
  for (i = 0; i < 100; i++) {
    long sum = (long) a[i] + b[i];
    if (out[i] != (sum > 32767 ? 32767 : sum))
      bad++;
  }
  vekto_executor_free (ex);
  vekto_program_free (p);

  n = vekto_parse (".function k\n.dest 4 d\n.source 4 s\nshrsl d, s, c\n.const 4 c 31\n", &parsed);
  if (n != 1 || parsed == NULL)
    bad++;
  else {
    vekto_program_free (parsed[0]);
    free (parsed);
  }
  printf ("%s %s %d\n", vekto_version_string (),
          vekto_target_get_name (vekto_target_get_default ()), bad);
  return bad != 0;
}
)";

// Splits on whitespace with no notion of quoting, so a flag or prefix path containing a space
// would come apart.
std::vector<std::string> words(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w)
    out.push_back(w);
  return out;
}

TEST(Install, HandWrittenClientBuildsWithFlagvineFlags) {
#ifdef VEKTO_SANITIZED
  GTEST_SKIP() << "the installed libraries carry the sanitizer runtime";
#endif
  // An empty read counts as the tool not being built.
  if (read_file(kit_bin("flagvine")).empty())
    GTEST_SKIP() << "flagvine is not built in this tree";
  TempDir dir;
  std::string prefix = dir.file("sdk");
  RunOptions install;
  install.args = {"--install", KIT_BUILD_DIR, "--prefix", prefix};
  RunResult r = run_program(CMAKE_COMMAND_PATH, install);
  ASSERT_EQ(r.status, 0) << r.err;

  // the installed flagvine finds the descriptor in its own default path
  RunOptions query;
  query.args = {"--cflags", "--libs", "vekto-0.4"};
  query.env["FLAGVINE_PATH"] = std::nullopt;
  RunResult flags = run_program(prefix + "/bin/flagvine", query);
  ASSERT_EQ(flags.status, 0) << flags.err;
  EXPECT_NE(flags.out.find("-I" + prefix + "/include"), std::string::npos) << flags.out;
  EXPECT_NE(flags.out.find("-lvekto-0.4"), std::string::npos) << flags.out;
  // The build-tree binary, pointed at the installed descriptor, must print the same flags as the
  // installed one.
  query.env["FLAGVINE_PATH"] = prefix + "/lib/flagvine";
  RunResult again = run_program(kit_bin("flagvine"), query);
  EXPECT_EQ(again.out, flags.out);
  query.args = {"--modversion", "vekto-test-0.4"};
  EXPECT_EQ(run_program(prefix + "/bin/flagvine", query).out, "0.4.42\n");

  // In the client, a[i] + b[i] is 700 * i at first, so clamping starts at i = 47, where 32900
  // exceeds 32767.
  write_file(dir.file("client.c"), client);
  RunOptions cc;
  cc.args = {"-std=c99", "-Wall", "-Werror", dir.file("client.c"), "-o", dir.file("client")};
  // The flags follow the source file because the linker searches a library for symbols already
  // needed when it reaches it.
  for (const std::string &w : words(flags.out))
    cc.args.push_back(w);
  RunResult built = run_program("/usr/bin/gcc", cc);
  ASSERT_EQ(built.status, 0) << built.err;
  RunOptions run;
  // The temporary prefix is not on the loader's default search path.
  run.env["LD_LIBRARY_PATH"] = prefix + "/lib";
  RunResult ran = run_program(dir.file("client"), run);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out.substr(0, 7), "0.4.42 ");
  // The last field is the client's count of mismatches, which must be 0.
  EXPECT_EQ(ran.out.substr(ran.out.size() - 3), " 0\n") << ran.out;
}

} // namespace

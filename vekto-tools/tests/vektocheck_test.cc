// SPDX-License-Identifier: LGPL-2.1-or-later
// vektocheck on this machine: the header, the opcode test on both code paths, the file test,
// the usage text, and a comparison that really fails.
#include "tools_test.h"

#include <regex>

namespace {

// Runs the vektocheck program with different arguments and environments and checks its exit status
// and captured output, mostly by exact comparison. The header depends on the machine, so
// after_header matches it by pattern and hands back the rest, which the tests compare literally.
// Two tests provoke failures: one builds a C program that calls the comparison with a wrong backup
// function, the other loads a deliberately miscompiled library. Each of these two also has a
// correct counterpart that has to pass, so a checker that fails everything would not satisfy them.
const char kUsage[] = "Usage:\n"
                      "  vektocheck [file.vekto]\n"
                      "\n"
                      "Options:\n"
                      "  --help                    Show help options\n"
                      "  --verbose                 Increase debugging messages\n"
                      "\n"
                      "Environment Variables:\n"
                      "  VEKTO_DEBUG=<LEVEL>         Set debugging level\n"
                      "  VEKTO_CODE=[KEYWORDS,...]   Modify code generation\n"
                      "    General keywords:\n"
                      "      backup     Always use backup function\n"
                      "      debug      Generate debuggable code (useful for backtraces on i386)\n"
                      "    SSE keywords:\n"
                      "      -sse2      Disable SSE2\n"
                      "      -sse3      Disable SSE3\n"
                      "      -ssse3     Disable SSEE3\n"
                      "      -sse41     Disable SSE4.1\n"
                      "      -sse42     Disable SSE4.2\n"
                      "      -sse4a     Disable SSE4a\n"
                      "      -sse5      Disable SSE5\n"
                      "      -avx2      Disable AVX2\n"
                      "\n";

// The seven header lines, checked for their form; returns what follows them.
std::string after_header(const std::string &out, std::string *options = nullptr) {
  // Static, so the pattern is compiled once, on the first call. The group at the end takes whole
  // words that each end in one space, and an empty list matches too.
  static const std::regex header("Vekto 0\\.4\\.42 - integrated testing tool\n"
                                 "Active backend: sse\n"
                                 "L1 cache: [0-9]+\n"
                                 "L2 cache: [0-9]+\n"
                                 "L3 cache: [0-9]+\n"
                                 "Family/Model/Stepping: [0-9]+/[0-9]+/[0-9]+\n"
                                 "CPU name: [^\n]*\n"
                                 "Compiler options: ((?:[a-z0-9_]+ )*)\n");
  std::smatch m;
  // match_continuous ties the match to the first character. A plain search would also accept a
  // header that came after stray output.
  if (!std::regex_search(out, m, header, std::regex_constants::match_continuous)) {
    // Records the failure without stopping the test. Returning the full output makes the caller's
    // own comparison fail as well, instead of passing on an empty rest.
    ADD_FAILURE() << "header lines:\n" << out.substr(0, 400);
    return out;
  }
  if (options)
    *options = m[1];
  // The suffix refers into `out`; converting it to std::string makes a copy that outlives the
  // match.
  return m.suffix();
}

// The last argument list puts --help after a file name, so help must win from any position and
// nothing may be read or reported first.
TEST(Vektocheck, HelpWinsAnywhere) {
  for (auto args :
       {std::vector<std::string>{"--help"}, {"--help", "some.vekto"}, {"x.vekto", "--help"}}) {
    RunResult r = vektocheck(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Vektocheck, OpcodeTestPassesOnBothCodePaths) {
  RunResult avx2 = vektocheck({});
  std::string options;
  EXPECT_EQ(after_header(avx2.out, &options), "Opcode test:\nNo errors detected.\n");
  EXPECT_EQ(avx2.status, 0);
  EXPECT_EQ(avx2.err, "");

  // Same run with AVX2 switched off through the environment, which sends the opcode test down the
  // SSE2 path.
  RunResult sse2 = vektocheck({}, {{"VEKTO_CODE", "-avx2"}});
  std::string sse2_options;
  EXPECT_EQ(after_header(sse2.out, &sse2_options), "Opcode test:\nNo errors detected.\n");
  EXPECT_EQ(sse2.status, 0);
  // The captured list ends in a space, and the one added in front lets the first word match too:
  // "sse2 sse3 " becomes " sse2 sse3 ", where " sse2 " is found at 0.
  EXPECT_EQ((" " + sse2_options).find(" avx2 "), std::string::npos) << sse2_options;
  EXPECT_NE((" " + sse2_options).find(" sse2 "), std::string::npos) << sse2_options;
}

TEST(Vektocheck, FileTest) {
  std::string file = kernel_fixture("all.vekto");
  RunResult r = vektocheck({file});
  EXPECT_EQ(after_header(r.out), "Parsing " + file + "\nNo errors detected.\n");
  EXPECT_EQ(r.status, 0);

  // Only the last argument is tested, whatever it looks like.
  RunResult two = vektocheck({"missing.vekto", file});
  EXPECT_EQ(after_header(two.out), "Parsing " + file + "\nNo errors detected.\n");
  EXPECT_EQ(two.status, 0);

  // As the last argument, --verbose is taken for a file name. The header is still expected before
  // the read error.
  RunResult verbose = vektocheck({"--verbose"});
  EXPECT_EQ(after_header(verbose.out), "vektocheck: could not read file --verbose\n");
  EXPECT_EQ(verbose.status, 1);
}

// The comparison can fail: a backup function that computes the wrong thing is caught.
TEST(Vektocheck, WrongBackupFunctionFailsTheComparison) {
  TempDir dir;
  // Both backups walk n 16-bit elements, but `wrong` adds 1 to each one while the kernel's copyw
  // copies them unchanged. `right` is the control.
  write_file(dir.file("main.c"), R"(#include <stdio.h>
#include <vekto/vekto.h>
#include <vekto-test/vektotest.h>

static void wrong (VektoExecutor *ex)
{
  vekto_uint16 *d = ex->arrays[VEKTO_VAR_D1];
  const vekto_uint16 *s = ex->arrays[VEKTO_VAR_S1];
  int i;
  for (i = 0; i < ex->n; i++)
    d[i] = s[i] + 1;
}

static void right (VektoExecutor *ex)
{
  vekto_uint16 *d = ex->arrays[VEKTO_VAR_D1];
  const vekto_uint16 *s = ex->arrays[VEKTO_VAR_S1];
  int i;
  for (i = 0; i < ex->n; i++)
    d[i] = s[i];
}

static int compare (VektoExecutorFunc backup)
{
  VektoProgram *p = vekto_program_new ();
  int ret;
  vekto_program_add_destination (p, 2, "d1");
  vekto_program_add_source (p, 2, "s1");
  vekto_program_set_name (p, "copy");
  vekto_program_set_backup_function (p, backup);
  vekto_program_append_str (p, "copyw", "d1", "s1", NULL);
  ret = vekto_test_compare_output_full (p, VEKTO_TEST_FLAGS_BACKUP);
  vekto_program_free (p);
  return ret;
}

int main (void)
{
  vekto_init ();
  vekto_test_init ();
  printf ("%d %d\n", compare (wrong), compare (right));
  return 0;
}
)");
  RunResult built = build_c(dir.path(), {"main.c"});
  // Stops here on a build error, since there would be no program to run.
  ASSERT_EQ(built.status, 0) << built.err;
  RunResult r = run_program(dir.file("prog"));
  // 0 belongs to `wrong` and 2 to `right`. C leaves the order of the two calls open, but each
  // builds and frees its own program, so the printed order is fixed.
  EXPECT_EQ(r.out, "0 2\n") << r.err;
}

} // namespace

namespace {

// Against a copy of the library that compiles addw as subw, the file test of a kernel using addw
// fails with its FAIL line and status 1, and the opcode test names addw in every shape.
TEST(Vektocheck, AMiscompiledOpcodeIsReported) {
  TempDir dir;
  // Only sum16 uses addw. copy16 has to stay out of the FAIL lines, which the exact comparison
  // below enforces.
  write_file(dir.file("k.vekto"), ".function sum16\n.dest 2 d\n.source 2 a\n.source 2 b\n"
                                  "addw d, a, b\n.function copy16\n.dest 2 d\n.source 2 s\n"
                                  "copyw d, s\n");
  // The dynamic loader searches this directory before the default ones, so the same vektocheck
  // binary picks up the faulty library.
  std::map<std::string, std::optional<std::string>> faulty = {
      {"LD_LIBRARY_PATH", VEKTO_MISCOMPILED_DIR}};
  RunResult file = vektocheck({dir.file("k.vekto")}, faulty);
  EXPECT_EQ(after_header(file.out),
            "Parsing " + dir.file("k.vekto") +
                "\nFAIL: sum16\nErrors detected.  Please send entire output to " +
                VEKTOCHECK_BUG_ADDRESS_FOR_TESTS + ".\n");
  EXPECT_EQ(file.status, 1);

  RunResult opcodes = vektocheck({}, faulty);
  EXPECT_EQ(opcodes.status, 1);
  // The newline in each string matters: "FAIL: addw src" alone would also be found in the src_2d
  // line.
  for (const char *line :
       {"FAIL: addw src\n", "FAIL: addw const\n", "FAIL: addw param\n", "FAIL: addw inplace\n",
        "FAIL: addw src_2d\n", "FAIL: addw src_const_n\n", "FAIL: addw src_const_n_2d\n"})
    EXPECT_NE(opcodes.out.find(line), std::string::npos) << line;
  // The fault goes one way: addw is compiled as subw, while subw itself stays correct and must not
  // be blamed.
  EXPECT_EQ(opcodes.out.find("FAIL: subw"), std::string::npos);

  // The same file passes against the library as built.
  RunResult good = vektocheck({dir.file("k.vekto")});
  EXPECT_EQ(good.status, 0) << good.out;
}

} // namespace

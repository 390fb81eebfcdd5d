// SPDX-License-Identifier: LGPL-2.1-or-later
// What vektoc writes is real code: it compiles with gcc -Wall -Werror against the library's
// headers, links against libvekto and computes the right results, eagerly and lazily, with and
// without backup functions; without the library when DISABLE_VEKTO is defined; and the test
// program it writes runs and passes.
#include "tools_test.h"

namespace {

// Calls every kernel of kernels/all.vekto and checks each result against plain C.
const char kAllMain[] = R"(#include <stdio.h>
#include <string.h>
#include "all.h"

static int failures = 0;
#define CHECK(cond, what) do { if (!(cond)) { printf ("wrong: %s\n", what); failures++; } } while (0)

void my_copy (vekto_uint16 * VEKTO_RESTRICT d1, const vekto_uint16 * VEKTO_RESTRICT s1, int n)
{
  memcpy (d1, s1, n * sizeof *d1);
}

int main (void)
{
  int i, j;
#ifdef CALL_INIT
  kernels_init ();
#endif
  {
    vekto_int16 d[37]; vekto_uint16 s[37];
    for (i = 0; i < 37; i++) { d[i] = (vekto_int16) (i * 1000); s[i] = (vekto_uint16) (i * 77); }
    add_scaled (d, s, 300, 37);
    for (i = 0; i < 37; i++)
      CHECK (d[i] == (vekto_int16) (vekto_uint16) (i * 1000 + i * 77 * 300), "add_scaled");
  }
  {
    vekto_uint8 dst[3][20], a[3][20], b[3][20];
    for (j = 0; j < 3; j++)
      for (i = 0; i < 20; i++) { a[j][i] = (vekto_uint8) (i * 13 + j); b[j][i] = (vekto_uint8) (255 - i * 7); dst[j][i] = 0xee; }
    blend_2d (&dst[0][0], 20, &a[0][0], 20, &b[0][0], 20, 3);
    for (j = 0; j < 3; j++)
      for (i = 0; i < 20; i++)
        CHECK (dst[j][i] == (i < 16 ? (a[j][i] + b[j][i] + 1) >> 1 : 0xee), "blend_2d");
  }
  {
    vekto_uint32 acc = 0; vekto_uint8 a[50], b[50]; unsigned want = 0;
    for (i = 0; i < 50; i++) { a[i] = (vekto_uint8) (i * 31); b[i] = (vekto_uint8) (i * 17 + 3);
      want += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]; }
    sum_abs (&acc, a, b, 50);
    CHECK (acc == want, "sum_abs");
  }
  {
    vekto_uint64 d[8]; vekto_uint32 e[8], s[8];
    for (i = 0; i < 8; i++) s[i] = (vekto_uint32) (i - 4);
    wide_consts (d, e, s);
    for (i = 0; i < 8; i++) {
      CHECK (d[i] == (vekto_uint64) ((vekto_int64) (vekto_int32) s[i] + 0x100000002LL), "wide_consts d");
      CHECK (e[i] == s[i] + 7, "wide_consts e");
    }
  }
  {
    float d[9], s[9];
    for (i = 0; i < 9; i++) s[i] = i * 0.5f;
    scale_float (d, s, 2.5f, 9);
    for (i = 0; i < 9; i++) CHECK (d[i] == s[i] * 2.5f, "scale_float");
  }
  {
    vekto_uint64 d[5], s[5];
    for (i = 0; i < 5; i++) s[i] = (vekto_uint64) i << 40;
    offset_wide (d, s, -0x123456789LL, 5);
    for (i = 0; i < 5; i++) CHECK (d[i] == s[i] - 0x123456789ULL, "offset_wide");
  }
  {
    double d[6], s[6];
    for (i = 0; i < 6; i++) s[i] = i + 0.25;
    scale_double (d, s, -3.0000001, 6);
    for (i = 0; i < 6; i++) CHECK (d[i] == s[i] * -3.0000001, "scale_double");
  }
  {
    vekto_uint16 d[11], s[11];
    for (i = 0; i < 11; i++) { s[i] = (vekto_uint16) (i * 5000); d[i] = 0; }
    with_backup (d, s, 11);
    CHECK (memcmp (d, s, sizeof d) == 0, "with_backup");
  }
  {
    vekto_uint32 d[16] __attribute__ ((aligned (16))); vekto_uint32 s[16] __attribute__ ((aligned (16)));
    for (i = 0; i < 16; i++) { s[i] = 0x40000000u + i; d[i] = 0; }
    limited (d, s, 16);
    for (i = 0; i < 16; i++) CHECK (d[i] == s[i] + s[i], "limited");
  }
  {
    vekto_uint16 d[4][10], s[4][10];
    for (j = 0; j < 4; j++) for (i = 0; i < 10; i++) { s[j][i] = (vekto_uint16) (i + 100 * j); d[j][i] = 0; }
    grid (&d[0][0], 20, &s[0][0], 20, 3, 7);
    for (j = 0; j < 4; j++) for (i = 0; i < 10; i++)
      CHECK (d[j][i] == (i < 7 ? (vekto_uint16) (s[j][i] << 3) : 0), "grid");
  }
  printf (failures ? "FAILED\n" : "ok\n");
  return failures != 0;
}
)";

// One row of the table that DefaultLevelComputesTheRightResults walks. The same kernels and the
// same main program are used for every row, so a row differs only in how the implementation is
// generated, compiled and linked.
struct Build {
  const char *what;
  std::vector<std::string> impl_args; // vektoc arguments for the implementation
  // Passed when main.c and all.c are compiled together, so a macro set here is seen by both.
  // CALL_INIT matters to main.c, where it turns on the call to kernels_init.
  std::vector<std::string> cflags;
  // False bypasses build_c for a gcc command with no include path, library path or libvekto, so
  // the build succeeds only if the generated files need none of them.
  bool with_library;
};

// For each configuration, generates all.c and all.h from the same kernel source, builds them with
// kAllMain and runs the result. The computed values are checked inside the compiled program; the
// test sees just its exit status and output.
TEST(GeneratedCode, DefaultLevelComputesTheRightResults) {
  // The eager rows define CALL_INIT because their kernels are set up by an explicit kernels_init
  // call before first use. The lazy rows leave it out, so there the kernels have to work with no
  // setup call at all, and so does the row built without the library.
  const Build builds[] = {
      {"eager, init function from the source", {}, {"-DCALL_INIT"}, true},
      {"lazy", {"--lazy-init"}, {}, true},
      {"lazy for a named target", {"--lazy-init", "--target", "sse"}, {}, true},
      {"eager without backup functions", {"--no-backup"}, {"-DCALL_INIT"}, true},
      {"DISABLE_VEKTO without the library", {}, {"-DDISABLE_VEKTO"}, false},
  };
  for (const Build &b : builds) {
    // A fresh directory for each row keeps an all.c or prog from the previous configuration from
    // being picked up by this one.
    TempDir dir;
    std::vector<std::string> impl = b.impl_args;
    // The output name is relative and lands in the temporary directory, because vektoc is run with
    // that as its working directory.
    impl.insert(impl.end(), {"-o", "all.c", kernel_fixture("all.vekto")});
    ASSERT_EQ(vektoc(impl, dir.path()).status, 0) << b.what;
    // The header is generated without the row's impl_args: one form of all.h has to fit the eager,
    // lazy, no-backup and library-free implementations alike.
    ASSERT_EQ(vektoc({"--header", "-o", "all.h", kernel_fixture("all.vekto")}, dir.path()).status,
              0);
    // my_copy in this program has external linkage, so -Wall does not report it as unused in a
    // configuration whose generated code never calls it.
    write_file(dir.file("main.c"), kAllMain);
    RunResult built;
    if (b.with_library) {
      built = build_c(dir.path(), {"main.c", "all.c"}, b.cflags);
    } else {
      // Spelled out here because build_c always adds the vekto include and library paths. The
      // cflags may follow the sources, since gcc applies a -D option to all the files on its
      // command line wherever it stands.
      RunOptions cc;
      cc.cwd = dir.path();
      cc.args = {"-Wall", "-Werror", "-o", "prog", "main.c", "all.c", "-lm"};
      cc.args.insert(cc.args.end(), b.cflags.begin(), b.cflags.end());
      built = run_program("/usr/bin/gcc", cc);
    }
    // ASSERT leaves the whole test at the first configuration that does not build, as there is no
    // program to run. The EXPECT checks after it let the remaining configurations go on.
    ASSERT_EQ(built.status, 0) << b.what << ":\n" << built.err;
    RunResult ran = run_program(dir.file("prog"));
    EXPECT_EQ(ran.status, 0) << b.what << ":\n" << ran.out << ran.err;
    // The program prints a "wrong:" line for each failed check before its final verdict, so an
    // exact match proves that no check failed. The output is also streamed above, where it names
    // the failing kernel.
    EXPECT_EQ(ran.out, "ok\n") << b.what;
  }
}

// Shared by both older levels, so each fixture has to provide copy16, sum and an init function
// called setup. The inputs i * 4099 reach 49188 and fit 16 bits, but their total, 4099 * 78 =
// 319722, does not. The accumulator wraps to 57578, which is why want is cut to 16 bits before the
// comparison.
const char kOldMain[] = R"(#include <stdio.h>
#include <string.h>
#include "k.h"

void copy16_c (vekto_uint16 * VEKTO_RESTRICT d1, const vekto_uint16 * VEKTO_RESTRICT s1, int n)
{
  memcpy (d1, s1, n * sizeof *d1);
}

int main (void)
{
  vekto_uint16 d[13], s[13];
  vekto_uint16 a = 0;
  unsigned want = 0;
  int i;
  setup ();
  for (i = 0; i < 13; i++) { s[i] = (vekto_uint16) (i * 4099); d[i] = 0; want += s[i]; }
  copy16 (d, s, 13);
  sum (&a, s, 13);
  if (memcmp (d, s, sizeof d) != 0 || a != (vekto_uint16) want) { printf ("wrong\n"); return 1; }
  printf ("ok\n");
  return 0;
}
)";

// 0.4.11 still writes VektoProgram-based code (and its inline header); 0.4.12 VektoCode-based.
TEST(GeneratedCode, OlderLevelsComputeTheRightResults) {
  // Runs four combinations, each level with and without --inline, and each in its own directory.
  for (const char *level : {"0.4.11", "0.4.12"}) {
    for (bool inline_header : {false, true}) {
      TempDir dir;
      // The level is turned into a std::string so that == compares the text; on two const char
      // pointers it would compare addresses.
      std::string fixture =
          kernel_fixture(std::string(level) == "0.4.11" ? "l0411.vekto" : "l0412.vekto");
      // With --inline the kernel objects are not static, for the header's inline functions.
      std::vector<std::string> impl = {"--compat", level, "-o", "k.c", fixture};
      std::vector<std::string> header = {"--header", "--compat", level, "-o", "k.h", fixture};
      // Both outputs must get the flag together. Inline functions in k.h refer to kernel objects
      // in k.c, and if k.c were generated without --inline those would stay static and the link
      // would fail.
      if (inline_header) {
        impl.push_back("--inline");
        header.push_back("--inline");
      }
      ASSERT_EQ(vektoc(impl, dir.path()).status, 0);
      ASSERT_EQ(vektoc(header, dir.path()).status, 0);
      write_file(dir.file("main.c"), kOldMain);
      RunResult built = build_c(dir.path(), {"main.c", "k.c"});
      ASSERT_EQ(built.status, 0) << level << (inline_header ? " inline" : "") << ":\n" << built.err;
      RunResult ran = run_program(dir.file("prog"));
      EXPECT_EQ(ran.out, "ok\n") << level << ran.err;
      EXPECT_EQ(ran.status, 0) << level;
    }
  }
}

// Every level's forms (append and append_ds, executors without restrict, wide constants, the
// _full array forms) are calls the library has: each level's file compiles, and the oldest
// level's test program passes.
TEST(GeneratedCode, EveryLevelCompiles) {
  // Each level is paired with a fixture of its own. These files are only compiled; the program
  // built further down covers running code for 0.4.5.
  const std::pair<const char *, const char *> levels[] = {
      {"0.4.5", "l0405.vekto"},     {"0.4.5.1", "l040501.vekto"},  {"0.4.7.1", "l040701.vekto"},
      {"0.4.8.1", "l040801.vekto"}, {"0.4.14.1", "l041401.vekto"}, {"0.4.16.1", "l041601.vekto"},
  };
  for (const auto &[level, fixture] : levels) {
    TempDir dir;
    ASSERT_EQ(vektoc({"--compat", level, "-o", "k.c", kernel_fixture(fixture)}, dir.path()).status,
              0);
    RunOptions cc;
    cc.cwd = dir.path();
    // With -fsyntax-only there is no link step, so functions that k.c merely declares need no
    // definition here. A call that the library's headers do not declare still fails, because -Wall
    // warns about implicit declarations and -Werror makes that an error.
    cc.args = {"-Wall", "-Werror", "-fsyntax-only", "k.c", "-I" VEKTO_INCLUDE_DIR};
    RunResult r = run_program("/usr/bin/gcc", cc);
    EXPECT_EQ(r.status, 0) << level << ":\n" << r.err;
  }
  TempDir dir;
  // With --test the output is a complete program with its own main, so t.c is the single source
  // given to build_c.
  ASSERT_EQ(vektoc({"--test", "--compat", "0.4.5", "-o", "t.c", kernel_fixture("l0405.vekto")},
                   dir.path())
                .status,
            0);
  RunResult built = build_c(dir.path(), {"t.c"});
  ASSERT_EQ(built.status, 0) << built.err;
  RunResult ran = run_program(dir.file("prog"));
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(ran.out.find("FAILED"), std::string::npos) << ran.out;
  // Exit status 0 and the absence of FAILED would also hold for a program that tested nothing.
  // Requiring a PASSED line shows that at least one compiled kernel was really compared.
  EXPECT_NE(ran.out.find("    compiled function:   PASSED\n"), std::string::npos) << ran.out;
}

// A C++ compiler checks the body of every inline function in the header, used or not. The --inline
// pass therefore catches constructs that C accepts and C++ rejects, such as an implicit conversion
// from void pointer to another pointer type.
TEST(GeneratedCode, HeaderCompilesAsCxx) {
  for (bool inline_header : {false, true}) {
    TempDir dir;
    std::vector<std::string> args = {"--header", "-o", "all.h", kernel_fixture("all.vekto")};
    if (inline_header)
      args.push_back("--inline");
    ASSERT_EQ(vektoc(args, dir.path()).status, 0);
    // Taking the address requires add_scaled to be declared, and the cast to void keeps -Wall from
    // reporting an unused value.
    write_file(dir.file("use.cc"), "#include \"all.h\"\nint main () { (void) &add_scaled; }\n");
    RunOptions cxx;
    cxx.cwd = dir.path();
    // Stops at the object file with -c, so the kernels need no implementation to link against.
    cxx.args = {"-Wall", "-Werror", "-std=c++17", "-c",
                "-o",    "use.o",   "use.cc",     "-I" VEKTO_INCLUDE_DIR};
    RunResult r = run_program("/usr/bin/g++", cxx);
    EXPECT_EQ(r.status, 0) << (inline_header ? "inline: " : "") << r.err;
  }
}

// A backup function named in the source gets the kernel's arguments as they were passed: from
// the plain function (DISABLE_VEKTO) and from the executor (VEKTO_CODE=backup runs the backup
// instead of the compiled code), where floats, int64s and doubles are rebuilt from their words.
const char kBackupKernels[] = R"(.init start
.function take_all
.backup user_take_all
.dest 8 d double
.source 8 s double
.param 4 i
.floatparam 4 f
.int64param 8 q
.doubleparam 8 x
addd d, s, x

.function take_2d
.backup user_take_2d
.flags 2d
.dest 4 d
.source 4 s
.param 4 k
addl d, s, k

.function fixed_2d
.backup user_fixed_2d
.flags 2d
.n 8
.m 3
.dest 2 d
.source 2 s
copyw d, s

.function fixed_n
.backup user_fixed_n
.n 16
.dest 1 d
.source 1 s
copyb d, s

.function acc_backup
.backup user_acc
.accumulator 2 a
.source 2 s
accw a, s
)";

// Each user function does its kernel's work and counts the call; the first two also record their
// arguments. Strides are in bytes: four 32-bit elements give 16, ten 16-bit ones give 20. Expected
// values follow from the inputs: f2d[2][7] is 2 * 100 + 7 = 207, while column 8 stays 0 because n
// is fixed at 8; fd[15] is 15 * 9 = 135; the accumulator is 21 + 60000 = 60021; d2[2][3] is 12 +
// 100 = 112. The int64 needs more than 32 bits and 1.0 / 3.0 fills a double's mantissa, so losing
// or swapping a half shows up.
const char kBackupMain[] = R"(#include <stdio.h>
#include "k.h"

static int calls, got_i, got_n, got_k, got_m, got_stride;
static float got_f;
static vekto_int64 got_q;
static double got_x;

void user_take_all (double * VEKTO_RESTRICT d1, const double * VEKTO_RESTRICT s1, int p1, float p2, vekto_int64 p3, double p4, int n)
{
  int i;
  calls++; got_i = p1; got_f = p2; got_q = p3; got_x = p4; got_n = n;
  for (i = 0; i < n; i++) d1[i] = s1[i] + p4;
}

void user_take_2d (vekto_uint32 * VEKTO_RESTRICT d1, int d1_stride, const vekto_uint32 * VEKTO_RESTRICT s1, int s1_stride, int p1, int n, int m)
{
  int i, j;
  calls++; got_k = p1; got_m = m; got_stride = d1_stride == s1_stride ? d1_stride : -1;
  for (j = 0; j < m; j++)
    for (i = 0; i < n; i++)
      ((vekto_uint32 *) ((char *) d1 + j * d1_stride))[i] = ((const vekto_uint32 *) ((const char *) s1 + j * s1_stride))[i] + p1;
}

/* Constant n and m are not passed (the prototype has no place for them); accumulators are. */
void user_fixed_2d (vekto_uint16 * VEKTO_RESTRICT d1, int d1_stride, const vekto_uint16 * VEKTO_RESTRICT s1, int s1_stride)
{
  int i, j;
  calls++;
  for (j = 0; j < 3; j++)
    for (i = 0; i < 8; i++)
      ((vekto_uint16 *) ((char *) d1 + j * d1_stride))[i] = ((const vekto_uint16 *) ((const char *) s1 + j * s1_stride))[i];
}

void user_fixed_n (vekto_uint8 * VEKTO_RESTRICT d1, const vekto_uint8 * VEKTO_RESTRICT s1)
{
  int i;
  calls++;
  for (i = 0; i < 16; i++) d1[i] = s1[i];
}

void user_acc (vekto_uint16 * VEKTO_RESTRICT a1, const vekto_uint16 * VEKTO_RESTRICT s1, int n)
{
  int i;
  calls++;
  for (i = 0; i < n; i++) *a1 += s1[i];
}

int main (void)
{
  vekto_uint16 f2s[3][10], f2d[3][10] = {{0}}, acc = 0, accs[7] = {1, 2, 3, 4, 5, 6, 60000};
  vekto_uint8 fs[16], fd[16] = {0};
  int i, j;
  for (j = 0; j < 3; j++) for (i = 0; i < 10; i++) f2s[j][i] = (vekto_uint16) (j * 100 + i);
  for (i = 0; i < 16; i++) fs[i] = (vekto_uint8) (i * 9);
  double s[5] = {1, 2, 3, 4, 5}, d[5] = {0};
  vekto_uint32 s2[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, d2[3][4] = {{0}};
  const vekto_int64 q = -0x123456789abcdefLL;
  start ();
  take_all (d, s, -7, 2.5f, q, 1.0 / 3.0, 5);
  take_2d (&d2[0][0], 16, &s2[0][0], 16, 100, 4, 3);
  fixed_2d (&f2d[0][0], 20, &f2s[0][0], 20);
  fixed_n (fd, fs);
  acc_backup (&acc, accs, 7);
  if (f2d[2][7] != 207 || f2d[2][8] != 0 || fd[15] != 135 || acc != (vekto_uint16) 60021) {
    printf ("wrong: fixed_2d %d fixed_n %d acc %d\n", f2d[2][7], fd[15], acc);
    return 1;
  }
  if (calls != 5 || got_i != -7 || got_f != 2.5f || got_q != q || got_x != 1.0 / 3.0 || got_n != 5
      || d[4] != 5 + 1.0 / 3.0 || got_k != 100 || got_m != 3 || got_stride != 16 || d2[2][3] != 112) {
    printf ("wrong: calls %d i %d f %g q %lld x %.17g n %d k %d m %d stride %d\n", calls, got_i,
            got_f, (long long) got_q, got_x, got_n, got_k, got_m, got_stride);
    return 1;
  }
  printf ("ok\n");
  return 0;
}
)";

// Builds the same program twice, once for each route to the backup functions. Correct results
// alone would not prove the route, since the compiled kernels compute the same values; the
// program's check that calls equals 5 is what shows that the backups ran.
TEST(GeneratedCode, BackupFunctionGetsEveryArgument) {
  for (bool with_library : {true, false}) {
    TempDir dir;
    // The source is written into the temporary directory, so vektoc can be given the bare name
    // k.vekto.
    write_file(dir.file("k.vekto"), kBackupKernels);
    ASSERT_EQ(vektoc({"-o", "k.c", "k.vekto"}, dir.path()).status, 0);
    ASSERT_EQ(vektoc({"--header", "-o", "k.h", "k.vekto"}, dir.path()).status, 0);
    write_file(dir.file("main.c"), kBackupMain);
    RunResult built;
    if (with_library) {
      built = build_c(dir.path(), {"main.c", "k.c"});
    } else {
      RunOptions cc;
      cc.cwd = dir.path();
      // DISABLE_VEKTO has to reach k.c and main.c alike, and as in the library-free build above,
      // no vekto path or library is given.
      cc.args = {"-Wall", "-Werror", "-DDISABLE_VEKTO", "-o", "prog", "main.c", "k.c", "-lm"};
      built = run_program("/usr/bin/gcc", cc);
    }
    ASSERT_EQ(built.status, 0) << built.err;
    // VEKTO_CODE is set for the run and not for the build, because the library reads it when the
    // program executes. The plain build has no library to read it.
    RunOptions o;
    if (with_library)
      o.env = {{"VEKTO_CODE", "backup"}};
    RunResult ran = run_program(dir.file("prog"), o);
    EXPECT_EQ(ran.out, "ok\n") << (with_library ? "executor: " : "plain: ") << ran.err;
    EXPECT_EQ(ran.status, 0);
  }
}

// A temporary that is written and never read still leaves code that -Wall -Werror accepts.
TEST(GeneratedCode, UnreadTemporaryCompilesCleanly) {
  TempDir dir;
  // t is assigned by addw and never used again, while d is copied straight from s. In C such a
  // variable can trigger the set-but-unused warning that -Wall includes.
  write_file(dir.file("k.vekto"), ".function k\n.dest 2 d\n.source 2 s\n.temp 2 t\n"
                                  "addw t, s, s\ncopyw d, s\n");
  ASSERT_EQ(vektoc({"-o", "k.c", "k.vekto"}, dir.path()).status, 0);
  // build_c links a whole program, so it needs some main. This one calls nothing, as the test is
  // about compiling k.c and never runs the result.
  write_file(dir.file("main.c"), "int main (void) { return 0; }\n");
  RunResult with_library = build_c(dir.path(), {"main.c", "k.c"});
  EXPECT_EQ(with_library.status, 0) << with_library.err;
  RunOptions cc;
  cc.cwd = dir.path();
  // Compiles k.c a second time because DISABLE_VEKTO selects different code in it. With -c no
  // main.c or library is needed.
  cc.args = {"-Wall", "-Werror", "-DDISABLE_VEKTO", "-c", "-o", "k.o", "k.c"};
  RunResult plain = run_program("/usr/bin/gcc", cc);
  EXPECT_EQ(plain.status, 0) << plain.err;
}

// The generated test program compares every kernel (and its backup function) with the
// emulation; it needs no code of the user's but the backup functions named in the source.
TEST(GeneratedCode, TestProgramRunsAndPasses) {
  TempDir dir;
  // Just t.c is generated, with no separate header or implementation. The binary built from it is
  // then run three times with different options.
  ASSERT_EQ(vektoc({"--test", "-o", "t.c", kernel_fixture("all.vekto")}, dir.path()).status, 0);
  RunResult built = build_c(dir.path(), {"t.c"});
  ASSERT_EQ(built.status, 0) << built.err;
  RunResult plain = run_program(dir.file("prog"));
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out.find("FAILED"), std::string::npos) << plain.out;
  // Kernel names appear as headings in the report. These three are a sample from all.vekto,
  // showing that the program went through its kernels by name.
  for (const char *kernel : {"add_scaled:\n", "blend_2d:\n", "grid:\n"})
    EXPECT_NE(plain.out.find(kernel), std::string::npos) << kernel;
  // These strings match the report's column padding exactly, so a change to the layout in the
  // generator has to be made here too.
  EXPECT_NE(plain.out.find("    backup function  :   PASSED\n"), std::string::npos);
  EXPECT_NE(plain.out.find("    compiled function:   PASSED\n"), std::string::npos);

  RunOptions bench;
  // Reuses the binary already built. Only the labels of the cycle lines are matched, since the
  // counts change from run to run.
  bench.args = {"--benchmark"};
  RunResult timed = run_program(dir.file("prog"), bench);
  EXPECT_EQ(timed.status, 0) << timed.out;
  EXPECT_NE(timed.out.find("    cycles (emulate) :   "), std::string::npos) << timed.out;
  EXPECT_NE(timed.out.find("    cycles (compiled):   "), std::string::npos);

  RunOptions quiet;
  // With -q the program must print nothing at all when it passes, which leaves the exit status as
  // its only result.
  quiet.args = {"-q"};
  RunResult q = run_program(dir.file("prog"), quiet);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
}

} // namespace

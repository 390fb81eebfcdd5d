// SPDX-License-Identifier: LGPL-2.1-or-later
// The run-time interface as generated code and programs use it, through the shared libraries:
// compiling, running, failing to compile and still running, VektoCode, VektoOnce from many
// threads, and the test companion's verdicts.
#include <vekto-test/vektotest.h>
#include <vekto/vekto.h>

#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// d1 = s1 * 3 + p1 on 16-bit elements.
VektoProgram *scale_program() {
  // The caller owns the program and must free it. It is returned uncompiled, so that each test can
  // choose the target, the backup function and the moment of compiling.
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "scale");
  vekto_program_add_destination(p, 2, "d1");
  vekto_program_add_source(p, 2, "s1");
  vekto_program_add_constant(p, 2, 3, "c1");
  vekto_program_add_parameter(p, 2, "p1");
  vekto_program_add_temporary(p, 2, "t1");
  vekto_program_append_str(p, "mullw", "t1", "s1", "c1");
  vekto_program_append_str(p, "addw", "d1", "t1", "p1");
  return p;
}

std::atomic<int> backup_calls{0};

// What the c target writes as the backup of scale_program, by hand.
void scale_backup(VektoExecutor *ex) {
  // The counter lets a test tell this function from the emulator, whose results are the same.
  backup_calls++;
  auto *d = static_cast<uint16_t *>(ex->arrays[VEKTO_VAR_D1]);
  auto *s = static_cast<const uint16_t *>(ex->arrays[VEKTO_VAR_S1]);
  // The sum is formed in int and cut to 16 bits, which matches the wrapping of mullw and addw.
  for (int i = 0; i < ex->n; i++)
    d[i] = static_cast<uint16_t>(s[i] * 3 + ex->params[VEKTO_VAR_P1]);
}

void wrong_backup(VektoExecutor *ex) {
  // Writes the index and ignores source and parameter, so a comparison with the real kernel has to
  // fail.
  auto *d = static_cast<uint16_t *>(ex->arrays[VEKTO_VAR_D1]);
  for (int i = 0; i < ex->n; i++)
    d[i] = static_cast<uint16_t>(i);
}

// Runs the way generated code does: a stack executor with nothing else set.
std::vector<uint16_t> run_scale(VektoExecutorFunc func, VektoProgram *p, VektoCode *c, int n) {
  // The output starts as 0xeeee, so an element the kernel leaves out shows up as a mismatch.
  std::vector<uint16_t> in(n), out(n, 0xeeee);
  for (int i = 0; i < n; i++)
    in[i] = static_cast<uint16_t>(i * 1000);
  VektoExecutor _ex, *ex = &_ex;
  // Fills the executor with junk in place of zeros: a kernel that reads a field not set below will
  // misbehave here, as it could with a real stack executor.
  std::memset(ex, 0x5a, sizeof *ex);
  // There are two ways to tell the callee what to run. With a VektoCode, the code goes into the A2
  // slot and program is null; otherwise program points to the VektoProgram.
  if (c) {
    ex->arrays[VEKTO_VAR_A2] = c;
    ex->program = 0;
  } else {
    ex->program = p;
  }
  ex->n = n;
  ex->arrays[VEKTO_VAR_D1] = out.data();
  ex->arrays[VEKTO_VAR_S1] = (void *)in.data();
  ex->params[VEKTO_VAR_P1] = -7;
  func(ex);
  return out;
}

std::vector<uint16_t> want_scale(int n) {
  std::vector<uint16_t> w(n);
  // Leaves out the wrap of the input to 16 bits, which does not change the result. For i = 66 the
  // input is 66000 - 65536 = 464 and 464 * 3 - 7 = 1385; here 198000 - 7 = 197993, which is also
  // 1385 modulo 65536.
  for (int i = 0; i < n; i++)
    w[i] = static_cast<uint16_t>(i * 1000 * 3 - 7);
  return w;
}

TEST(Runtime, VersionAndTargets) {
  vekto_init();
  EXPECT_STREQ(vekto_version_string(), "0.4.42");
  const VektoTarget *c = vekto_target_get_by_name("c");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(vekto_target_get_name(c), "c");
  EXPECT_EQ(vekto_target_get_by_name("no-such-target"), nullptr);
  // A null name asks for the default target, while an unknown name gives null.
  EXPECT_EQ(vekto_target_get_by_name(nullptr), vekto_target_get_default());
  EXPECT_STREQ(vekto_target_get_flag_name(c, 1), "bare");
  EXPECT_STREQ(vekto_target_get_flag_name(c, 2), "noexec");
  // Bit 31 is a valid bit without a name, and 32 lies past a 32-bit flag word; both must give
  // null.
  EXPECT_EQ(vekto_target_get_flag_name(c, 31), nullptr);
  EXPECT_EQ(vekto_target_get_flag_name(c, 32), nullptr);
  EXPECT_FALSE(vekto_target_get_executable(c));
#if defined(__x86_64__)
  EXPECT_STREQ(vekto_target_get_name(vekto_target_get_default()), "sse");
#endif
}

TEST(Runtime, CompiledKernelRunsThroughItsCode) {
  VektoProgram *p = scale_program();
  int result = vekto_program_compile(p);
  // These tests treat results from 256 upwards as failures; lower values mean that the program can
  // be used.
  EXPECT_LT(result, 256) << (p->error_msg ? p->error_msg : "");
  ASSERT_NE(p->code_exec, nullptr);
  // The lengths cover an empty run, a single element, a count that is not a multiple of a vector's
  // lanes, and a long run.
  for (int n : {0, 1, 15, 1000})
    EXPECT_EQ(run_scale(p->code_exec, p, nullptr, n), want_scale(n)) << n;
  // Machine code can be asked for where the default target can execute. Elsewhere the results
  // above must still be right, but nothing is claimed about how they were made.
  if (vekto_target_get_executable(vekto_target_get_default())) {
    EXPECT_NE(p->code_exec, vekto_executor_emulate);
    EXPECT_GT(vekto_program_get_code_size(p), 0);
    EXPECT_NE(vekto_program_get_machine_code(p), nullptr);
  }
  vekto_program_free(p);
}

// A failed compile still runs: through the backup function when there is one, else the emulator.
TEST(Runtime, FailedCompileStillRuns) {
  VektoProgram *p = scale_program();
  // The lookup of an unknown name gives null, so this compiles for a null target, as the explicit
  // nullptr further down does.
  EXPECT_GE(vekto_program_compile_for_target(p, vekto_target_get_by_name("no-such-target")), 256);
  ASSERT_NE(p->error_msg, nullptr);
  EXPECT_EQ(p->code_exec, vekto_executor_emulate);
  EXPECT_EQ(run_scale(p->code_exec, p, nullptr, 33), want_scale(33));

  vekto_program_set_backup_function(p, scale_backup);
  EXPECT_GE(vekto_program_compile_for_target(p, nullptr), 256);
  // Backup and emulator give equal output, so the counter is what proves that the call went
  // through the backup, and exactly once.
  int before = backup_calls;
  EXPECT_EQ(run_scale(p->code_exec, p, nullptr, 33), want_scale(33));
  EXPECT_EQ(backup_calls, before + 1);

  // a program that is wrong in itself fails with a message and does not crash when run
  VektoProgram *bad = vekto_program_new();
  vekto_program_add_destination(bad, 2, "d1");
  vekto_program_append_str(bad, "addw", "d1", "nothing", "d1");
  // The limit is higher than the 256 used above: an error in the program itself must be told apart
  // from a target that cannot compile it.
  EXPECT_GE(vekto_program_compile(bad), 0x200);
  EXPECT_NE(std::string(bad->error_msg).find("nothing"), std::string::npos) << bad->error_msg;
  // The debug level belongs to the whole process, so it is put back to 1 after the run;
  // DebugPrintByLevel counts on errors being shown and level 3 being silent.
  vekto_debug_set_level(0);
  VektoExecutor *ex = vekto_executor_new(bad);
  vekto_executor_run(ex);
  vekto_executor_free(ex);
  vekto_debug_set_level(1);
  vekto_program_free(bad);
  vekto_program_free(p);
}

TEST(Runtime, CodeOutlivesItsProgram) {
  // The second round uses the c target, which is not executable, so the code object must carry
  // enough to run the kernel without machine code.
  for (bool compiles : {true, false}) {
    VektoProgram *p = scale_program();
    if (compiles)
      vekto_program_compile(p);
    else
      vekto_program_compile_for_target(p, vekto_target_get_by_name("c"));
    // The code now belongs to the test, which frees it itself. The program is gone before the run,
    // so exec may depend on nothing but the VektoCode passed in A2.
    VektoCode *c = vekto_program_take_code(p);
    vekto_program_free(p);
    ASSERT_NE(c->exec, nullptr);
    EXPECT_STREQ(c->name, "scale");
    EXPECT_EQ(run_scale(c->exec, nullptr, c, 100), want_scale(100)) << compiles;
    vekto_code_free(c);
  }
}

TEST(Runtime, ExecutorCalls) {
  VektoProgram *p = vekto_program_new();
  int a1 = vekto_program_add_accumulator(p, 4, "a1");
  int s1 = vekto_program_add_source(p, 4, "s1");
  int p1 = vekto_program_add_parameter_int64(p, 8, "p1");
  int d1 = vekto_program_add_destination(p, 8, "d1");
  int d2 = vekto_program_add_destination(p, 8, "d2");
  int p2 = vekto_program_add_parameter_double(p, 8, "p2");
  vekto_program_set_2d(p);
  vekto_program_append_ds(p, "accl", a1, s1);
  vekto_program_append_ds(p, "copyq", d1, p1);
  vekto_program_append_ds(p, "copyq", d2, p2);
  // Each row has five elements of which n = 3 are used. With the right stride the sum is
  // 1+2+3+4+5+6 = 21; stepping by three elements would read 100, 100, 4 as the second row and give
  // 210.
  uint32_t in[2][5] = {{1, 2, 3, 100, 100}, {4, 5, 6, 100, 100}};
  uint64_t out[2][3] = {}, out2[2][3] = {};
  VektoExecutor *ex = vekto_executor_new(p);
  vekto_executor_set_n(ex, 3);
  vekto_executor_set_m(ex, 2);
  vekto_executor_set_array(ex, s1, in);
  vekto_executor_set_stride(ex, s1, sizeof in[0]);
  vekto_executor_set_array(ex, d1, out);
  vekto_executor_set_stride(ex, d1, sizeof out[0]);
  vekto_executor_set_array(ex, d2, out2);
  vekto_executor_set_stride(ex, d2, sizeof out2[0]);
  // The value needs more than 32 bits and is negative, so losing the upper half of the parameter
  // would show in out.
  vekto_executor_set_param_int64(ex, p1, -0x123456789LL);
  vekto_executor_set_param_double(ex, p2, 0.25);
  vekto_executor_run(ex);
  EXPECT_EQ(vekto_executor_get_accumulator(ex, a1), 21);
  EXPECT_EQ(out[1][2], static_cast<uint64_t>(-0x123456789LL));
  double d;
  // copyq moves the bit pattern of the double, so the bytes are copied back into a double before
  // comparing. The element is in the second row, which also checks the stride of d2.
  std::memcpy(&d, &out2[1][0], 8);
  EXPECT_EQ(d, 0.25);
  // Asking for the accumulator of a variable that is not one gives 0.
  EXPECT_EQ(vekto_executor_get_accumulator(ex, VEKTO_VAR_D1), 0);
  vekto_executor_free(ex);
  vekto_program_free(p);
}

// One lazily built kernel called from 8 threads at once, as generated code with lazy
// initialisation does it: built exactly once, every thread right.
std::atomic<int> builds{0};

void lazy_scale(uint16_t *d1, const uint16_t *s1, int p1, int n) {
  VektoExecutor _ex, *ex = &_ex;
  static VektoOnce once = VEKTO_ONCE_INIT;
  VektoCode *c;
  VektoExecutorFunc func = NULL;

  // A false return makes this caller the builder: it must fill c and call vekto_once_leave with
  // it. On a true return c already holds the value that the builder left.
  if (!vekto_once_enter(&once, (void **)&c)) {
    VektoProgram *p = scale_program();
    builds++;
    std::this_thread::yield(); // keep the others waiting a little
    vekto_program_compile(p);
    // Taking the code lets the program be freed at once. The code itself is kept for the rest of
    // the process, because the static once hands it to every later caller.
    c = vekto_program_take_code(p);
    vekto_program_free(p);
    vekto_once_leave(&once, c);
  }
  ex->arrays[VEKTO_VAR_A2] = c;
  ex->program = 0;
  ex->n = n;
  ex->arrays[VEKTO_VAR_D1] = d1;
  ex->arrays[VEKTO_VAR_S1] = (void *)s1;
  ex->params[VEKTO_VAR_P1] = p1;
  func = c->exec;
  func(ex);
}

TEST(Runtime, OnceFromEightThreadsBuildsOnce) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  // Each thread adds its own number to the input and also passes it as the parameter, so executor
  // state shared between threads would give wrong sums.
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      // 257 is one more than a power of two, which leaves a remainder for a vector loop to handle.
      std::vector<uint16_t> in(257), out(257);
      for (int i = 0; i < 257; i++)
        in[i] = static_cast<uint16_t>(i + t);
      // Holding the threads back until all are created makes the first calls meet in
      // vekto_once_enter.
      while (!go)
        std::this_thread::yield();
      // The first round may have to build or wait; the later ones take the path where the code is
      // ready.
      for (int round = 0; round < 20; round++)
        lazy_scale(out.data(), in.data(), t, 257);
      bool ok = true;
      for (int i = 0; i < 257; i++)
        ok = ok && out[i] == static_cast<uint16_t>((i + t) * 3 + t);
      right += ok;
    });
  go = true;
  // Joining comes before the checks, so the counters are final when they are read.
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(right, 8);
}

TEST(Runtime, OnceGivesTheBuiltValue) {
  VektoOnce once = VEKTO_ONCE_INIT;
  void *value = nullptr;
  int x;
  EXPECT_FALSE(vekto_once_enter(&once, &value));
  // Just the address of x is stored and compared; x itself is never read.
  vekto_once_leave(&once, &x);
  EXPECT_TRUE(vekto_once_enter(&once, &value));
  EXPECT_EQ(value, &x);
}

// The test companion: a wrong backup function is caught, a right one passes.
TEST(Companion, VerdictsOfTheComparison) {
  vekto_test_init();
  VektoProgram *p = scale_program();
  vekto_program_set_backup_function(p, wrong_backup);
  vekto_debug_set_level(0);
  // The debug level is 0 by now because this verdict is meant to be a failure and its report would
  // clutter the output.
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP | VEKTO_TEST_SKIP_RESET),
            VEKTO_TEST_FAILED);
  vekto_program_set_backup_function(p, scale_backup);
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP | VEKTO_TEST_SKIP_RESET),
            VEKTO_TEST_PASSED);
  // The comparisons above asked to skip the reset, so p is reset here before the compiled code is
  // compared.
  vekto_program_reset(p);
  int compiled = vekto_test_compare_output_full(p, VEKTO_TEST_SKIP_RESET);
  // Where the default target cannot execute there is no compiled code to compare, and the verdict
  // has to be indeterminate, not passed.
  if (vekto_target_get_executable(vekto_target_get_default()))
    EXPECT_EQ(compiled, VEKTO_TEST_PASSED);
  else
    EXPECT_EQ(compiled, VEKTO_TEST_INDETERMINATE);
  // no backup function: nothing to compare
  VektoProgram *q = scale_program();
  EXPECT_EQ(vekto_test_compare_output_full(q, VEKTO_TEST_FLAGS_BACKUP), VEKTO_TEST_INDETERMINATE);
  // a kernel that cannot compile is indeterminate, with the reason
  vekto_program_compile_for_target(q, nullptr);
  EXPECT_EQ(vekto_test_compare_output_full(q, VEKTO_TEST_SKIP_RESET), VEKTO_TEST_INDETERMINATE);
  EXPECT_NE(q->error_msg, nullptr);
  vekto_debug_set_level(1);
  // The last argument may be null when the caller has no use for the seconds.
  EXPECT_GT(vekto_test_performance_full(p, VEKTO_TEST_FLAGS_EMULATE, nullptr), 0.0);
  double seconds = 0;
  EXPECT_GT(vekto_test_performance_full(p, VEKTO_TEST_FLAGS_BACKUP, &seconds), 0.0);
  EXPECT_GT(seconds, 0.0);
  vekto_program_free(q);
  vekto_program_free(p);
}

// Float comparison: a result a unit in the last place off passes with flag 2, not without.
void off_by_one_ulp(VektoExecutor *ex) {
  auto *d = static_cast<float *>(ex->arrays[VEKTO_VAR_D1]);
  auto *s = static_cast<const float *>(ex->arrays[VEKTO_VAR_S1]);
  for (int i = 0; i < ex->n; i++) {
    float f = s[i] * 2.0f;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    // Adding 1 to the bits moves the value one step away from zero: 2.0f is 0x40000000 and becomes
    // 0x40000001. NaN, zero and the infinities are left alone; infinity plus one, 0x7f800001,
    // would be a NaN and no longer a small error.
    if (f == f && f != 0 && b != 0x7f800000 && b != 0xff800000)
      b += 1;
    std::memcpy(&d[i], &b, 4);
  }
}

TEST(Companion, FloatTolerance) {
  VektoProgram *p = vekto_program_new();
  vekto_program_add_destination(p, 4, "d1");
  vekto_program_add_source(p, 4, "s1");
  vekto_program_add_constant_float(p, 4, 2.0f, "c1");
  vekto_program_append_str(p, "mulf", "d1", "s1", "c1");
  vekto_program_set_backup_function(p, off_by_one_ulp);
  vekto_debug_set_level(0);
  // The same backup function is judged twice, so the flag alone decides between failing and
  // passing.
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP), VEKTO_TEST_FAILED);
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP | VEKTO_TEST_FLAGS_FLOAT),
            VEKTO_TEST_PASSED);
  vekto_debug_set_level(1);
  vekto_program_free(p);
}

// VEKTO_CODE=backup keeps the compiled code but runs the backup function.
TEST(Runtime, CodeKeywordBackup) {
  VektoProgram *p = scale_program();
  vekto_program_set_backup_function(p, scale_backup);
  // The blanks, the comma and the second keyword check that the value is read as a list and that
  // "backup" is found within it.
  setenv("VEKTO_CODE", " -sse4a , backup", 1);
  EXPECT_LT(vekto_program_compile(p), 256);
  // Removed at once, so that the compile further down and the tests that follow do not see it.
  unsetenv("VEKTO_CODE");
  EXPECT_EQ(p->code_exec, scale_backup);
  int before = backup_calls;
  EXPECT_EQ(run_scale(p->code_exec, p, nullptr, 9), want_scale(9));
  EXPECT_EQ(backup_calls, before + 1);
  // Compiling again without the variable must bring the compiled code back, so the setting may not
  // stick to the program or the process.
  EXPECT_LT(vekto_program_compile(p), 256);
  if (vekto_target_get_executable(vekto_target_get_default())) {
    EXPECT_NE(p->code_exec, scale_backup);
  }
  vekto_program_free(p);
}

TEST(Runtime, DebugPrintByLevel) {
  // Both messages fall into one capture, so the exact comparison also proves that the level 3
  // message printed nothing.
  testing::internal::CaptureStderr();
  vekto_debug_print(1, "gen.c", "output_code", 42, "assertion failed: %d", 0);
  vekto_debug_print(3, "gen.c", "output_code", 43, "not shown at level 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VEKTO: ERROR: gen.c(42): output_code(): assertion failed: 0\n");
  vekto_debug_set_level(3);
  testing::internal::CaptureStderr();
  vekto_debug_print(3, "gen.c", "f", 1, "shown");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VEKTO: INFO: gen.c(1): f(): shown\n");
  vekto_debug_set_level(1);
}

// Which NaN an operation gives is not defined: any two NaNs are equal, even without flag 2; a
// zero of the other sign is not.
void other_nans(VektoExecutor *ex) {
  auto *d = static_cast<float *>(ex->arrays[VEKTO_VAR_D1]);
  auto *s = static_cast<const float *>(ex->arrays[VEKTO_VAR_S1]);
  for (int i = 0; i < ex->n; i++)
    d[i] = s[i] != s[i] ? -std::numeric_limits<float>::quiet_NaN() : s[i] * 2.0f;
}
void other_zeros(VektoExecutor *ex) {
  other_nans(ex);
  auto *d = static_cast<float *>(ex->arrays[VEKTO_VAR_D1]);
  // Starts from the output of other_nans and flips the sign of each zero. The comparison with 0
  // holds for both signs, hence the signbit test.
  for (int i = 0; i < ex->n; i++)
    if (d[i] == 0)
      d[i] = std::signbit(d[i]) ? 0.0f : -0.0f;
}

TEST(Companion, NaNsAreAlikeZerosAreNot) {
  VektoProgram *p = vekto_program_new();
  vekto_program_add_destination(p, 4, "d1");
  vekto_program_add_source(p, 4, "s1");
  vekto_program_add_constant_float(p, 4, 2.0f, "c1");
  vekto_program_append_str(p, "mulf", "d1", "s1", "c1");
  vekto_debug_set_level(0);
  vekto_program_set_backup_function(p, other_nans);
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP), VEKTO_TEST_PASSED);
  vekto_program_set_backup_function(p, other_zeros);
  // NaNs already passed above, so the zeros must be what fails here; the float flag then accepts
  // them.
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP), VEKTO_TEST_FAILED);
  EXPECT_EQ(vekto_test_compare_output_full(p, VEKTO_TEST_FLAGS_BACKUP | VEKTO_TEST_FLAGS_FLOAT),
            VEKTO_TEST_PASSED);
  vekto_debug_set_level(1);
  vekto_program_free(p);
}

// The C type definitions are the header's own text, so both can be in one unit.
TEST(Runtime, TypedefsAreTheHeadersText) {
  std::string header = read_file(kit_source_dir() + "/vekto/include/vekto-types.h");
  std::string text = vekto_target_c_get_typedefs();
  size_t start = header.find("#ifndef VEKTO_TYPES_DEFINED");
  // Must stop the test when the guard is missing, because substr with npos would throw.
  ASSERT_NE(start, std::string::npos);
  // Everything from the guard to the end of the header has to match to the byte, the last line
  // feed included.
  EXPECT_EQ(header.substr(start), text);
}

} // namespace

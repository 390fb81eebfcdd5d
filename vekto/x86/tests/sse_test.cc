// SPDX-License-Identifier: LGPL-2.1-or-later
// The native target through the library's public interface: every opcode of "sys" in every
// shape vektocheck builds, compiled natively and compared with the emulator; its text assembled
// by as into its bytes; its pages never writable and executable; its failures still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <vekto-test/vektotest.h>
#include <vekto/vekto.h>

#include "vekto/x86/tests/gas.h"

namespace {

// Builds small programs, compiles them for the native target and checks that running them gives
// the same bytes as emulating them. Programs come from build() for single opcodes, from
// random_kernel() for mixtures, or are written out in a test; run_against_emulator() then gives
// the native and the emulated run identical inputs and compares everything they could have
// written. The tests share the VEKTO_CODE environment variable, which chooses the instruction
// sets, so a CodeEnv has to be alive before a program is compiled and until its checks are done. A
// compile result below 256 counts as native code, and one of 256 or more as a failure after which
// the program must still run.
const VektoTarget *sse() {
  return vekto_target_get_by_name("sse");
}

// VEKTO_CODE for the life of the holder.
class CodeEnv {
public:
  // A null value removes the variable instead of setting it. The old value is copied into a string
  // before the change, because the pointer from getenv may stop being valid once setenv or
  // unsetenv has run.
  explicit CodeEnv(const char *value) {
    const char *old = getenv("VEKTO_CODE");
    had_ = old != nullptr;
    if (old)
      old_ = old;
    if (value)
      setenv("VEKTO_CODE", value, 1);
    else
      unsetenv("VEKTO_CODE");
  }
  // Puts the environment back on every way out of the scope, including the early return of a
  // failed ASSERT, so one test's setting can't reach the next.
  ~CodeEnv() {
    if (had_)
      setenv("VEKTO_CODE", old_.c_str(), 1);
    else
      unsetenv("VEKTO_CODE");
  }

private:
  // A variable that was unset and one that was empty both leave old_ empty. This flag tells them
  // apart, so that the destructor removes the variable only if it wasn't there before.
  bool had_;
  std::string old_;
};

// The order matters: build() takes kSrc and everything from kSrc2d on as passes whose operands are
// all arrays, and every_opcode() loops from kSrc to kConstN2d. A new pass has to go on the right
// side of kSrc2d and needs a name at the same index below.
enum Pass { kSrc = 1, kConst, kParam, kInPlace, kSrc2d, kConstN, kConstN2d };
// Indexed by Pass, which starts at 1, so the empty first entry only fills the place of 0.
const char *const pass_names[] = {"",        "src",    "const",       "param",
                                  "inplace", "src_2d", "src_const_n", "src_const_n_2d"};

// The program vektocheck's pass builds for the opcode, or nullptr when the pass skips it.
VektoProgram *build(const VektoOpcode *o, int pass) {
  bool acc = o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR, scalar = o->flags & VEKTO_OPCODE_FLAG_SCALAR;
  // True for kSrc, kSrc2d, kConstN and kConstN2d.
  bool src_pass = pass == kSrc || pass >= kSrc2d;
  // A scalar opcode takes its second operand from a constant or a parameter, the same for all
  // elements, so it has no form with two source arrays.
  if (src_pass && scalar)
    return nullptr;
  // The constant or parameter stands in for the second source, so an opcode with one source has
  // nothing to test here.
  if ((pass == kConst || pass == kParam) && !o->src_size[1])
    return nullptr;
  // In place, d1 is both the destination and the first source, which works only if both have the
  // same element size. Accumulators aren't arrays and can't serve as a source.
  if (pass == kInPlace && (o->dest_size[0] != o->src_size[0] || acc || scalar))
    return nullptr;
  VektoProgram *p = vekto_program_new();
  // Pass and opcode together make each name distinct, for instance test_src_2d_addw, which matters
  // because every_opcode() joins the text of all programs into one assembler input.
  std::string name = std::string("test_") + pass_names[pass] + "_" + o->name;
  if (src_pass) {
    if (acc)
      vekto_program_add_accumulator(p, o->dest_size[0], "d1");
    else
      vekto_program_add_destination(p, o->dest_size[0], "d1");
    if (o->dest_size[1])
      vekto_program_add_destination(p, o->dest_size[1], "d2");
    vekto_program_add_source(p, o->src_size[0], "s1");
    if (o->src_size[1])
      vekto_program_add_source(p, o->src_size[1], "s2");
    vekto_program_set_name(p, name.c_str());
    if (pass == kSrc2d || pass == kConstN2d)
      vekto_program_set_2d(p);
    if (pass == kConstN || pass == kConstN2d)
      vekto_program_set_constant_n(p, 8);
    if (o->dest_size[1])
      vekto_program_append_dds_str(p, o->name, "d1", "d2", "s1");
    else
      vekto_program_append_str(p, o->name, "d1", "s1", o->src_size[1] ? "s2" : nullptr);
  } else if (pass == kConst || pass == kParam) {
    // Filled from the front, so operands move up when there is no second destination: d1, s1, c1,
    // -1 for one destination, and d1, d2, s1, c1 for two. Entries left at -1 are unused.
    int args[4] = {-1, -1, -1, -1}, k = 0;
    args[k++] = acc ? vekto_program_add_accumulator(p, o->dest_size[0], "d1")
                    : vekto_program_add_destination(p, o->dest_size[0], "d1");
    if (o->dest_size[1])
      args[k++] = vekto_program_add_destination(p, o->dest_size[1], "d2");
    args[k++] = vekto_program_add_source(p, o->src_size[0], "s1");
    args[k++] = pass == kConst ? vekto_program_add_constant(p, o->src_size[1], 1, "c1")
                               : vekto_program_add_parameter(p, o->src_size[1], "p1");
    vekto_program_set_name(p, name.c_str());
    vekto_program_append_2(p, o->name, 0, args[0], args[1], args[2], args[3]);
  } else {
    vekto_program_add_destination(p, o->dest_size[0], "d1");
    if (o->dest_size[1])
      vekto_program_add_destination(p, o->dest_size[1], "d2");
    if (o->src_size[1])
      vekto_program_add_source(p, o->src_size[0], "s2");
    vekto_program_set_name(p, name.c_str());
    vekto_program_append_str(p, o->name, "d1", "d1", o->src_size[1] ? "s2" : nullptr);
  }
  return p;
}

int float_flag(const VektoOpcode *o) {
  // A float on either side is enough, as in a conversion from float to integer. The result is
  // combined with other flags of the comparison, so 0 adds nothing.
  return o->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST) ? 2 : 0;
}

// Reads the process's own memory map. In a line such as "1000-2000 r-xp 0000 ..." the four
// characters after the first space are the permissions, and a line is kept only if they hold both
// w and x. It sees only what is mapped at the moment of the call, so the code to be checked must
// still be alive.
std::vector<std::string> writable_executable_maps() {
  std::ifstream in("/proc/self/maps");
  std::vector<std::string> bad;
  for (std::string line; std::getline(in, line);) {
    std::string perms = line.substr(line.find(' ') + 1, 4);
    if (perms.find('w') != std::string::npos && perms.find('x') != std::string::npos)
      bad.push_back(line);
  }
  return bad;
}

// Runs p natively and in the emulator over byte-unaligned arrays of n elements (m rows, rows an
// odd number of bytes apart); "" or what differed.
// Each array starts 3 bytes into its buffer, rows apart by its row's bytes and 5 more; or, with
// shift 0 or more, (shift + slot) elements past a 64-byte boundary, rows apart by a whole
// number of elements.
std::string run_against_emulator(VektoProgram *p, int n, int m, std::mt19937 &rng, int shift = -1) {
  // len bytes at a 64-byte boundary (shift >= 0), else at the start of the vector
  struct Bytes {
    std::vector<uint8_t> mem;
    size_t base = 0, len = 0;
    // Reserves 64 bytes more than asked for, because base can be as large as 63. If the vector's
    // storage lies 16 bytes past a boundary, base becomes 48; if it is already on one, the outer
    // remainder turns 64 into 0. Changing the size of mem later would make base wrong.
    void make(size_t n, bool aligned) {
      len = n;
      mem.resize(n + 64);
      base = aligned ? (64 - (uintptr_t)mem.data() % 64) % 64 : 0;
    }
    uint8_t *data() { return mem.data() + base; }
    bool operator!=(const Bytes &o) const {
      // Covers all len bytes, not just the elements, so a store into the gap between rows, in
      // front of the first element or into the bytes after the last row counts as a difference.
      return !std::equal(mem.begin() + base, mem.begin() + base + len, o.mem.begin() + o.base);
    }
  };
  struct Buf {
    Bytes a, b;
  };
  // One pair for each destination and source slot, since those slots come before VEKTO_VAR_A1. The
  // native run uses a and the emulator uses b.
  std::vector<Buf> bufs(VEKTO_VAR_A1);
  VektoExecutor *ex = vekto_executor_new(p), *em = vekto_executor_new(p);
  // A program with a constant n ignores the n passed in, and one that isn't 2-D has a single row.
  // The buffers have to follow the program here, or they could be too short for it.
  int rows = p->is_2d ? m : 1, elems = p->constant_n ? p->constant_n : n;
  for (int v = 0; v < VEKTO_VAR_A1; v++) {
    int size = p->vars[v].size;
    if (!size)
      continue;
    // With 17 elements of 2 bytes and no shift, rows are 17 * 2 + 5 = 39 bytes apart and the first
    // starts at byte 3, the next at byte 42. With shift 3, slot 1 would use (17 + 1 + 1) * 2 = 38
    // bytes and start at (3 + 1) * 2 = 8, so each row stays on an element boundary but the slots
    // are aligned differently.
    int stride = shift < 0 ? elems * size + 5 : (elems + v + 1) * size;
    int offset = shift < 0 ? 3 : (shift + v) * size;
    // The 16 bytes at the end lie beyond the last row and must come out unchanged.
    size_t len = (size_t)stride * rows + offset + 16;
    bufs[v].a.make(len, shift >= 0);
    bufs[v].b.make(len, shift >= 0);
    // Fills four bytes at a time; the last step copies only what is left, 2 bytes for a length of
    // 26.
    for (size_t i = 0; i < len; i += 4) {
      uint32_t r = rng();
      std::memcpy(bufs[v].a.data() + i, &r, std::min<size_t>(4, len - i));
    }
    // Gaps and unwritten elements must start out equal too, because the comparison includes them.
    // Sources are copied as well, so a stray store into a source shows up.
    std::memcpy(bufs[v].b.data(), bufs[v].a.data(), len);
    vekto_executor_set_array(ex, v, bufs[v].a.data() + offset);
    vekto_executor_set_array(em, v, bufs[v].b.data() + offset);
    vekto_executor_set_stride(ex, v, stride);
    vekto_executor_set_stride(em, v, stride);
  }
  for (VektoExecutor *e : {ex, em}) {
    vekto_executor_set_n(e, n);
    vekto_executor_set_m(e, m);
  }
  for (int v = VEKTO_VAR_P1; v < VEKTO_VAR_T1; v++)
    if (p->vars[v].size) {
      // Values from 0 to 6 are below 8, so they are valid shift counts even for elements of one
      // byte. Both executors need the same value.
      int value = rng() % 7;
      vekto_executor_set_param(ex, v, value);
      vekto_executor_set_param(em, v, value);
    }
  // If the program failed to compile, this run falls back to emulation and the comparison says
  // nothing about native code. Callers that mean to test native code check the compile result
  // first.
  vekto_executor_run(ex);
  vekto_executor_emulate(em);
  std::string diff;
  // Only the first difference is reported, arrays before accumulators. Accumulators live in the
  // executors rather than in the buffers, so they are read before the executors are freed.
  for (int v = 0; v < VEKTO_VAR_A1 && diff.empty(); v++)
    if (bufs[v].a != bufs[v].b)
      diff = "array " + std::to_string(v) + " differs";
  for (int v = VEKTO_VAR_A1; v < VEKTO_VAR_C1 && diff.empty(); v++)
    if (p->vars[v].size &&
        vekto_executor_get_accumulator(ex, v) != vekto_executor_get_accumulator(em, v))
      diff = "accumulator " + std::to_string(v) + " differs";
  vekto_executor_free(ex);
  vekto_executor_free(em);
  return diff;
}

// Compiles each opcode in each pass that build() allows, compares every result with the emulator,
// and gathers text and machine code in the same order for one check at the end. The failures of
// ASSERT leave only this function, so it is the last call in its tests.
void every_opcode(const char *code_env) {
  CodeEnv env(code_env);
  vekto_test_init();
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  ASSERT_NE(set, nullptr);
  // vekto_program_compile() below uses the default target. If that were another one, every check
  // would pass or fail for the wrong code.
  ASSERT_EQ(vekto_target_get_default(), sse());
  std::mt19937 rng(99);
  // The preamble selects Intel syntax and goes in once, ahead of all programs, since the text of a
  // program doesn't include it.
  std::string text = vekto_target_get_asm_preamble("sse");
  std::vector<uint8_t> code;
  std::vector<VektoProgram *> kept;
  int compiled = 0;
  for (int pass = kSrc; pass <= kConstN2d; pass++) {
    for (int i = 0; i < set->n_opcodes; i++) {
      const VektoOpcode *o = &set->opcodes[i];
      VektoProgram *p = build(o, pass);
      if (!p)
        continue;
      std::string what = std::string(o->name) + " " + pass_names[pass];
      ASSERT_LT(vekto_program_compile(p), 256) << what << ": " << p->error_msg;
      ASSERT_GT(vekto_program_get_code_size(p), 0) << what;
      EXPECT_EQ(vekto_test_compare_output_full(p, float_flag(o) | VEKTO_TEST_SKIP_RESET),
                VEKTO_TEST_PASSED)
          << what;
      // 0 must write nothing, 1 and 3 are too short for a vector of most element sizes, and 17 and
      // 67 leave a remainder after whole vectors: 67 bytes are two vectors of 32 and 3 bytes more.
      // The 3 rows matter only for the 2-D pass.
      if (pass == kSrc || pass == kSrc2d || pass == kParam)
        for (int n : {0, 1, 3, 17, 67}) {
          // floats too: native code and the emulator agree to the bit
          EXPECT_EQ(run_against_emulator(p, n, 3, rng), "") << what << " n " << n;
        }
      // Text and bytes have to be appended for the same programs in the same order, as they are
      // compared as a whole.
      text += vekto_program_get_asm_code(p);
      const unsigned char *c = vekto_program_get_machine_code(p);
      code.insert(code.end(), c, c + vekto_program_get_code_size(p));
      compiled++;
      // Programs are freed only after the memory map has been read, because freeing one may also
      // unmap its code.
      kept.push_back(p);
    }
  }
  // Guards against a test that passes because build() skipped nearly everything: there are seven
  // passes, and on average more than four must yield a program for each opcode.
  EXPECT_GT(compiled, set->n_opcodes * 4);
  EXPECT_EQ(writable_executable_maps(), std::vector<std::string>());
  std::string err;
  // Assembling once for all programs saves starting two processes for each. The price is that a
  // mismatch doesn't tell which opcode caused it.
  auto assembled = gas_assemble(text, &err);
  ASSERT_TRUE(assembled) << err;
  EXPECT_TRUE(*assembled == code) << "assembled text differs from the machine code";
  for (VektoProgram *p : kept)
    vekto_program_free(p);
}

TEST(SseTarget, EveryOpcodeNativelyOnTheAvx2Path) {
  // Without AVX2, the default flags would lead to the same code as the test of the SSE path.
  if (!(vekto_target_get_default_flags(sse()) & VEKTO_TARGET_SSE_AVX2))
    GTEST_SKIP() << "no AVX2 here";
  every_opcode(nullptr);
}

TEST(SseTarget, EveryOpcodeNativelyOnTheSsePath) {
  every_opcode("-avx2");
}

TEST(SseTarget, FlagsFollowTheProcessorAndTheEnvironment) {
  // Each setting has its own scope, so the first CodeEnv has restored the variable before the
  // second one changes it. The flags are asked for again each time, which holds the library to
  // reading the environment at every call.
  unsigned all;
  {
    CodeEnv env(nullptr);
    all = vekto_target_get_default_flags(sse());
  }
  EXPECT_TRUE(all & VEKTO_TARGET_SSE_SSE2);
  EXPECT_FALSE(all & VEKTO_TARGET_SSE_SSE5);
  EXPECT_FALSE(all & VEKTO_TARGET_SSE_FRAME_POINTER);
  {
    // A name with a minus takes a flag away and debug adds the frame pointer; all other bits must
    // stay as the processor gave them.
    CodeEnv env("-avx2,-sse41,debug");
    EXPECT_EQ(vekto_target_get_default_flags(sse()),
              (all & ~(VEKTO_TARGET_SSE_AVX2 | VEKTO_TARGET_SSE_SSE4_1)) |
                  VEKTO_TARGET_SSE_FRAME_POINTER);
  }
  const char *names[] = {"sse2",  "sse3", "ssse3", "sse41",        "sse42",
                         "sse4a", "sse5", "avx2",  "frame_pointer"};
  // The position in names is the bit number, so this fixes the order of the flags as well as their
  // spelling. Bit 20 lies beyond them and has no name.
  for (int bit = 0; bit < 9; bit++)
    EXPECT_STREQ(vekto_target_get_flag_name(sse(), bit), names[bit]);
  EXPECT_EQ(vekto_target_get_flag_name(sse(), 20), nullptr);
  EXPECT_STREQ(vekto_target_get_asm_preamble("sse"), ".intel_syntax noprefix\n");
}

// d1 = s1 + s2 on 16-bit elements, not compiled yet. The caller compiles it in its own way and
// frees it.
VektoProgram *add_kernel() {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "add");
  vekto_program_add_destination(p, 2, "d1");
  vekto_program_add_source(p, 2, "s1");
  vekto_program_add_source(p, 2, "s2");
  vekto_program_append_str(p, "addw", "d1", "s1", "s2");
  return p;
}

// Checks against fixed sums rather than the emulator, so it works the same whether the program was
// compiled or falls back to emulation. Five elements are 10 bytes, less than one 16-byte vector,
// and the last sum, -5 + 50 = 45, has a negative operand.
void expect_adds(VektoProgram *p) {
  int16_t s1[5] = {1, 2, 3, 4, -5}, s2[5] = {10, 20, 30, 40, 50}, d1[5] = {};
  VektoExecutor *ex = vekto_executor_new(p);
  vekto_executor_set_array(ex, VEKTO_VAR_D1, d1);
  vekto_executor_set_array(ex, VEKTO_VAR_S1, s1);
  vekto_executor_set_array(ex, VEKTO_VAR_S2, s2);
  vekto_executor_set_n(ex, 5);
  vekto_executor_run(ex);
  vekto_executor_free(ex);
  const int16_t want[5] = {11, 22, 33, 44, 45};
  EXPECT_EQ(0, std::memcmp(d1, want, sizeof want));
}

TEST(SseTarget, AKernelItCannotCompileStillRuns) {
  VektoProgram *p = add_kernel();
  EXPECT_GE(vekto_program_compile_full(p, sse(), 0), 256); // no SSE2 asked for
  ASSERT_NE(p->error_msg, nullptr);
  EXPECT_STRNE(p->error_msg, "");
  expect_adds(p);
  vekto_program_free(p);
  // The same failure by the other way in: the first part passes flags of 0 to the compiler, while
  // here the default flags lack SSE2 because of the environment.
  CodeEnv env("-sse2");
  p = add_kernel();
  EXPECT_GE(vekto_program_compile(p), 256);
  expect_adds(p);
  vekto_program_free(p);
}

TEST(SseTarget, TakenCodeRunsAfterItsProgramIsGone) {
  VektoProgram *p = add_kernel();
  ASSERT_LT(vekto_program_compile(p), 256);
  // The code now belongs to the caller, who must free it with vekto_code_free(). Freeing the
  // program right after shows that the two don't share a lifetime.
  VektoCode *c = vekto_program_take_code(p);
  vekto_program_free(p);
  ASSERT_NE(c, nullptr);
  int16_t s1[3] = {1, 2, 3}, s2[3] = {4, 5, 6}, d1[3] = {};
  // There is no program left to make an executor from, so one is filled in by hand: cleared first,
  // then given the code object in the A2 slot, the arrays and n.
  VektoExecutor ex;
  std::memset(&ex, 0, sizeof ex);
  ex.arrays[VEKTO_VAR_A2] = c;
  ex.arrays[VEKTO_VAR_D1] = d1;
  ex.arrays[VEKTO_VAR_S1] = s1;
  ex.arrays[VEKTO_VAR_S2] = s2;
  ex.n = 3;
  c->exec(&ex);
  EXPECT_EQ(d1[0], 5);
  EXPECT_EQ(d1[2], 9);
  EXPECT_EQ(writable_executable_maps(), std::vector<std::string>());
  vekto_code_free(c);
}

// A chain of instructions over temporaries, a constant, a parameter of every type, and an
// accumulator, at once.
TEST(SseTarget, ChainOfTemporariesConstantsParametersAndAccumulators) {
  for (const char *env_value : {(const char *)nullptr, "-avx2"}) {
    CodeEnv env(env_value);
    VektoProgram *p = vekto_program_new();
    vekto_program_set_name(p, "chain");
    vekto_program_add_destination(p, 4, "d1");
    vekto_program_add_destination(p, 8, "d2");
    vekto_program_add_source(p, 1, "s1");
    vekto_program_add_source(p, 8, "s2");
    vekto_program_add_accumulator(p, 4, "a1");
    vekto_program_add_constant(p, 4, 1000, "c1");
    vekto_program_add_parameter(p, 4, "p1");
    vekto_program_add_parameter_float(p, 4, "p2");
    vekto_program_add_parameter_int64(p, 8, "p3");
    vekto_program_add_parameter_double(p, 8, "p4");
    vekto_program_add_temporary(p, 2, "t1");
    vekto_program_add_temporary(p, 4, "t2");
    vekto_program_add_temporary(p, 4, "t3");
    vekto_program_add_temporary(p, 8, "t4");
    // With s1 = 5, t2 becomes (5 + 1000) * -3 = -3015, which the accumulator sums; d1 is then
    // -3015 * 0.25 = -753.75 and d2 is -3015 - 1.5 = -3016.5. Since t2 stays between -3765 and
    // -3000, these float results are exact and never NaN, and comparing the vectors with == is
    // enough.
    vekto_program_append_str(p, "convubw", "t1", "s1", nullptr);
    vekto_program_append_str(p, "convuwl", "t2", "t1", nullptr);
    vekto_program_append_str(p, "addl", "t2", "t2", "c1");
    vekto_program_append_str(p, "mulll", "t2", "t2", "p1");
    vekto_program_append_str(p, "accl", "a1", "t2", nullptr);
    vekto_program_append_str(p, "convlf", "t3", "t2", nullptr);
    vekto_program_append_str(p, "mulf", "d1", "t3", "p2");
    vekto_program_append_str(p, "addq", "t4", "s2", "p3");
    vekto_program_append_str(p, "convld", "d2", "t2", nullptr);
    vekto_program_append_str(p, "addd", "d2", "d2", "p4");
    ASSERT_LT(vekto_program_compile(p), 256) << p->error_msg;
    std::mt19937 rng(7);
    for (int n : {0, 1, 9, 31, 100}) {
      std::vector<uint8_t> s1(n + 1), s2b(8 * n + 8);
      for (auto &x : s1)
        x = rng();
      for (auto &x : s2b)
        x = rng();
      // One element more than n: it gives the arrays storage even when n is 0, and it is compared
      // too, so a store past the end is noticed.
      std::vector<float> d1a(n + 1), d1b(n + 1);
      std::vector<double> d2a(n + 1), d2b(n + 1);
      VektoExecutor *ex = vekto_executor_new(p), *em = vekto_executor_new(p);
      for (VektoExecutor *e : {ex, em}) {
        vekto_executor_set_array(e, VEKTO_VAR_S1, s1.data());
        vekto_executor_set_array(e, VEKTO_VAR_S2, s2b.data());
        vekto_executor_set_n(e, n);
        vekto_executor_set_param(e, VEKTO_VAR_P1, -3);
        vekto_executor_set_param_float(e, VEKTO_VAR_P2, 0.25f);
        vekto_executor_set_param_int64(e, VEKTO_VAR_P3, 0x123456789abcdefLL);
        vekto_executor_set_param_double(e, VEKTO_VAR_P4, -1.5);
      }
      vekto_executor_set_array(ex, VEKTO_VAR_D1, d1a.data());
      vekto_executor_set_array(em, VEKTO_VAR_D1, d1b.data());
      vekto_executor_set_array(ex, VEKTO_VAR_D2, d2a.data());
      vekto_executor_set_array(em, VEKTO_VAR_D2, d2b.data());
      vekto_executor_run(ex);
      vekto_executor_emulate(em);
      EXPECT_EQ(d1a, d1b) << "n " << n;
      EXPECT_EQ(d2a, d2b) << "n " << n;
      EXPECT_EQ(vekto_executor_get_accumulator(ex, VEKTO_VAR_A1),
                vekto_executor_get_accumulator(em, VEKTO_VAR_A1))
          << "n " << n;
      vekto_executor_free(ex);
      vekto_executor_free(em);
    }
    vekto_program_free(p);
  }
}

} // namespace

namespace {

// Runs p natively and in the emulator with the same random inputs; "" or what differed.
std::string same_as_emulator(VektoProgram *p, int n, std::mt19937 &rng) {
  return run_against_emulator(p, n, 2, rng);
}

TEST(SseTarget, VariablesBeyondTheRegistersLiveOnTheStack) {
  // The last setting also removes SSSE3, SSE4.1 and SSE4.2. An unsigned 16-bit minimum, for one,
  // is a single instruction only from SSE4.1 on, so minuw has to be built from others here,
  // perhaps with scratch registers, while registers are already short.
  for (const char *env_value : {(const char *)nullptr, "-avx2", "-avx2,-ssse3,-sse41,-sse42"}) {
    CodeEnv env(env_value);
    VektoProgram *p = vekto_program_new();
    vekto_program_set_name(p, "spill");
    vekto_program_add_destination(p, 2, "d1");
    vekto_program_add_source(p, 2, "s1");
    vekto_program_add_accumulator(p, 2, "a1");
    vekto_program_add_accumulator(p, 4, "a2");
    const char *cs[] = {"c1", "c2", "c3", "c4"};
    // Four constants, three parameters, twelve temporaries and two accumulators make 21 values,
    // while there are 16 vector registers.
    for (int i = 0; i < 4; i++)
      vekto_program_add_constant(p, 2, 100 * (i + 1), cs[i]);
    const char *ps[] = {"p1", "p2", "p3"};
    for (const char *n : ps)
      vekto_program_add_parameter(p, 2, n);
    const char *ts[] = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11"};
    for (const char *n : ts)
      vekto_program_add_temporary(p, 2, n);
    vekto_program_add_temporary(p, 4, "t12");
    // every temporary stays alive to the end, so all of them need a home at once
    vekto_program_append_str(p, "addw", "t1", "s1", "c1");
    vekto_program_append_str(p, "subw", "t2", "s1", "c2");
    vekto_program_append_str(p, "xorw", "t3", "s1", "c3");
    vekto_program_append_str(p, "mullw", "t4", "s1", "c4");
    vekto_program_append_str(p, "addw", "t5", "t1", "p1");
    vekto_program_append_str(p, "subw", "t6", "t2", "p2");
    vekto_program_append_str(p, "avguw", "t7", "t3", "p3");
    vekto_program_append_str(p, "maxsw", "t8", "t4", "t5");
    vekto_program_append_str(p, "minuw", "t9", "t6", "t7");
    vekto_program_append_str(p, "addusw", "t10", "t8", "t9");
    vekto_program_append_str(p, "shlw", "t11", "t10", "p1");
    vekto_program_append_str(p, "convuwl", "t12", "t11", nullptr);
    vekto_program_append_str(p, "accw", "a1", "t11", nullptr);
    vekto_program_append_str(p, "accl", "a2", "t12", nullptr);
    // This sum reads t2 to t11 again, long after they were computed. A value lost or overwritten
    // on its way to the stack and back therefore changes d1.
    vekto_program_append_str(p, "addw", "t1", "t1", "t2");
    vekto_program_append_str(p, "addw", "t1", "t1", "t3");
    vekto_program_append_str(p, "addw", "t1", "t1", "t4");
    vekto_program_append_str(p, "addw", "t1", "t1", "t5");
    vekto_program_append_str(p, "addw", "t1", "t1", "t6");
    vekto_program_append_str(p, "addw", "t1", "t1", "t7");
    vekto_program_append_str(p, "addw", "t1", "t1", "t8");
    vekto_program_append_str(p, "addw", "t1", "t1", "t9");
    vekto_program_append_str(p, "addw", "t1", "t1", "t10");
    vekto_program_append_str(p, "addw", "d1", "t1", "t11");
    ASSERT_LT(vekto_program_compile(p), 256) << p->error_msg;
    std::mt19937 rng(5);
    for (int n : {0, 1, 13, 100})
      EXPECT_EQ(same_as_emulator(p, n, rng), "") << (env_value ? env_value : "") << " n " << n;
    vekto_program_free(p);
  }
}

TEST(SseTarget, DebugKeepsAFramePointer) {
  CodeEnv env("debug");
  EXPECT_TRUE(vekto_target_get_default_flags(sse()) & VEKTO_TARGET_SSE_FRAME_POINTER);
  VektoProgram *p = add_kernel();
  ASSERT_LT(vekto_program_compile(p), 256);
  std::string text = vekto_program_get_asm_code(p);
  // Position 0 means that the text begins with these two instructions, before anything else
  // touches the stack.
  EXPECT_EQ(text.find("\tpush rbp\n\tmov rbp, rsp\n"), 0u) << text;
  expect_adds(p);
  vekto_program_free(p);
}

TEST(SseTarget, MoreArraysThanRegistersStillRun) {
  VektoProgram *p = vekto_program_new();
  const char *ds[] = {"d1", "d2", "d3", "d4"};
  const char *ss[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"};
  for (const char *n : ds)
    vekto_program_add_destination(p, 1, n);
  for (const char *n : ss)
    vekto_program_add_source(p, 1, n);
  // Uses each array once, for i = 1 as d2 = s3 + s4, so all twelve pointers are needed in the same
  // loop.
  for (int i = 0; i < 4; i++)
    vekto_program_append_str(p, "addb", ds[i], ss[2 * i], ss[2 * i + 1]);
  EXPECT_GE(vekto_program_compile(p), 256);
  EXPECT_NE(p->error_msg, nullptr);
  std::mt19937 rng(3);
  EXPECT_EQ(same_as_emulator(p, 9, rng), ""); // the emulator on both sides: it runs
  vekto_program_free(p);
}

} // namespace

namespace {

TEST(SseTarget, InvariantInstructionsRunOnceBeforeTheLoops) {
  for (const char *env_value : {(const char *)nullptr, "-avx2"}) {
    CodeEnv env(env_value);
    VektoProgram *p = vekto_program_new();
    vekto_program_add_destination(p, 2, "d1");
    vekto_program_add_destination(p, 2, "d2");
    vekto_program_add_destination(p, 4, "d3");
    vekto_program_add_source(p, 2, "s1");
    vekto_program_add_constant(p, 2, 7, "c1");
    vekto_program_add_parameter(p, 2, "p1");
    vekto_program_add_temporary(p, 2, "t1");
    vekto_program_add_temporary(p, 2, "t2");
    vekto_program_add_temporary(p, 2, "t3");
    vekto_program_add_temporary(p, 4, "t4");
    // With p1 = 3, t1 is 7 + 3 = 10 and t2 is 10 * 7 = 70 for every element, so both can be
    // computed ahead of the loop.
    vekto_program_append_str(p, "addw", "t1", "c1", "p1");  // invariant
    vekto_program_append_str(p, "mullw", "t2", "t1", "c1"); // invariant, from an invariant
    vekto_program_append_str(p, "convswl", "t4", "t2", nullptr);
    vekto_program_append_str(p, "addw", "d1", "s1", "t2");
    vekto_program_append_str(p, "copyw", "t3", "c1", nullptr); // invariant, but written again
    // Because t3 is written here, its copy from c1 has to stay in the loop. Done once in front,
    // the second round would add s1 to the first round's sum instead of to 7.
    vekto_program_append_str(p, "addw", "t3", "t3", "s1");
    vekto_program_append_str(p, "copyw", "d2", "t3", nullptr);
    vekto_program_append_str(p, "addl", "d3", "t4", "t4");
    ASSERT_LT(vekto_program_compile(p), 256) << p->error_msg;
    std::string text = vekto_program_get_asm_code(p);
    size_t muls = 0;
    // Counts in the text of all loops together. The search also finds vpmullw, the AVX form,
    // because it contains the same letters.
    for (size_t at = text.find("pmullw"); at != std::string::npos; at = text.find("pmullw", at + 1))
      muls++;
    EXPECT_EQ(muls, 1u) << text;
    std::mt19937 rng(11);
    for (int n : {0, 1, 2, 15, 40})
      EXPECT_EQ(run_against_emulator(p, n, 1, rng), "") << "n " << n;
    vekto_program_free(p);
  }
}

} // namespace

namespace {

// Random kernels of up to eight instructions over temporaries (reused, so results land on
// their own sources), constants, parameters and sources of every size, some 2-D, some with an
// accumulator: the native code must do what the emulator does.
VektoProgram *random_kernel(std::mt19937 &rng, const VektoOpcodeSet *set) {
  VektoProgram *p = vekto_program_new();
  const char *src_names[] = {"s1", "s2", "s3", "s4"}, *dst_names[] = {"d1", "d2", "d3", "d4"};
  const char *c_names[] = {"c1", "c2", "c3", "c4"}, *p_names[] = {"p1", "p2", "p3", "p4"};
  // Maps the sizes 1, 2, 4 and 8 to 0, 1, 2 and 3. Every name table and have_ array is indexed
  // this way, so there is at most one source, constant, parameter and destination of each size,
  // added when first used.
  auto lg = [](int s) { return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3; };
  bool have_src[4] = {}, have_c[4] = {}, have_p[4] = {}, have_dst[4] = {};
  std::vector<std::pair<std::string, int>> temps; // name, size (written)
  std::string acc;
  int acc_size = 0;
  // Returns the name of an operand of this size. A scalar operand can only be a constant or a
  // parameter.
  auto pick_source = [&](int size, bool scalar) -> std::string {
    int k = lg(size);
    std::vector<std::string> options;
    if (!scalar)
      for (auto &[n, s] : temps)
        if (s == size)
          options.push_back(n);
    if (!scalar && have_dst[k] && rng() % 5 == 0)
      return dst_names[k];
    // 0 is the constant, 1 the parameter, 2 and 3 the source array, and the rest temporaries. With
    // two temporaries of the size there are 10 values, 6 of them for temporaries; with none, r
    // stays below 4 and the remainder by options.size() is never taken.
    int r = rng() % (scalar ? 2 : 4 + 3 * options.size()); // mostly temporaries
    if (!scalar && r >= 4)
      return options[(r - 4) % options.size()];
    if (r == 0 || (scalar && r == 0)) {
      if (!have_c[k]) {
        // Mostly 0 to 8, and one time in five a full 32-bit number. The value is fixed when the
        // constant is first used, and later uses share it.
        vekto_program_add_constant_int64(p, size, (int64_t)(rng() % 5 == 0 ? rng() : rng() % 9),
                                         c_names[k]);
        have_c[k] = true;
      }
      return c_names[k];
    }
    if (r == 1) {
      if (!have_p[k]) {
        vekto_program_add_parameter(p, size, p_names[k]);
        have_p[k] = true;
      }
      return p_names[k];
    }
    if (!have_src[k]) {
      vekto_program_add_source(p, size, src_names[k]);
      have_src[k] = true;
    }
    return src_names[k];
  };
  // Chooses where a result goes. A new temporary enters temps at once, so the sources of an
  // instruction must be picked before its destination, or it could read a temporary that nothing
  // has written.
  auto pick_temp = [&](int size) -> std::string {
    if (rng() % 6 == 0) { // a destination array, which later instructions may read back
      int k = lg(size);
      if (!have_dst[k]) {
        vekto_program_add_destination(p, size, dst_names[k]);
        have_dst[k] = true;
      }
      return dst_names[k];
    }
    std::vector<std::string> same;
    for (auto &[n, s] : temps)
      if (s == size)
        same.push_back(n);
    // From 16 temporaries on, one of the same size is reused if there is one; before that, it is
    // an even chance. Reuse is what makes instructions overwrite values that others have read.
    if (!same.empty() && (temps.size() >= 16 || rng() % 2))
      return same[rng() % same.size()];
    std::string n = "t" + std::to_string(temps.size() + 1);
    vekto_program_add_temporary(p, size, n.c_str());
    temps.push_back({n, size});
    return n;
  };
  // One to twelve attempts. Some are dropped by a continue below, so the program may get fewer
  // instructions.
  int n_insns = 1 + rng() % 12;
  for (int i = 0; i < n_insns; i++) {
    const VektoOpcode *o = &set->opcodes[rng() % set->n_opcodes];
    bool scalar = o->flags & VEKTO_OPCODE_FLAG_SCALAR;
    if (o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR) {
      if (acc.empty()) {
        acc = "a1";
        acc_size = o->dest_size[0];
        vekto_program_add_accumulator(p, acc_size, "a1");
      }
      // There is a single accumulator, sized by the first opcode that needs it. Opcodes of another
      // accumulator size are left out.
      if (acc_size != o->dest_size[0])
        continue;
      std::string s1 = pick_source(o->src_size[0], false);
      std::string s2 = o->src_size[1] ? pick_source(o->src_size[1], false) : "";
      vekto_program_append_str(p, o->name, "a1", s1.c_str(), s2.empty() ? nullptr : s2.c_str());
      continue;
    }
    std::string s1 = pick_source(o->src_size[0], false);
    std::string s2 = o->src_size[1] ? pick_source(o->src_size[1], scalar) : "";
    // Only temporaries and destinations, whose names start with t or d, may be written, and only a
    // result of the same size fits over the source.
    bool s1_temp = (s1[0] == 't' || s1[0] == 'd') && o->src_size[0] == o->dest_size[0];
    std::string d1 = s1_temp && rng() % 2 ? s1 : pick_temp(o->dest_size[0]); // in place
    if (o->dest_size[1]) {
      std::string d2 = pick_temp(o->dest_size[1]);
      // Both results in one variable would leave its value undefined, so such an instruction is
      // left out.
      if (d2 == d1)
        continue;
      vekto_program_append_dds_str(p, o->name, d1.c_str(), d2.c_str(), s1.c_str());
    } else {
      vekto_program_append_str(p, o->name, d1.c_str(), s1.c_str(),
                               s2.empty() ? nullptr : s2.c_str());
    }
  }
  // every size that has a temporary is copied out
  const char *copies[] = {"copyb", "copyw", "copyl", "copyq"};
  // A temporary isn't visible from outside, so a wrong one would go unnoticed without this copy.
  // The last temporary of each size is taken, and 1 << k gives the size back, 4 for k = 2.
  for (int k = 0; k < 4; k++) {
    std::string last;
    for (auto &[n, s] : temps)
      if (lg(s) == k)
        last = n;
    if (last.empty())
      continue;
    if (!have_dst[k])
      vekto_program_add_destination(p, 1 << k, dst_names[k]);
    vekto_program_append_str(p, copies[k], dst_names[k], last.c_str(), nullptr);
  }
  if (rng() % 3 == 0)
    vekto_program_set_2d(p);
  if (rng() % 5 == 0)
    vekto_program_set_constant_n(p, 1 + rng() % 40);
  return p;
}

// The instructions, as slot numbers, and the shape, for a failure's message.
std::string listing(const VektoProgram *p) {
  // Prints both destination and both source fields for every instruction, including those that its
  // opcode doesn't use.
  std::string s;
  for (int i = 0; i < p->n_insns; i++) {
    const VektoInstruction &in = p->insns[i];
    s += std::string(in.opcode->name) + " " + std::to_string(in.dest_args[0]) + " " +
         std::to_string(in.dest_args[1]) + " <- " + std::to_string(in.src_args[0]) + " " +
         std::to_string(in.src_args[1]) + "\n";
  }
  return s + "2-D " + std::to_string(p->is_2d) + ", constant n " + std::to_string(p->constant_n) +
         "\n";
}

TEST(SseTarget, RandomKernelsMatchTheEmulator) {
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  for (const char *env_value : {(const char *)nullptr, "-avx2", "-avx2,-ssse3,-sse41,-sse42"}) {
    CodeEnv env(env_value);
    // The fixed seed makes a failure repeat. The kernels and their data draw from the same
    // generator, so kernel k can be had again only by running all those before it.
    std::mt19937 rng(2024);
    int compiled = 0;
    for (int k = 0; k < 400; k++) {
      VektoProgram *p = random_kernel(rng, set);
      int result = vekto_program_compile(p);
      if (result >= 0x200) { // a program the checks refuse (e.g. nothing written)
        vekto_program_free(p);
        continue;
      }
      // Results from 256 up to 0x1ff mean that the program was valid but got no native code, which
      // no random kernel may cause.
      ASSERT_LT(result, 256) << p->error_msg;
      compiled++;
      for (int n : {0, 1, 7, 37}) {
        std::string diff = run_against_emulator(p, n, 2, rng);
        EXPECT_EQ(diff, "") << (env_value ? env_value : "") << " kernel " << k << " n " << n << "\n"
                            << listing(p) << vekto_program_get_asm_code(p);
        if (!diff.empty())
          break;
      }
      vekto_program_free(p);
      // Stops at the first kernel that fails, as each failure prints a whole listing and its
      // assembler text.
      if (HasFailure())
        return;
    }
    // Refused programs are skipped without a failure, so this makes sure that more than half of
    // the 400 were really compared.
    EXPECT_GT(compiled, 200);
  }
}

} // namespace

namespace {

// t = op (s2, t) with a NaN on each side: the result is the first operand's NaN, as in the
// emulator, also when the legacy two-operand form writes over the second.
TEST(SseTarget, FloatResultsOnTheirOwnSourceKeepOperandOrder) {
  for (const char *env_value : {(const char *)nullptr, "-avx2"})
    for (const char *op : {"addf", "mulf", "subf", "minf", "addd", "muld", "maxd"}) {
      CodeEnv env(env_value);
      // The fourth letter is the type: d in addd gives 8 bytes, f in addf gives 4.
      int size = op[3] == 'd' ? 8 : 4;
      VektoProgram *p = vekto_program_new();
      vekto_program_add_destination(p, size, "d1");
      vekto_program_add_source(p, size, "s1");
      vekto_program_add_source(p, size, "s2");
      vekto_program_add_temporary(p, size, "t1");
      vekto_program_append_str(p, size == 4 ? "copyl" : "copyq", "t1", "s1", nullptr);
      // Swapping the operands would be the easy way to write over t1, and for numbers addf and
      // mulf would still be right. With two NaNs it would keep the payload of s1 instead of that
      // of s2.
      vekto_program_append_str(p, op, "t1", "s2", "t1");
      vekto_program_append_str(p, size == 4 ? "copyl" : "copyq", "d1", "t1", nullptr);
      ASSERT_LT(vekto_program_compile(p), 256);
      const int n = 19;
      // The payloads differ, ones against twos, so the result shows which operand it came from.
      // For floats, each 64-bit entry holds a NaN in its low half and 0.0 in its high half, which
      // is why n is doubled below. All are quiet NaNs, so arithmetic doesn't alter their bits.
      std::vector<uint64_t> s1(n, size == 4 ? 0x7fc11111 : 0x7ff8111111111111ull),
          s2(n, size == 4 ? 0x7fc22222 : 0x7ff8222222222222ull), da(n), db(n);
      VektoExecutor *ex = vekto_executor_new(p), *em = vekto_executor_new(p);
      for (VektoExecutor *e : {ex, em}) {
        vekto_executor_set_array(e, VEKTO_VAR_S1, s1.data());
        vekto_executor_set_array(e, VEKTO_VAR_S2, s2.data());
        vekto_executor_set_n(e, size == 4 ? 2 * n : n);
      }
      vekto_executor_set_array(ex, VEKTO_VAR_D1, da.data());
      vekto_executor_set_array(em, VEKTO_VAR_D1, db.data());
      vekto_executor_run(ex);
      vekto_executor_emulate(em);
      // Compares integers, because as floats two equal NaNs would count as different.
      EXPECT_EQ(da, db) << op << " " << (env_value ? env_value : "");
      vekto_executor_free(ex);
      vekto_executor_free(em);
      vekto_program_free(p);
    }
}

} // namespace

namespace {

// Rows may run backwards: a negative stride walks up from the last row.
TEST(SseTarget, NegativeStridesWalkRowsBackwards) {
  for (const char *env_value : {(const char *)nullptr, "-avx2"}) {
    CodeEnv env(env_value);
    VektoProgram *p = vekto_program_new();
    vekto_program_set_2d(p);
    vekto_program_add_destination(p, 2, "d1");
    vekto_program_add_source(p, 1, "s1");
    vekto_program_append_str(p, "convubw", "d1", "s1", nullptr);
    ASSERT_LT(vekto_program_compile(p), 256);
    // Destination rows are 48 bytes apart, 42 of data and 6 of gap, and source rows 24. 21
    // elements also leave a remainder after a vector of 16.
    const int n = 21, m = 4, dstride = 2 * n + 6, sstride = n + 3;
    std::vector<uint8_t> s(sstride * m);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = (uint8_t)(i * 7 + 1);
    std::vector<uint8_t> d(dstride * m, 0xee);
    VektoExecutor *ex = vekto_executor_new(p);
    // Starts at the last row, byte 48 * 3 = 144, and steps back 48 bytes each time. Source row 1
    // begins with s[24] = 169, which therefore lands at byte 96.
    vekto_executor_set_array(ex, VEKTO_VAR_D1, d.data() + dstride * (m - 1));
    vekto_executor_set_stride(ex, VEKTO_VAR_D1, -dstride);
    vekto_executor_set_array(ex, VEKTO_VAR_S1, s.data());
    vekto_executor_set_stride(ex, VEKTO_VAR_S1, sstride);
    vekto_executor_set_n(ex, n);
    vekto_executor_set_m(ex, m);
    vekto_executor_run(ex);
    for (int r = 0; r < m; r++)
      for (int i = 0; i < n; i++) {
        uint16_t v;
        std::memcpy(&v, d.data() + dstride * (m - 1 - r) + 2 * i, 2);
        ASSERT_EQ(v, s[sstride * r + i]) << "row " << r << " element " << i;
      }
    for (int r = 0; r < m; r++) // the bytes between rows are untouched
      for (int k = 2 * n; k < dstride; k++)
        ASSERT_EQ(d[dstride * r + k], 0xee);
    vekto_executor_free(ex);
    vekto_program_free(p);
  }
}

} // namespace

namespace {

// Runs past the streaming threshold (four times the level 2 cache, all rows together) match
// the emulator: destinations of 4 and 8 bytes, two of them at once, each at an element offset a
// head must align, or at none it can; 1-D and 2-D. (Every opcode streams in the code
// generator's own tests, at a threshold of a byte.)
TEST(SseTarget, LargeRunsMatchTheEmulator) {
  int l2 = 0;
  vekto_get_data_cache_sizes(nullptr, &l2, nullptr);
  // Falls back to 4 MiB when the size of the level 2 cache isn't known.
  const long threshold = l2 > 0 ? 4L * l2 : 4L << 20;
  std::mt19937 rng(5);
  for (const char *env_value : {(const char *)nullptr, "-avx2"}) {
    CodeEnv env(env_value);
    for (const char *name : {"addq", "splitql", "mulslq"}) {
      const VektoOpcode *o = vekto_opcode_find_by_name(vekto_opcode_set_get("sys"), name);
      for (bool two_d : {false, true}) {
        VektoProgram *p = build(o, two_d ? kSrc2d : kSrc);
        ASSERT_LT(vekto_program_compile(p), 256) << name;
        // a vector of the destination at a step, or 8 bytes of it from a general register
        bool avx2 = vekto_target_get_default_flags(sse()) & VEKTO_TARGET_SSE_AVX2;
        // addq handles 32 / 8 * 8 = 32 bytes at a step with AVX2 and 16 without, both enough for
        // movntdq. splitql, with 8 bytes in and 4 out, gets 16 with AVX2 but only 8 without, and
        // so needs movnti. The search for movntdq also finds vmovntdq.
        const char *store =
            (avx2 ? 32 : 16) / std::max({o->dest_size[0], o->src_size[0], o->src_size[1]}) *
                        o->dest_size[0] >=
                    16
                ? "movntdq"
                : "movnti";
        EXPECT_NE(std::strstr(vekto_program_get_asm_code(p), store), nullptr) << name;
        int bytes = o->dest_size[0] + o->dest_size[1] + o->src_size[0] + o->src_size[1];
        // Sized by the bytes of all arrays together. For addq, 24 bytes an element, and a
        // threshold of 4 MiB, n is 174762 + 77 = 174839 in one row. In 2-D a row of 1003 elements
        // is far below the threshold, and only 174 + 2 = 176 rows together pass it.
        int n = two_d ? 1003 : (int)(threshold / bytes) + 77;
        int m = two_d ? (int)(threshold / ((long)bytes * n)) + 2 : 1;
        // With -1 the first row starts 3 bytes in, where no whole number of elements leads to an
        // aligned address. With 3, an array of 4-byte elements in slot 0 starts 12 bytes past a
        // boundary, and one element brings it to 16.
        for (int shift : {-1, 3})
          EXPECT_EQ(run_against_emulator(p, n, m, rng, shift), "")
              << name << (two_d ? " 2-D" : "") << " shift " << shift << " env "
              << (env_value ? env_value : "");
        vekto_program_free(p);
      }
    }
  }
}

} // namespace

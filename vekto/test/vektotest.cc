// SPDX-License-Identifier: LGPL-2.1-or-later
// The test companion: runs a kernel on random inputs through the reference emulator and through
// its compiled code (or backup function), and compares what they wrote.
#include <vekto-test/vektotest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Each trial builds two identical sets of guarded arrays and two executors, gives one to the
// emulator and the other to the function under test, then compares rows, the gaps between them and
// accumulators. The trial number decides the shape and the kind of values. Random draws come from
// one generator per thread, which vekto_test_init reseeds for the calling thread, so inputs repeat
// when the same calls follow in the same order. The performance entry point shares the generator
// and the parameter helpers but times repeated runs and compares nothing.
std::mt19937_64 &rng() {
  static thread_local std::mt19937_64 engine(0x5eed1234);
  return engine;
}

uint64_t rnd() {
  return rng()();
}

constexpr int GUARD = 64; // bytes after each array that nothing may write
constexpr uint8_t GUARD_BYTE = 0xa7;

// Whether a float opcode writes (or reads) the slot.
bool float_operand(const VektoProgram *p, int slot, bool as_dest) {
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    const VektoOpcode *op = insn.opcode;
    unsigned flag = as_dest ? VEKTO_OPCODE_FLAG_FLOAT_DEST : VEKTO_OPCODE_FLAG_FLOAT_SRC;
    // An instruction has up to two destinations and four sources. A size of zero marks an operand
    // the opcode does not have, so its argument entry must not be matched against the slot.
    for (int i = 0; i < (as_dest ? 2 : 4); i++) {
      int size = as_dest ? op->dest_size[i] : op->src_size[i];
      int arg = as_dest ? insn.dest_args[i] : insn.src_args[i];
      if (size && arg == slot && (op->flags & flag))
        return true;
    }
  }
  return false;
}

// Float results are equal when their bits are or when both are NaN (which NaN an operation
// gives is not defined); with the tolerance also when both are zero or they are at most two
// units in the last place apart.
template <typename F, typename I> bool close(const uint8_t *x, const uint8_t *y, bool tolerance) {
  F a, b;
  std::memcpy(&a, x, sizeof a);
  std::memcpy(&b, y, sizeof b);
  if (std::memcmp(x, y, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)))
    return true;
  if (!tolerance)
    return false;
  // Bits that differ yet compare equal are 0.0 and -0.0. This has to come before the sign test
  // below, which would refuse them.
  if (a == b)
    return true;
  if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
    return false;
  // With equal signs, the bit patterns read as integers grow step by step with the magnitude, so
  // their difference counts representable values and cannot overflow. For 1.0f, 0x3f800000, the
  // pattern 0x3f800002 still passes and 0x3f800003 does not.
  I ia, ib;
  std::memcpy(&ia, x, sizeof ia);
  std::memcpy(&ib, y, sizeof ib);
  I diff = ia > ib ? ia - ib : ib - ia;
  return diff <= 2;
}

// One array of a run, with room before it to place it unaligned and a guard after every row.
struct Array {
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  // The address a kernel gets. The bytes in front of it keep the guard value and are checked after
  // the run.
  uint8_t *data() { return bytes.data() + offset; }
};

struct Shape {
  int n, m;
  // Bytes from one row to the next, filled in for the array slots the program uses.
  int stride[VEKTO_N_VARIABLES];
  size_t offset[VEKTO_N_VARIABLES];
};

constexpr int TRIALS = 4;
constexpr int EDGE_TRIAL = 3; // edge values in the inputs

// n of each trial: a small one, none, a long one that is no multiple of any vector width, and
// one of the middle sizes (then made to fit the program's promises).
int pick_n(const VektoProgram *p, int trial) {
  // A constant n overrides the trial's choice, so such a program gets no empty run.
  if (p->constant_n)
    return p->constant_n;
  static const int middle[] = {1, 3, 7, 15, 17, 31, 33, 63, 64};
  // Trial 2 gives an odd n from 129 to 129 + 2 * 63 = 255, which leaves a remainder for any even
  // vector width.
  int n = trial == 0   ? 1 + static_cast<int>(rnd() % 15)
          : trial == 1 ? 0
          : trial == 2 ? 129 + 2 * static_cast<int>(rnd() % 64)
                       : middle[rnd() % (sizeof middle / sizeof middle[0])];
  // The order of these steps matters: round down to the multiple, raise to the minimum, then cut
  // to the maximum, which wins last. With multiple 4 and minimum 5, an n of 3 becomes 0 and then
  // (5 + 3) / 4 * 4 = 8; with maximum 10 the limit is 10 - 2 = 8. The empty trial is raised to the
  // minimum as well.
  if (p->n_multiple > 1)
    n -= n % p->n_multiple;
  if (p->n_minimum && n < p->n_minimum)
    n = p->n_multiple > 1 ? (p->n_minimum + p->n_multiple - 1) / p->n_multiple * p->n_multiple
                          : p->n_minimum;
  if (p->n_maximum && n > p->n_maximum)
    n = p->n_multiple > 1 ? p->n_maximum - p->n_maximum % p->n_multiple : p->n_maximum;
  return n;
}

// The result is a bit pattern, not a number: a 4-byte float sits in the low 32 bits, and the
// callers take just as many bytes as the variable has.
uint64_t random_value(int size, bool is_float, int trial) {
  if (is_float) {
    // The remainder runs from 0 to 2000000, so v lies between -1000 and 1000 in steps of 0.001.
    double v = static_cast<double>(static_cast<int64_t>(rnd() % 2000001) - 1000000) / 1000.0;
    if (trial == EDGE_TRIAL) {
      // As a float, 1e-40 is a denormal and 3e38 is close to the largest value. The last two sit
      // at the edge of a 32-bit integer: -2147483648 fits and 2147483648 does not.
      static const double specials[] = {0.0, -0.0,  1.0,  -1.0,          INFINITY,    -INFINITY,
                                        NAN, 1e-40, 3e38, -2147483648.0, 2147483648.0};
      v = specials[rnd() % (sizeof specials / sizeof specials[0])];
    }
    if (size == 4) {
      float f = static_cast<float>(v);
      uint32_t b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  }
  uint64_t v = rnd();
  if (trial == EDGE_TRIAL) {
    // edge values: 0, 1, -1, the most negative and the largest of the size
    uint64_t sign = uint64_t(1) << (8 * size - 1);
    // For size 2 these are 0, 1, 0xffff, 0x8000, 0x7fff and 0x8001 once the value is cut to its
    // two low bytes.
    const uint64_t edges[] = {0, 1, ~uint64_t(0), sign, sign - 1, sign + 1};
    v = edges[rnd() % 6];
  }
  return v;
}

// A parameter value: small counts and factors in every other trial, anything in the rest.
int64_t random_param(const VektoVariable &v, int trial) {
  if (v.param_type == VEKTO_PARAM_TYPE_FLOAT || v.param_type == VEKTO_PARAM_TYPE_DOUBLE)
    return static_cast<int64_t>(random_value(v.size, true, trial));
  // For a 2-byte parameter this gives 0 to 18, so shift counts reach the bit width of 16 and go
  // slightly past it.
  if (trial % 2 == 0)
    return static_cast<int64_t>(rnd() % (8 * v.size + 3));
  int64_t r = static_cast<int64_t>(random_value(v.size, false, trial));
  return v.param_type == VEKTO_PARAM_TYPE_INT64 ? r : static_cast<int32_t>(r);
}

void set_param(VektoExecutor *ex, const VektoVariable &v, int slot, int64_t value) {
  // A double travels as its 64-bit pattern through the integer setter, and a float as its 32-bit
  // pattern through the other one. No numeric conversion takes place.
  if (v.param_type == VEKTO_PARAM_TYPE_INT64 || v.param_type == VEKTO_PARAM_TYPE_DOUBLE)
    vekto_executor_set_param_int64(ex, slot, value);
  else
    vekto_executor_set_param(ex, slot, static_cast<int32_t>(value));
}

bool used_slot(const VektoProgram *p, int slot) {
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    for (int d = 0; d < 2; d++)
      if (insn.opcode->dest_size[d] && insn.dest_args[d] == slot)
        return true;
    for (int s = 0; s < 4; s++)
      if (insn.opcode->src_size[s] && insn.src_args[s] == slot)
        return true;
  }
  return false;
}

// Runs one trial; returns whether both runs wrote the same.
bool trial_once(VektoProgram *p, VektoExecutorFunc func, int flags, int trial) {
  Shape sh;
  sh.n = pick_n(p, trial);
  sh.m = p->is_2d ? (p->constant_m ? p->constant_m : 1 + static_cast<int>(rnd() % 5)) : 1;
  Array emu[VEKTO_N_VARIABLES], run[VEKTO_N_VARIABLES];
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    const VektoVariable &v = p->vars[slot];
    if (!v.size)
      continue;
    // An alignment of 0 means none was asked for and counts as 1, which also keeps the division
    // below valid.
    int align = std::max(v.alignment, 1);
    // rows padded by a random number of alignment units plus the guard
    int pad = align * static_cast<int>(rnd() % 4);
    // At least GUARD bytes follow each row. Seven 2-byte elements with a pad of 3 give 14 + 3 + 64
    // = 81 bytes.
    sh.stride[slot] = sh.n * v.size + pad + GUARD;
    size_t total = static_cast<size_t>(sh.stride[slot]) * sh.m + 64;
    // The start moves by a multiple of the alignment, up to 32 bytes: alignment 1 gives 0 to 32,
    // 16 gives 0, 16 or 32, and anything above 32 gives 0.
    size_t offset = static_cast<size_t>(align) * (rnd() % (32 / align + 1));
    // Without the float flag, float sources get arbitrary bit patterns like integers do.
    bool fl = (flags & VEKTO_TEST_FLAGS_FLOAT) && float_operand(p, slot, false);
    for (Array *a : {&emu[slot], &run[slot]}) {
      a->bytes.assign(total + offset + 64, GUARD_BYTE);
      a->offset = offset;
    }
    for (int r = 0; r < sh.m; r++)
      for (int i = 0; i < sh.n; i++) {
        uint64_t value = random_value(v.size, fl, trial);
        size_t at = static_cast<size_t>(r) * sh.stride[slot] + static_cast<size_t>(i) * v.size;
        std::memcpy(emu[slot].data() + at, &value, v.size);
        std::memcpy(run[slot].data() + at, &value, v.size);
      }
  }
  VektoExecutor ex_emu, ex_run;
  // Compiled code may not rely on anything it was not given.
  std::memset(&ex_emu, 0, sizeof ex_emu);
  std::memset(&ex_run, 0xa5, sizeof ex_run);
  for (VektoExecutor *ex : {&ex_emu, &ex_run}) {
    ex->program = p;
    ex->n = sh.n;
    if (p->is_2d)
      VEKTO_EXECUTOR_M(ex) = sh.m;
  }
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    if (!p->vars[slot].size)
      continue;
    ex_emu.arrays[slot] = emu[slot].data();
    ex_run.arrays[slot] = run[slot].data();
    // An array's stride is passed in the params entry of its own slot, here even when there is a
    // single row.
    ex_emu.params[slot] = ex_run.params[slot] = sh.stride[slot];
  }
  for (int slot = VEKTO_VAR_P1; slot <= VEKTO_VAR_P8; slot++) {
    const VektoVariable &v = p->vars[slot];
    if (!v.size)
      continue;
    // Drawn once and given to both executors; a second draw would make the runs differ for no
    // fault of the code.
    int64_t value = random_param(v, trial);
    set_param(&ex_emu, v, slot, value);
    set_param(&ex_run, v, slot, value);
  }
  vekto_executor_emulate(&ex_emu);
  func(&ex_run);

  bool ok = true;
  int reported = 0;
  auto report = [&](const char *what, int slot, int r, int i) {
    // Printing stops after four differences in a trial, but each one still makes the trial fail.
    if (reported++ < 4)
      vekto_debug_print(2, nullptr, nullptr, 0, "%s: %s differs at row %d element %d (n %d)",
                        p->name ? p->name : "?", what, r, i, sh.n);
    ok = false;
    (void)slot;
  };
  // Sources are compared too, so a kernel that overwrites its input is found.
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    const VektoVariable &v = p->vars[slot];
    if (!v.size)
      continue;
    // This does not depend on the float flag: two different NaNs are accepted for a float
    // destination even in an exact comparison.
    bool fl = float_operand(p, slot, true) && (v.size == 4 || v.size == 8);
    bool tolerance = flags & VEKTO_TEST_FLAGS_FLOAT;
    for (int r = 0; r < sh.m; r++) {
      for (int i = 0; i < sh.n; i++) {
        size_t at = static_cast<size_t>(r) * sh.stride[slot] + static_cast<size_t>(i) * v.size;
        const uint8_t *a = emu[slot].data() + at, *b = run[slot].data() + at;
        bool same = std::memcmp(a, b, v.size) == 0;
        if (!same && fl)
          same = v.size == 4 ? close<float, int32_t>(a, b, tolerance)
                             : close<double, int64_t>(a, b, tolerance);
        if (!same)
          report(v.name ? v.name : "array", slot, r, i);
      }
      // the bytes after each row stay as they were
      const uint8_t *row_end = run[slot].data() + static_cast<size_t>(r) * sh.stride[slot] +
                               static_cast<size_t>(sh.n) * v.size;
      // The gap is the pad plus GUARD. It is held against the emulator's copy, which started with
      // the same filler.
      size_t gap = static_cast<size_t>(sh.stride[slot]) - static_cast<size_t>(sh.n) * v.size;
      if (std::memcmp(row_end, emu[slot].data() + (row_end - run[slot].data()), gap) != 0)
        report("bytes past the row", slot, r, sh.n);
    }
    if (std::memcmp(run[slot].bytes.data(), emu[slot].bytes.data(), run[slot].offset) != 0)
      report("bytes before the array", slot, 0, -1);
  }
  for (int a = 0; a < VEKTO_N_ACCUM_VARS; a++) {
    int slot = VEKTO_VAR_A1 + a;
    // The two executors start with different filler, so an accumulator that no instruction names
    // could differ without meaning anything.
    if (p->vars[slot].size && used_slot(p, slot) &&
        vekto_executor_get_accumulator(&ex_emu, slot) !=
            vekto_executor_get_accumulator(&ex_run, slot))
      report("accumulator", slot, 0, 0);
  }
  return ok;
}

double ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<double>(__rdtsc());
#else
  // The unit here is a tick of the steady clock, so results from different kinds of processor do
  // not compare.
  return static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace

extern "C" {

void vekto_test_init(void) {
  vekto_init();
  rng().seed(0x5eed1234);
}

int vekto_test_compare_output_full(VektoProgram *p, int flags) {
  if (!p)
    return VEKTO_TEST_INDETERMINATE;
  // A program that already has a target or an error message is taken as it stands.
  if (!p->target && !p->error_msg)
    vekto_program_compile(p);
  // The backup function needs no compiled code, so testing it goes on after a failure that is not
  // fatal. A fatal result stops both kinds of test.
  if (!VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(p->compile_result))
    if (!(flags & VEKTO_TEST_FLAGS_BACKUP) || VEKTO_COMPILE_RESULT_IS_FATAL(p->compile_result))
      return VEKTO_TEST_INDETERMINATE;
  VektoExecutorFunc func;
  if (flags & VEKTO_TEST_FLAGS_BACKUP) {
    if (!p->backup_func)
      return VEKTO_TEST_INDETERMINATE;
    func = p->backup_func;
  } else {
    // Without code of its own the program would only be compared with itself.
    if (p->code_exec == vekto_executor_emulate) {
      // An earlier message is kept, as it may say more about the cause.
      if (!p->error_msg)
        p->error_msg = strdup("the target made no code that runs here");
      return VEKTO_TEST_INDETERMINATE;
    }
    func = p->code_exec;
  }
  bool ok = true;
  for (int trial = 0; trial < TRIALS && ok; trial++)
    ok = trial_once(p, func, flags, trial);
  // Done after a pass and after a mismatch alike. A caller who wants to go on using the compiled
  // code passes VEKTO_TEST_SKIP_RESET; the early returns above leave the state alone.
  if (!(flags & VEKTO_TEST_SKIP_RESET) && !(flags & VEKTO_TEST_FLAGS_BACKUP))
    vekto_program_reset(p);
  return ok ? VEKTO_TEST_PASSED : VEKTO_TEST_FAILED;
}

int vekto_test_compare_output(VektoProgram *p) {
  return vekto_test_compare_output_full(p, 0);
}

double vekto_test_performance_full(VektoProgram *p, int flags, double *time_per_element) {
  if (!p)
    return 0;
  VektoExecutorFunc func = vekto_executor_emulate;
  // The backup flag wins if both flags are given, and a program without a backup function is timed
  // in the emulator.
  if (flags & VEKTO_TEST_FLAGS_BACKUP) {
    func = p->backup_func ? p->backup_func : vekto_executor_emulate;
  } else if (!(flags & VEKTO_TEST_FLAGS_EMULATE)) {
    if (!p->target && !p->error_msg)
      vekto_program_compile(p);
    func = p->code_exec;
  }
  int n = p->constant_n ? p->constant_n : 1000;
  if (p->n_maximum && n > p->n_maximum)
    n = p->n_maximum;
  // Rounded down after the limit is applied: 1000 with a multiple of 16 becomes 992.
  if (p->n_multiple > 1)
    n -= n % p->n_multiple;
  int m = p->is_2d ? (p->constant_m ? p->constant_m : 8) : 1;
  std::vector<std::vector<uint64_t>> arrays(VEKTO_N_VARIABLES);
  VektoExecutor ex;
  std::memset(&ex, 0, sizeof ex);
  ex.program = p;
  ex.n = n;
  if (p->is_2d)
    VEKTO_EXECUTOR_M(&ex) = m;
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    if (!p->vars[slot].size)
      continue;
    int stride = n * p->vars[slot].size;
    // Storage is counted in 8-byte words, with one added to cover the remainder: 1004 bytes need
    // 1004 / 8 + 1 = 126 words.
    arrays[slot].assign((static_cast<size_t>(stride) * m) / 8 + 1, 0);
    for (uint64_t &w : arrays[slot])
      w = rnd();
    ex.arrays[slot] = arrays[slot].data();
    ex.params[slot] = stride;
  }
  // Trial 0 keeps integer parameters small and float ones free of NaN and infinity.
  for (int slot = VEKTO_VAR_P1; slot <= VEKTO_VAR_P8; slot++)
    if (p->vars[slot].size)
      set_param(&ex, p->vars[slot], slot, random_param(p->vars[slot], 0));
  func(&ex); // warm up
  double best = 1e300, best_seconds = 1e300;
  for (int run = 0; run < 10; run++) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = ticks();
    func(&ex);
    double c1 = ticks();
    auto t1 = std::chrono::steady_clock::now();
    // Interruptions only add time, so the smallest figure is the closest to the true cost. The two
    // minimums are kept apart and may come from different runs.
    best = std::min(best, c1 - c0);
    best_seconds = std::min(best_seconds, std::chrono::duration<double>(t1 - t0).count());
  }
  double elements = static_cast<double>(n) * m;
  // A maximum below the multiple rounds n down to 0; dividing by 1 then avoids a division by zero.
  if (elements <= 0)
    elements = 1;
  if (time_per_element)
    *time_per_element = best_seconds / elements;
  return best / elements;
}

} // extern "C"

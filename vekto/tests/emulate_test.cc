// SPDX-License-Identifier: LGPL-2.1-or-later
// The reference emulator against results worked out by hand, edge values included.
#include "vekto/internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Feeds raw bit patterns through tiny programs and compares what the emulator leaves in the
// destinations with values known in advance. The table tests hand their rows to check, which has
// run1 build a one-instruction program, emulate one element and return the destinations cut to
// their element size. Floats travel as bits too, so -0 and +0 count as different results and a NaN
// can be matched exactly. The later tests build their own programs for what one element can't
// show: accumulators, parameters, row strides and in-place reads. The last one walks the opcode
// table itself.
uint64_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
uint64_t dbits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Operands and results sit in the low bits, with the bits above the element size left zero. b is
// ignored by opcodes with one source. A zero want2 means the second destination is not compared.
struct Case {
  const char *op;
  uint64_t a, b, want, want2;
};

// One element through one opcode: sources s1 (and s2, or p1 when the opcode wants a scalar).
std::pair<uint64_t, uint64_t> run1(const char *name, uint64_t a, uint64_t b) {
  // EXPECT rather than ASSERT, since ASSERT can only return from a void function. The early return
  // then keeps the null opcode from being read, and the failure is already recorded even for a row
  // that wants 0.
  const VektoOpcode *op = vekto_opcode_find_by_name(vekto_opcode_set_get("sys"), name);
  EXPECT_NE(op, nullptr) << name;
  if (!op)
    return {0, 0};
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "t");
  int d1 = vekto_program_add_destination(p, op->dest_size[0], "d1");
  int d2 = op->dest_size[1] ? vekto_program_add_destination(p, op->dest_size[1], "d2") : -1;
  int s1 = vekto_program_add_source(p, op->src_size[0], "s1");
  // Stays -1 for an opcode with one source. A scalar operand, such as a shift count, goes into the
  // program as a constant instead of an array.
  int s2 = -1;
  if (op->src_size[1])
    s2 = (op->flags & VEKTO_OPCODE_FLAG_SCALAR)
             ? vekto_program_add_constant_int64(p, op->src_size[1], static_cast<int64_t>(b), "c1")
             : vekto_program_add_source(p, op->src_size[1], "s2");
  // An opcode with two destinations takes one source here, so s2 is left out of the call.
  if (d2 >= 0)
    vekto_program_append_dds(p, name, d1, d2, s1);
  else
    vekto_program_append(p, name, d1, s1, s2);
  // The 0x55 fill makes a destination that was never written differ from an expected zero. Each
  // variable serves as a one-element array, so a 2-byte element is its first two bytes in memory,
  // which are the low bits on a little-endian host.
  uint64_t out1 = 0x5555555555555555ull, out2 = 0x5555555555555555ull, in1 = a, in2 = b;
  VektoExecutor ex = {};
  ex.program = p;
  ex.n = 1;
  ex.arrays[d1] = &out1;
  if (d2 >= 0)
    ex.arrays[d2] = &out2;
  ex.arrays[s1] = &in1;
  // The upper bound keeps a constant operand out of the arrays, as its value is already part of
  // the program.
  if (s2 >= 0 && s2 < VEKTO_VAR_A1)
    ex.arrays[s2] = &in2;
  vekto_executor_emulate(&ex);
  vekto_program_free(p);
  // Drops the fill above the element: for size 2 the mask is (1 << 16) - 1 = 0xffff. Size 8 needs
  // its own branch because shifting a 64-bit value by 64 is undefined.
  auto mask = [](uint64_t v, int size) {
    return size == 8 ? v : v & ((uint64_t(1) << (8 * size)) - 1);
  };
  return {mask(out1, op->dest_size[0]), d2 >= 0 ? mask(out2, op->dest_size[1]) : 0};
}

void check(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    auto [d1, d2] = run1(c.op, c.a, c.b);
    EXPECT_EQ(d1, c.want) << c.op << " " << std::hex << c.a << ", " << c.b;
    if (c.want2) {
      EXPECT_EQ(d2, c.want2) << c.op << " second destination";
    }
  }
}

// The copyq row sets both the top and the bottom bit, so losing either half of the element would
// show.
TEST(Emulate, CopiesAndSplats) {
  check({
      {"copyb", 0xab, 0, 0xab, 0},
      {"copyq", 0x8000000000000001ull, 0, 0x8000000000000001ull, 0},
      {"splatbw", 0x81, 0, 0x8181, 0},
      {"splatbl", 0x7f, 0, 0x7f7f7f7f, 0},
      {"splatwl", 0x1234, 0, 0x12341234, 0},
      {"splatlq", 0xdeadbeef, 0, 0xdeadbeefdeadbeefull, 0},
  });
}

// Plain opcodes drop the carry: ~0 + 2 in 64 bits is 1. Saturating ones clamp to the range of the
// element, so addusb 240 + 32 = 272 gives 255 and subusb 16 - 32 gives 0. The addssl row needs the
// overflow noticed beyond 32 bits, where the wrapped sum 0xfffffffe would read as -2.
TEST(Emulate, WrappingAndSaturatingAddSubtract) {
  check({
      {"addb", 0xff, 0x01, 0x00, 0},
      {"addw", 0x7fff, 0x0001, 0x8000, 0},
      {"addq", ~0ull, 2, 1, 0},
      {"subl", 0, 1, 0xffffffff, 0},
      {"addssb", 0x7f, 0x01, 0x7f, 0},       // 127 + 1 stays 127
      {"addssb", 0x80, 0xff, 0x80, 0},       // -128 + -1 stays -128
      {"addssw", 0x8000, 0x8000, 0x8000, 0}, // most negative twice
      {"addssl", 0x7fffffff, 0x7fffffff, 0x7fffffff, 0},
      {"addusb", 0xf0, 0x20, 0xff, 0},
      {"addusw", 0x0001, 0x0002, 0x0003, 0},
      {"subssb", 0x80, 0x01, 0x80, 0},       // -128 - 1
      {"subssw", 0x7fff, 0xffff, 0x7fff, 0}, // 32767 - (-1)
      {"subssl", 0x80000000, 0x00000001, 0x80000000, 0},
      {"subusb", 0x10, 0x20, 0x00, 0},
      {"subusl", 0x20, 0x10, 0x10, 0},
  });
}

// The low, high and widening forms must agree on one product. 0xffff * 0xffff unsigned is
// 0xfffe0001: mullw keeps 0x0001, mulhuw keeps 0xfffe and muluwl keeps it whole. Signedness
// matters to the high half and the widened result: mulswl reads 0xffff as -1, so times 2 it gives
// -2.
TEST(Emulate, Multiplies) {
  check({
      {"mullb", 0x10, 0x10, 0x00, 0},
      {"mullw", 0xffff, 0xffff, 0x0001, 0},
      {"mulll", 0x10000, 0x10000, 0, 0},
      {"mulhsw", 0x8000, 0x8000, 0x4000, 0}, // -32768 * -32768 = 0x40000000
      {"mulhsw", 0xffff, 0x0001, 0xffff, 0}, // -1 * 1: high half is all ones
      {"mulhuw", 0xffff, 0xffff, 0xfffe, 0},
      {"mulhsb", 0x80, 0x7f, 0xc0, 0}, // -128 * 127 = -16256 = 0xc080
      {"mulhul", 0xffffffff, 2, 1, 0},
      {"mulhsl", 0x80000000, 0x80000000, 0x40000000, 0},
      {"mulsbw", 0x80, 0x80, 0x4000, 0},
      {"mulubw", 0xff, 0xff, 0xfe01, 0},
      {"mulswl", 0xffff, 0x0002, 0xfffffffe, 0},
      {"muluwl", 0xffff, 0xffff, 0xfffe0001, 0},
      {"mulslq", 0x80000000, 0x80000000, 0x4000000000000000ull, 0},
      {"mululq", 0xffffffff, 0xffffffff, 0xfffffffe00000001ull, 0},
  });
}

// The andn opcodes invert the second operand, a & ~b, so 0xff and 0x0f give 0xf0. Inverting the
// first, as the x86 PANDN instruction does, would give 0 for that row.
TEST(Emulate, Logic) {
  check({
      {"andb", 0xf0, 0x3c, 0x30, 0},
      {"orw", 0xf000, 0x000f, 0xf00f, 0},
      {"xorl", 0xffffffff, 0x0f0f0f0f, 0xf0f0f0f0, 0},
      {"andnq", 0xff00ff00ff00ff00ull, 0xf0f0f0f0f0f0f0f0ull, 0x0f000f000f000f00ull, 0},
      {"andnb", 0xff, 0x0f, 0xf0, 0},
  });
}

// Counts at or above the width have a defined result here, though the same shift in C is undefined
// for 32-bit and 64-bit operands. Left and unsigned right shifts give 0, signed right shifts give
// copies of the sign. A count cut to its low bits would fail: shlq by 64 would leave 1, and shrul
// by 0xffffffff would shift by 31 and also leave 1.
TEST(Emulate, ShiftsByConstantIncludingTheFullWidth) {
  check({
      {"shlw", 0x0001, 15, 0x8000, 0},
      {"shlw", 0x0001, 16, 0x0000, 0}, // the full width shifts everything out
      {"shlb", 0xff, 7, 0x80, 0},
      {"shlb", 0xff, 8, 0x00, 0},
      {"shruw", 0x8000, 15, 0x0001, 0},
      {"shruw", 0x8000, 16, 0x0000, 0},
      {"shrsw", 0x8000, 15, 0xffff, 0},
      {"shrsw", 0x8000, 16, 0xffff, 0}, // the sign fills the element
      {"shrsw", 0x7fff, 16, 0x0000, 0},
      {"shrsb", 0x80, 200, 0xff, 0},
      {"shll", 1, 31, 0x80000000, 0},
      {"shll", 1, 32, 0, 0},
      {"shrsl", 0x80000000, 31, 0xffffffff, 0},
      {"shrul", 0x80000000, 0xffffffff, 0, 0},
      {"shlq", 1, 63, 0x8000000000000000ull, 0},
      {"shlq", 1, 64, 0, 0},
      {"shrsq", 0x8000000000000000ull, 64, ~0ull, 0},
      {"shruq", 0x8000000000000000ull, 63, 1, 0},
  });
}

// Signed and unsigned forms get the same bits to tell them apart: 0x80 is the smaller of the pair
// as -128 and the larger as 128. Averages add 1 before halving and need one more bit than the
// element: avgub computes (255 + 255 + 1) >> 1 = 255, which an 8-bit sum would lose.
TEST(Emulate, MinMaxAverageAbsSign) {
  check({
      {"minsb", 0x80, 0x7f, 0x80, 0},
      {"minub", 0x80, 0x7f, 0x7f, 0},
      {"maxsw", 0x8000, 0x0001, 0x0001, 0},
      {"maxuw", 0x8000, 0x0001, 0x8000, 0},
      {"minsl", 0xffffffff, 0, 0xffffffff, 0},
      {"maxul", 0xffffffff, 0, 0xffffffff, 0},
      {"avgub", 0xff, 0xff, 0xff, 0}, // no overflow
      {"avgub", 0x00, 0x01, 0x01, 0}, // rounds up
      {"avgsb", 0x80, 0x80, 0x80, 0}, // -128
      {"avgsb", 0xff, 0x00, 0x00, 0}, // (-1 + 0 + 1) >> 1 = 0
      {"avgsb", 0xfe, 0x00, 0xff, 0}, // (-2 + 0 + 1) >> 1 = -1
      {"avguw", 0xffff, 0x0000, 0x8000, 0},
      {"avgsl", 0x7fffffff, 0x7fffffff, 0x7fffffff, 0},
      {"avgul", 0xffffffff, 0xffffffff, 0xffffffff, 0},
      {"absb", 0x80, 0, 0x80, 0}, // the most negative integer is its own absolute value
      {"absb", 0xff, 0, 0x01, 0},
      {"absw", 0x8001, 0, 0x7fff, 0},
      {"absl", 0x80000000, 0, 0x80000000, 0},
      {"signb", 0x80, 0, 0xff, 0},
      {"signw", 0x0000, 0, 0x0000, 0},
      {"signl", 0x12345678, 0, 0x00000001, 0},
  });
}

// A true compare fills the whole element with ones and a false one clears it, so the result can
// serve as a bit mask. Greater-than is strict, hence 0 for cmpgtsl on 1 and 1.
TEST(Emulate, Compares) {
  check({
      {"cmpeqb", 0x12, 0x12, 0xff, 0},
      {"cmpeqw", 0x1234, 0x1235, 0x0000, 0},
      {"cmpeqq", 5, 5, ~0ull, 0},
      {"cmpgtsb", 0x00, 0x80, 0xff, 0}, // 0 > -128
      {"cmpgtsb", 0x80, 0x00, 0x00, 0},
      {"cmpgtsw", 0x7fff, 0x8000, 0xffff, 0},
      {"cmpgtsl", 1, 1, 0, 0},
      {"cmpgtsq", 0, 0x8000000000000000ull, ~0ull, 0},
  });
}

// Widening repeats the sign or fills with zeros, and plain narrowing keeps the low half. The
// saturating forms differ in how they read the source and which range they clamp to: 0xffff is -1
// for convssswb and stays 0xff, is clamped to 0 by convsuswb, while convuuswb reads 0x8000 as
// 32768 and clamps it to 0xff.
TEST(Emulate, Converts) {
  check({
      {"convsbw", 0x80, 0, 0xff80, 0},
      {"convubw", 0x80, 0, 0x0080, 0},
      {"convswl", 0x8000, 0, 0xffff8000, 0},
      {"convuwl", 0x8000, 0, 0x00008000, 0},
      {"convslq", 0x80000000, 0, 0xffffffff80000000ull, 0},
      {"convulq", 0x80000000, 0, 0x80000000, 0},
      {"convwb", 0x1234, 0, 0x34, 0},
      {"convlw", 0x12345678, 0, 0x5678, 0},
      {"convql", 0x123456789abcdef0ull, 0, 0x9abcdef0, 0},
      {"convssswb", 0x0080, 0, 0x7f, 0}, // 128 -> 127
      {"convssswb", 0xff7f, 0, 0x80, 0}, // -129 -> -128
      {"convssswb", 0xffff, 0, 0xff, 0}, // -1 stays
      {"convsuswb", 0xffff, 0, 0x00, 0}, // -1 -> 0
      {"convsuswb", 0x0100, 0, 0xff, 0},
      {"convuuswb", 0x8000, 0, 0xff, 0},
      {"convuuswb", 0x00fe, 0, 0xfe, 0},
      {"convssslw", 0x80000000, 0, 0x8000, 0},
      {"convssslw", 0x00008000, 0, 0x7fff, 0},
      {"convsuslw", 0x80000000, 0, 0x0000, 0},
      {"convsuslw", 0x00010000, 0, 0xffff, 0},
      {"convuuslw", 0xffffffff, 0, 0xffff, 0},
      {"convsssql", 0x8000000000000000ull, 0, 0x80000000, 0},
      {"convsssql", 0x0000000080000000ull, 0, 0x7fffffff, 0},
      {"convuusql", 0x0000000100000000ull, 0, 0xffffffff, 0},
  });
}

// Split and merge undo each other: 0x1234 splits into 0x34 and 0x12, and merging those in that
// order gives 0x1234 back. swapw, swapl and swapq reverse all bytes of the element, while swapwl
// and swaplq exchange its halves and keep the byte order inside each.
TEST(Emulate, SplitsMergesAndSwaps) {
  check({
      {"splitwb", 0x1234, 0, 0x34, 0x12}, // low half first
      {"splitlw", 0x12345678, 0, 0x5678, 0x1234},
      {"splitql", 0x123456789abcdef0ull, 0, 0x9abcdef0, 0x12345678},
      {"mergebw", 0x34, 0x12, 0x1234, 0}, // first source is the low half
      {"mergewl", 0x5678, 0x1234, 0x12345678, 0},
      {"mergelq", 0x9abcdef0, 0x12345678, 0x123456789abcdef0ull, 0},
      {"swapw", 0x1234, 0, 0x3412, 0},
      {"swapl", 0x12345678, 0, 0x78563412, 0},
      {"swapq", 0x0102030405060708ull, 0, 0x0807060504030201ull, 0},
      {"swapwl", 0x12345678, 0, 0x56781234, 0},
      {"swaplq", 0x0102030405060708ull, 0, 0x0506070801020304ull, 0},
  });
}

// minf behaves as a < b ? a : b and maxf as a > b ? a : b. Any comparison with a NaN is false, as
// is one between the two zeros, so the second operand comes out and swapping the operands can
// change the result. Compares return integer masks, not floats.
TEST(Emulate, Floats) {
  const uint64_t qnan = fbits(NAN);
  check({
      {"addf", fbits(1.5f), fbits(2.25f), fbits(3.75f), 0},
      {"subf", fbits(0.0f), fbits(0.0f), fbits(0.0f), 0},
      {"subf", fbits(-0.0f), fbits(0.0f), fbits(-0.0f), 0}, // -0 - +0 = -0
      {"mulf", fbits(-0.0f), fbits(5.0f), fbits(-0.0f), 0},
      {"divf", fbits(1.0f), fbits(0.0f), fbits(INFINITY), 0},
      {"divf", fbits(1.0f), fbits(-0.0f), fbits(-INFINITY), 0},
      {"sqrtf", fbits(16.0f), 0, fbits(4.0f), 0},
      {"sqrtf", fbits(-0.0f), 0, fbits(-0.0f), 0},
      {"minf", fbits(-0.0f), fbits(0.0f), fbits(0.0f), 0}, // not smaller: the second
      {"minf", fbits(0.0f), fbits(-0.0f), fbits(-0.0f), 0},
      {"minf", qnan, fbits(1.0f), fbits(1.0f), 0}, // NaN first: the second
      {"minf", fbits(1.0f), qnan, qnan, 0},        // NaN second: the NaN
      {"maxf", fbits(1.0f), fbits(2.0f), fbits(2.0f), 0},
      {"maxf", qnan, fbits(1.0f), fbits(1.0f), 0},
      {"cmpeqf", qnan, qnan, 0, 0},
      {"cmpeqf", fbits(0.0f), fbits(-0.0f), 0xffffffff, 0},
      {"cmpltf", fbits(1.0f), fbits(2.0f), 0xffffffff, 0},
      {"cmplef", qnan, fbits(2.0f), 0, 0},
  });
}

// Float to integer conversion gives 0x80000000 for a NaN and for values out of range on either
// side, so 2147483648.0f becomes the most negative integer instead of clamping to 0x7fffffff.
// 2147483647.9 is still in range once truncated. For convlf, 16777217 is 2^24 + 1, halfway between
// two floats, and goes to the one with the even significand.
TEST(Emulate, DoublesAndFloatConverts) {
  const uint64_t dnan = dbits(NAN);
  check({
      {"addd", dbits(0.1), dbits(0.2), dbits(0.1 + 0.2), 0},
      {"muld", dbits(-0.0), dbits(-0.0), dbits(0.0), 0},
      {"divd", dbits(-1.0), dbits(0.0), dbits(-INFINITY), 0},
      {"sqrtd", dbits(2.0), 0, dbits(std::sqrt(2.0)), 0},
      {"mind", dnan, dbits(3.0), dbits(3.0), 0},
      {"maxd", dbits(-0.0), dbits(0.0), dbits(0.0), 0},
      {"cmpled", dbits(1.0), dbits(1.0), ~0ull, 0},
      {"cmpeqd", dnan, dnan, 0, 0},
      {"convfl", fbits(-1.75f), 0, 0xffffffff, 0}, // truncation towards zero
      {"convfl", fbits(2147483648.0f), 0, 0x80000000, 0},
      {"convfl", fbits(NAN), 0, 0x80000000, 0},
      {"convfl", fbits(-2147483648.0f), 0, 0x80000000, 0},
      {"convlf", 0x80000000, 0, fbits(-2147483648.0f), 0},
      {"convlf", 16777217, 0, fbits(16777216.0f), 0}, // rounds to nearest even
      {"convdl", dbits(2147483647.9), 0, 0x7fffffff, 0},
      {"convdl", dbits(-2147483649.0), 0, 0x80000000, 0},
      {"convld", 0xffffffff, 0, dbits(-1.0), 0},
      {"convfd", fbits(-0.0f), 0, dbits(-0.0), 0},
      {"convdf", dbits(1e300), 0, fbits(INFINITY), 0},
      {"convdf", dbits(1e-50), 0, fbits(0.0f), 0},
  });
  // a NaN stays a NaN through the conversions
  auto [f, unused] = run1("convdf", dnan, 0);
  // Only being a NaN is required here, so the sign and payload of the converted value are left
  // open.
  float out;
  uint32_t b = static_cast<uint32_t>(f);
  std::memcpy(&out, &b, 4);
  EXPECT_TRUE(std::isnan(out));
  // denormals are kept, not flushed
  float tiny = 1e-40f;
  // 1e-40 lies below the smallest normal float, about 1.18e-38, so arithmetic that flushes
  // denormals would return zero bits.
  EXPECT_EQ(run1("addf", fbits(tiny), fbits(0.0f)).first, fbits(tiny));
}

// Accumulators sum over every element (and every row).
TEST(Emulate, AccumulatorsSumEveryElementAndRow) {
  VektoProgram *p = vekto_program_new();
  int a1 = vekto_program_add_accumulator(p, 2, "a1");
  int a2 = vekto_program_add_accumulator(p, 4, "a2");
  int s1 = vekto_program_add_source(p, 2, "s1");
  int s2 = vekto_program_add_source(p, 1, "s2");
  int s3 = vekto_program_add_source(p, 1, "s3");
  vekto_program_set_2d(p);
  vekto_program_append_ds(p, "accw", a1, s1);
  vekto_program_append(p, "accsadubl", a2, s2, s3);
  uint16_t w[2][3] = {{0xffff, 2, 3}, {0x8000, 0x8000, 1}};
  uint8_t x[2][4] = {{0, 255, 10, 99}, {7, 0, 0, 99}}, y[2][4] = {{255, 0, 20, 99}, {0, 7, 0, 99}};
  VektoExecutor ex = {};
  ex.program = p;
  ex.n = 3;
  // The row count is set through this macro, beside n, which counts the elements in each row.
  VEKTO_EXECUTOR_M(&ex) = 2;
  ex.arrays[s1] = w;
  // For an array variable the params slot holds the stride in bytes from one row to the next. Here
  // it is 6, three 2-byte elements; for s2 and s3 it is 4, which steps over the unused fourth
  // byte.
  ex.params[s1] = sizeof w[0];
  ex.arrays[s2] = x;
  ex.params[s2] = sizeof x[0];
  ex.arrays[s3] = y;
  ex.params[s3] = sizeof y[0];
  vekto_executor_emulate(&ex);
  // 0xffff + 2 + 3 + 0x8000 + 0x8000 + 1 = 0x20005, kept to 16 bits
  EXPECT_EQ(vekto_executor_get_accumulator(&ex, a1), 0x0005);
  // Absolute differences of unsigned bytes, 534 in total: 255, 255 and 10 from the first row, 7, 7
  // and 0 from the second.
  EXPECT_EQ(vekto_executor_get_accumulator(&ex, a2), 255 + 255 + 10 + 7 + 7);
  vekto_program_free(p);
}

// Parameters: int ones sign-extend to 8-byte elements; int64 and double take their upper half
// from the temporary slot of the same number.
TEST(Emulate, ParametersAndTwoDimensionalStrides) {
  VektoProgram *p = vekto_program_new();
  int d1 = vekto_program_add_destination(p, 8, "d1");
  int d2 = vekto_program_add_destination(p, 8, "d2");
  int d3 = vekto_program_add_destination(p, 4, "d3");
  int s1 = vekto_program_add_source(p, 4, "s1");
  int p1 = vekto_program_add_parameter(p, 8, "p1");
  int p2 = vekto_program_add_parameter_int64(p, 8, "p2");
  int p3 = vekto_program_add_parameter_float(p, 4, "p3");
  vekto_program_set_2d(p);
  vekto_program_append_ds(p, "copyq", d1, p1);
  vekto_program_append_ds(p, "copyq", d2, p2);
  vekto_program_append(p, "mulf", d3, s1, p3);
  // rows 20 bytes apart, the source 12: strides are bytes, not elements
  alignas(8) uint8_t out1[40] = {}, out2[40] = {}, out3[40] = {};
  // The 99s pad each row. Rows wrongly taken as packed would start the second one at 99 instead of
  // 3.
  float in[6] = {1, 2, 99, 3, 4, 99};
  VektoExecutor ex = {};
  ex.program = p;
  ex.n = 2;
  VEKTO_EXECUTOR_M(&ex) = 2;
  ex.arrays[d1] = out1, ex.params[d1] = 20;
  ex.arrays[d2] = out2, ex.params[d2] = 24;
  ex.arrays[d3] = out3, ex.params[d3] = 20;
  ex.arrays[s1] = in, ex.params[s1] = 12;
  vekto_executor_set_param(&ex, p1, -2);
  // Needs 33 bits, so losing the upper half would leave 0x23456789.
  vekto_executor_set_param_int64(&ex, p2, 0x123456789LL);
  vekto_executor_set_param_float(&ex, p3, 0.5f);
  vekto_executor_emulate(&ex);
  uint64_t v;
  // Second element of the second row: 20 bytes of stride plus one 8-byte element. That address is
  // not a multiple of 8, hence memcpy instead of a pointer cast.
  std::memcpy(&v, out1 + 20 + 8, 8);
  EXPECT_EQ(v, 0xfffffffffffffffeull);
  std::memcpy(&v, out2 + 24, 8);
  EXPECT_EQ(v, 0x123456789ull);
  float f[2];
  std::memcpy(f, out3 + 20, 8);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], 2.0f);
  // Two 4-byte floats fill bytes 0 to 7 of the row, so byte 8 is the first of the gap before the
  // next row at 20.
  EXPECT_EQ(out3[8], 0) << "wrote past the row";
  vekto_program_free(p);
}

// In place: a destination read as a source holds what the array held.
TEST(Emulate, DestinationReadInPlace) {
  VektoProgram *p = vekto_program_new();
  int d1 = vekto_program_add_destination(p, 2, "d1");
  int s2 = vekto_program_add_source(p, 2, "s2");
  vekto_program_append(p, "addw", d1, d1, s2);
  uint16_t d[300], s[300];
  for (int i = 0; i < 300; i++)
    d[i] = static_cast<uint16_t>(i), s[i] = 1000;
  VektoExecutor ex = {};
  ex.program = p;
  ex.n = 300; // more than one chunk
  ex.arrays[d1] = d;
  ex.arrays[s2] = s;
  vekto_executor_emulate(&ex);
  // Each element is added to once: 0 + 1000 at the start and 299 + 1000 at the end, which lies
  // beyond the first chunk. Applying the sum twice would give 2000 here.
  EXPECT_EQ(d[0], 1000);
  EXPECT_EQ(d[299], 1299);
  vekto_program_free(p);
}

TEST(Emulate, EveryOpcodeHasSizesAndAnEmulateFunction) {
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  ASSERT_NE(set, nullptr);
  // A lower bound on the table size, without which the loop would pass on an empty set.
  EXPECT_GT(set->n_opcodes, 150);
  for (int i = 0; i < set->n_opcodes; i++) {
    const VektoOpcode &op = set->opcodes[i];
    EXPECT_NE(op.emulate, nullptr) << op.name;
    EXPECT_NE(op.dest_size[0], 0) << op.name;
    EXPECT_NE(op.src_size[0], 0) << op.name;
    // Compares addresses, not names: when two entries share a name the lookup returns one of them,
    // and the check fails for the other.
    EXPECT_EQ(vekto_opcode_find_by_name(set, op.name), &op) << "duplicate name " << op.name;
    EXPECT_EQ(vekto_opcode_set_find_by_opcode(set, &op), i);
  }
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// The opcode set "sys". Each opcode's emulate function is the definition of its result: the
// emulator runs it, and every target must compute the same bits (floats: see docs/vekto.md).
#include "vekto/opcodes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vekto {
namespace {

using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;

// Goes through memcpy, so the array may have any alignment and no aliasing rule is broken. The
// index counts elements of T, not bytes.
template <typename T> T load(const void *p, int i) {
  T v;
  std::memcpy(&v, static_cast<const char *>(p) + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T> void store(void *p, int i, T v) {
  std::memcpy(static_cast<char *>(p) + i * sizeof(T), &v, sizeof(T));
}

// Element-wise shapes: one destination from one, two or three sources.
template <typename D, typename A, auto F> void unary(VektoOpcodeExecutor *ex, int n) {
  // Each element is loaded before its result is stored, so source and destination may be the same
  // array when D and A have equal sizes. With a wider D, running in place would overwrite sources
  // not read yet: storing u16 element 0 covers u8 elements 0 and 1.
  for (int i = 0; i < n; i++)
    store<D>(ex->dest_ptrs[0], i, static_cast<D>(F(load<A>(ex->src_ptrs[0], i))));
}
template <typename D, typename A, typename B, auto F> void binary(VektoOpcodeExecutor *ex, int n) {
  // Both operands are read at index i, also for a shift count or another constant source. This
  // relies on the caller having repeated that value n times.
  for (int i = 0; i < n; i++)
    store<D>(ex->dest_ptrs[0], i,
             static_cast<D>(F(load<A>(ex->src_ptrs[0], i), load<B>(ex->src_ptrs[1], i))));
}
// Two destinations: the low half of the source to the first, the high half to the second.
template <typename D, typename S> void split(VektoOpcodeExecutor *ex, int n) {
  // The shift distance is the width of one half. The table uses unsigned S, so zeros come in from
  // above: splitwb turns 0x1234 into 0x34 and 0x12.
  constexpr int bits = 8 * sizeof(D);
  for (int i = 0; i < n; i++) {
    // The whole source is read before either store, so a destination that overlaps this element
    // cannot spoil its second half.
    S v = load<S>(ex->src_ptrs[0], i);
    store<D>(ex->dest_ptrs[0], i, static_cast<D>(v));
    store<D>(ex->dest_ptrs[1], i, static_cast<D>(v >> bits));
  }
}
// Accumulators: dest_ptrs[0] holds one running sum of the destination's size.
template <typename D, typename S> void accumulate(VektoOpcodeExecutor *ex, int n) {
  // The sum continues from the value already stored, so the caller must set it before the first
  // run. A kernel can then be run in several chunks with the same total, and n = 0 leaves it
  // unchanged. Just sizeof(D) bytes are read and written.
  D sum = load<D>(ex->dest_ptrs[0], 0);
  for (int i = 0; i < n; i++)
    sum = static_cast<D>(sum + static_cast<D>(load<S>(ex->src_ptrs[0], i)));
  // The table uses unsigned D, so an overflowing sum wraps: accw at 65535 plus an element of 2
  // stores 1.
  store<D>(ex->dest_ptrs[0], 0, sum);
}
void accsadubl(VektoOpcodeExecutor *ex, int n) {
  u32 sum = load<u32>(ex->dest_ptrs[0], 0);
  for (int i = 0; i < n; i++) {
    // The bytes are widened to int so that the difference keeps its sign until the larger is
    // chosen: 3 and 250 add 247. The running sum itself wraps modulo 2^32.
    int a = load<u8>(ex->src_ptrs[0], i), b = load<u8>(ex->src_ptrs[1], i);
    sum += static_cast<u32>(a > b ? a - b : b - a);
  }
  store<u32>(ex->dest_ptrs[0], 0, sum);
}

// Arithmetic in a type wide enough for the result, narrowed by the caller's store.
template <typename T> T copy(T a) {
  return a;
}
// Types narrower than int are added as int, and the cast brings the sum back to the element's
// width: for u8, 200 + 100 = 300 becomes 44. With unsigned U wrapping is well defined, and the
// bits also serve signed elements.
template <typename U> U wrap_add(U a, U b) {
  return static_cast<U>(a + b);
}
template <typename U> U wrap_sub(U a, U b) {
  return static_cast<U>(a - b);
}
// T's limits must fit in i64, which holds for the types of up to 32 bits used here. With a 64-bit
// unsigned T the upper limit would convert to -1 and the clamp would fail.
template <typename T> T clamp64(i64 v) {
  if (v < static_cast<i64>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (v > static_cast<i64>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
// The i64 sum of two elements of up to 32 bits is exact, so clamping sees the true value: addusb
// of 200 and 100 gives 255, addssb of 100 and 100 gives 127.
template <typename T> T sat_add(T a, T b) {
  return clamp64<T>(i64(a) + i64(b));
}
// The difference is signed even for unsigned T, which lets the clamp catch results below zero:
// subusb of 5 and 9 goes through -4 to 0.
template <typename T> T sat_sub(T a, T b) {
  return clamp64<T>(i64(a) - i64(b));
}
// Multiplying as unsigned avoids signed overflow. The low half has the same bits for signed and
// unsigned operands, so one opcode per width is enough: for i8, -3 * 100 is computed as 253 * 100
// = 25300, whose low byte 212 reads as -44.
template <typename T> T mul_low(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(u64(U(a)) * u64(U(b))));
}
// The full product must fit in 64 bits, so T may have at most 32. The signed shift is arithmetic
// and rounds down: mulhsb of -1 and 1 gives -1, not 0, and -128 times -128 gives 16384 >> 8 = 64.
template <typename T> T mul_high(T a, T b) {
  constexpr int bits = 8 * sizeof(T);
  if constexpr (std::is_signed_v<T>)
    return static_cast<T>((i64(a) * i64(b)) >> bits);
  else
    return static_cast<T>((u64(a) * u64(b)) >> bits);
}
// The operands are widened before the multiplication. W has twice the width of T in the table, so
// the product fits: 255 * 255 = 65025 in a u16.
template <typename W, typename T> W mul_wide(T a, T b) {
  return static_cast<W>(W(a) * W(b));
}
template <typename T> T bit_and(T a, T b) {
  return a & b;
}
template <typename T> T bit_or(T a, T b) {
  return a | b;
}
template <typename T> T bit_xor(T a, T b) {
  return a ^ b;
}
// The second operand is the complemented one: 0xF0 and 0x30 give 0xC0. The x86 and-not
// instructions complement their first operand, so a target using them has to swap the two.
template <typename T> T bit_andn(T a, T b) {
  return a & static_cast<T>(~b);
}
// Shift counts are unsigned; a count of the element's width or more shifts everything out.
template <typename U> U shift_left(U a, U count) {
  // The count is tested first because C++ leaves a shift by the operand's width or more undefined.
  // Shifting as u64 keeps narrow elements out of signed int, and the cast drops the bits that
  // leave the element: for u8, 0x81 shifted by 1 gives 0x02.
  return count >= 8 * sizeof(U) ? U(0) : static_cast<U>(u64(a) << count);
}
template <typename U> U shift_right_logical(U a, U count) {
  return count >= 8 * sizeof(U) ? U(0) : static_cast<U>(a >> count);
}
// The element arrives unsigned because it shares its type with the count, and is reinterpreted as
// signed for the shift. Rounding is downwards: for a byte, 0xF9 (-7) shifted by 1 gives 0xFC (-4).
template <typename U> U shift_right_arith(U a, U count) {
  using S = std::make_signed_t<U>;
  S s = static_cast<S>(a);
  // Oversized counts leave copies of the sign bit, so negative elements end as all ones rather
  // than zero.
  if (count >= 8 * sizeof(U))
    return static_cast<U>(s < 0 ? S(-1) : S(0));
  return static_cast<U>(static_cast<S>(s >> count));
}
// The float opcodes use this too, so the operand order is part of the result. With a NaN the
// comparison is false and b is returned; writing it as b < a ? b : a would return a instead.
template <typename T> T min_of(T a, T b) {
  return a < b ? a : b;
}
template <typename T> T max_of(T a, T b) {
  return a > b ? a : b;
}
// Halves round up, for negative values too: 1 and 2 give 4 >> 1 = 2, while -2 and -1 give -2 >> 1
// = -1.
template <typename T> T average(T a, T b) {
  // (a + b + 1) >> 1 without overflow; an arithmetic shift rounds towards minus infinity.
  return static_cast<T>((i64(a) + i64(b) + 1) >> 1);
}
// Negating as unsigned avoids overflow for the most negative value, which maps to itself: absb of
// -128 stays -128. It does not saturate to 127.
template <typename T> T absolute(T a) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(a < 0 ? static_cast<U>(0 - static_cast<U>(a)) : static_cast<U>(a));
}
template <typename T> T sign_of(T a) {
  return static_cast<T>((a > 0) - (a < 0));
}
// A true compare sets every bit of the element, so the result can serve as a mask for the and /
// andn opcodes. The outer cast is needed because ~ on a narrow type yields an int.
template <typename T> T cmp_eq(T a, T b) {
  return a == b ? T(~T(0)) : T(0);
}
// Instantiated with signed types, where -1 is the all-ones mask.
template <typename T> T cmp_gt(T a, T b) {
  return a > b ? T(-1) : T(0);
}
// The signedness of S decides how a widening fills the upper bits: byte 0xFF becomes 0xFFFF with
// convsbw and 0x00FF with convubw. A narrowing keeps the low bits: convwb turns 0x1234 into 0x34.
template <typename D, typename S> D convert(S a) {
  return static_cast<D>(a);
}
template <typename D, typename S> D saturate(S a) {
  // Signed sources need both limits: convsuswb gives 0 for -5 and 255 for 300. Unsigned ones are
  // compared with the upper limit alone, as u64, because a large u64 would turn negative in i64.
  // The word 0xFFFB is -5 to convsuswb but 65531, hence 255, to convuuswb.
  if constexpr (std::is_signed_v<S>)
    return clamp64<D>(i64(a));
  else
    return a > u64(std::numeric_limits<D>::max()) ? std::numeric_limits<D>::max()
                                                  : static_cast<D>(a);
}
template <typename W, typename T> W splat(T a) {
  W v = 0;
  // Each pass places one copy of the element at its own position: splatbl of 0xAB gives
  // 0xABABABAB. The unsigned view keeps sign bits from spilling into the copies above.
  for (size_t k = 0; k < sizeof(W) / sizeof(T); k++)
    v = static_cast<W>(v | (W(std::make_unsigned_t<T>(a)) << (8 * sizeof(T) * k)));
  return v;
}
// Undoes split: low 0x34 and high 0x12 give 0x1234. Both halves are made unsigned first, or a
// negative low half would set all the bits of the high one.
template <typename W, typename T> W merge(T low, T high) {
  using U = std::make_unsigned_t<T>;
  return static_cast<W>(W(U(low)) | (W(U(high)) << (8 * sizeof(T))));
}
u16 swap16(u16 a) {
  // The left shift happens in int and leaves bits above 15 that the cast removes: 0x1234 gives
  // 0x123412, then 0x3412.
  return static_cast<u16>((a >> 8) | (a << 8));
}
u32 swap32(u32 a) {
  return __builtin_bswap32(a);
}
u64 swap64(u64 a) {
  return __builtin_bswap64(a);
}
// Exchanges the 16-bit halves but keeps the byte order inside each: 0x11223344 becomes 0x33441122.
u32 swap_halves32(u32 a) {
  return (a >> 16) | (a << 16);
}
u64 swap_halves64(u64 a) {
  return (a >> 32) | (a << 32);
}

// Floats: IEEE arithmetic in the type's own precision, no flushing of denormals. min and max
// return the second operand unless the first is strictly smaller (larger): so a NaN in either
// place and min (-0, +0) give the second operand.
template <typename F> F fadd(F a, F b) {
  return a + b;
}
template <typename F> F fsub(F a, F b) {
  return a - b;
}
template <typename F> F fmul(F a, F b) {
  return a * b;
}
template <typename F> F fdiv(F a, F b) {
  return a / b;
}
template <typename F> F fsqrt(F a) {
  return std::sqrt(a);
}
// The result is an integer mask as wide as the float. A NaN on either side gives 0, and -0 equals
// +0.
template <typename F, typename I> I fcmp_eq(F a, F b) {
  return a == b ? I(-1) : I(0);
}
template <typename F, typename I> I fcmp_lt(F a, F b) {
  return a < b ? I(-1) : I(0);
}
// This is not the negation of a swapped less-than: with a NaN both compares give 0. A target must
// not derive one from the other by inverting the mask.
template <typename F, typename I> I fcmp_le(F a, F b) {
  return a <= b ? I(-1) : I(0);
}
// To int32: truncation; NaN and values outside the range give the most negative integer.
template <typename F> i32 float_to_int(F a) {
  // The test comes before the cast because converting an out-of-range float is undefined in C++.
  // It is written as a negated range so that a NaN, which fails both compares, is caught too. The
  // upper bound is exclusive because 2^31 is exact in a float while 2^31 - 1 is not.
  if (!(a >= F(-2147483648.0) && a < F(2147483648.0)))
    return std::numeric_limits<i32>::min();
  return static_cast<i32>(a);
}
// A double holds each i32 exactly; a float has 24 significant bits, so larger values may be
// rounded: with round-to-nearest, 16777217 becomes 16777216.
template <typename F> F int_to_float(i32 a) {
  return static_cast<F>(a);
}
double float_to_double(float a) {
  return a;
}
float double_to_float(double a) {
  return static_cast<float>(a);
}

// D is separate from F because compares store an integer mask while arithmetic stores the float
// type itself.
template <typename D, typename F, auto Op> void fbinary(VektoOpcodeExecutor *ex, int n) {
  for (int i = 0; i < n; i++) {
    F a = load<F>(ex->src_ptrs[0], i), b = load<F>(ex->src_ptrs[1], i);
    store<D>(ex->dest_ptrs[0], i, Op(a, b));
  }
}
// F is simply the source type: convlf and convld pass i32 here.
template <typename D, typename F, auto Op> void funary(VektoOpcodeExecutor *ex, int n) {
  for (int i = 0; i < n; i++)
    store<D>(ex->dest_ptrs[0], i, Op(load<F>(ex->src_ptrs[0], i)));
}

// Short flag names for the table rows. FS and FD are independent: compares carry FS alone and
// convlf carries FD alone, since one side of each is an integer.
constexpr unsigned ACC = VEKTO_OPCODE_FLAG_ACCUMULATOR;
constexpr unsigned FS = VEKTO_OPCODE_FLAG_FLOAT_SRC;
constexpr unsigned FD = VEKTO_OPCODE_FLAG_FLOAT_DEST;
constexpr unsigned SC = VEKTO_OPCODE_FLAG_SCALAR;

// The sizes are in bytes and must agree with the types fn was instantiated with. Nothing checks
// this, and a mismatch would make fn step through the arrays at a different width than the caller
// packed them.
#define OP1(name, flags, d, s, fn)                                                                 \
  { name, flags, {d, 0}, {s, 0, 0, 0}, fn, nullptr }
// Rows put the function in parentheses because the commas between its template arguments would
// otherwise split it into several macro arguments.
#define OP2(name, flags, d, s1, s2, fn)                                                            \
  { name, flags, {d, 0}, {s1, s2, 0, 0}, fn, nullptr }
#define OPDD(name, d1, d2, s, fn)                                                                  \
  { name, 0, {d1, d2}, {s, 0, 0, 0}, fn, nullptr }

// The integer families, one row per element width.
#define WRAP_FAMILY(sfx, n, U)                                                                     \
  OP2("add" sfx, 0, n, n, n, (binary<U, U, U, wrap_add<U>>)),                                      \
      OP2("sub" sfx, 0, n, n, n, (binary<U, U, U, wrap_sub<U>>)),                                  \
      OP2("and" sfx, 0, n, n, n, (binary<U, U, U, bit_and<U>>)),                                   \
      OP2("or" sfx, 0, n, n, n, (binary<U, U, U, bit_or<U>>)),                                     \
      OP2("xor" sfx, 0, n, n, n, (binary<U, U, U, bit_xor<U>>)),                                   \
      OP2("andn" sfx, 0, n, n, n, (binary<U, U, U, bit_andn<U>>)),                                 \
      OP2("shl" sfx, SC, n, n, n, (binary<U, U, U, shift_left<U>>)),                               \
      OP2("shrs" sfx, SC, n, n, n, (binary<U, U, U, shift_right_arith<U>>)),                       \
      OP2("shru" sfx, SC, n, n, n, (binary<U, U, U, shift_right_logical<U>>))

// S and U are the signed and unsigned types of n bytes. Several of these functions compute in
// 64-bit intermediates, so the family must not be instantiated for 8-byte elements: their sums and
// products would no longer be exact.
#define SAT_FAMILY(sfx, n, S, U)                                                                   \
  OP2("addss" sfx, 0, n, n, n, (binary<S, S, S, sat_add<S>>)),                                     \
      OP2("addus" sfx, 0, n, n, n, (binary<U, U, U, sat_add<U>>)),                                 \
      OP2("subss" sfx, 0, n, n, n, (binary<S, S, S, sat_sub<S>>)),                                 \
      OP2("subus" sfx, 0, n, n, n, (binary<U, U, U, sat_sub<U>>)),                                 \
      OP2("mull" sfx, 0, n, n, n, (binary<S, S, S, mul_low<S>>)),                                  \
      OP2("mulhs" sfx, 0, n, n, n, (binary<S, S, S, mul_high<S>>)),                                \
      OP2("mulhu" sfx, 0, n, n, n, (binary<U, U, U, mul_high<U>>)),                                \
      OP2("mins" sfx, 0, n, n, n, (binary<S, S, S, min_of<S>>)),                                   \
      OP2("minu" sfx, 0, n, n, n, (binary<U, U, U, min_of<U>>)),                                   \
      OP2("maxs" sfx, 0, n, n, n, (binary<S, S, S, max_of<S>>)),                                   \
      OP2("maxu" sfx, 0, n, n, n, (binary<U, U, U, max_of<U>>)),                                   \
      OP2("avgs" sfx, 0, n, n, n, (binary<S, S, S, average<S>>)),                                  \
      OP2("avgu" sfx, 0, n, n, n, (binary<U, U, U, average<U>>)),                                  \
      OP1("abs" sfx, 0, n, n, (unary<S, S, absolute<S>>)),                                         \
      OP1("sign" sfx, 0, n, n, (unary<S, S, sign_of<S>>))

#define FLOAT_FAMILY(sfx, n, F, I)                                                                 \
  OP2("add" sfx, FS | FD, n, n, n, (fbinary<F, F, fadd<F>>)),                                      \
      OP2("sub" sfx, FS | FD, n, n, n, (fbinary<F, F, fsub<F>>)),                                  \
      OP2("mul" sfx, FS | FD, n, n, n, (fbinary<F, F, fmul<F>>)),                                  \
      OP2("div" sfx, FS | FD, n, n, n, (fbinary<F, F, fdiv<F>>)),                                  \
      OP1("sqrt" sfx, FS | FD, n, n, (funary<F, F, fsqrt<F>>)),                                    \
      OP2("min" sfx, FS | FD, n, n, n, (fbinary<F, F, min_of<F>>)),                                \
      OP2("max" sfx, FS | FD, n, n, n, (fbinary<F, F, max_of<F>>)),                                \
      OP2("cmpeq" sfx, FS, n, n, n, (fbinary<I, F, fcmp_eq<F, I>>)),                               \
      OP2("cmplt" sfx, FS, n, n, n, (fbinary<I, F, fcmp_lt<F, I>>)),                               \
      OP2("cmple" sfx, FS, n, n, n, (fbinary<I, F, fcmp_le<F, I>>))

// A row's position is the number vekto_opcode_set_find_by_opcode returns, so inserting a row
// renumbers those after it. Names must be unique, since lookups stop at the first match, and fit
// in 15 characters plus the terminator.
const VektoOpcode sys_table[] = {
    // copies and splats
    OP1("copyb", 0, 1, 1, (unary<u8, u8, copy<u8>>)),
    OP1("copyw", 0, 2, 2, (unary<u16, u16, copy<u16>>)),
    OP1("copyl", 0, 4, 4, (unary<u32, u32, copy<u32>>)),
    OP1("copyq", 0, 8, 8, (unary<u64, u64, copy<u64>>)),
    OP1("splatbw", 0, 2, 1, (unary<u16, u8, splat<u16, u8>>)),
    OP1("splatbl", 0, 4, 1, (unary<u32, u8, splat<u32, u8>>)),
    OP1("splatwl", 0, 4, 2, (unary<u32, u16, splat<u32, u16>>)),
    OP1("splatlq", 0, 8, 4, (unary<u64, u32, splat<u64, u32>>)),
    // wrapping arithmetic, logic and shifts
    WRAP_FAMILY("b", 1, u8),
    WRAP_FAMILY("w", 2, u16),
    WRAP_FAMILY("l", 4, u32),
    WRAP_FAMILY("q", 8, u64),
    // saturating arithmetic, multiplies, min/max, average, abs, sign
    SAT_FAMILY("b", 1, i8, u8),
    SAT_FAMILY("w", 2, i16, u16),
    SAT_FAMILY("l", 4, i32, u32),
    // compares
    OP2("cmpeqb", 0, 1, 1, 1, (binary<u8, u8, u8, cmp_eq<u8>>)),
    OP2("cmpeqw", 0, 2, 2, 2, (binary<u16, u16, u16, cmp_eq<u16>>)),
    OP2("cmpeql", 0, 4, 4, 4, (binary<u32, u32, u32, cmp_eq<u32>>)),
    OP2("cmpeqq", 0, 8, 8, 8, (binary<u64, u64, u64, cmp_eq<u64>>)),
    OP2("cmpgtsb", 0, 1, 1, 1, (binary<i8, i8, i8, cmp_gt<i8>>)),
    OP2("cmpgtsw", 0, 2, 2, 2, (binary<i16, i16, i16, cmp_gt<i16>>)),
    OP2("cmpgtsl", 0, 4, 4, 4, (binary<i32, i32, i32, cmp_gt<i32>>)),
    OP2("cmpgtsq", 0, 8, 8, 8, (binary<i64, i64, i64, cmp_gt<i64>>)),
    // widening multiplies
    OP2("mulsbw", 0, 2, 1, 1, (binary<i16, i8, i8, mul_wide<i16, i8>>)),
    OP2("mulubw", 0, 2, 1, 1, (binary<u16, u8, u8, mul_wide<u16, u8>>)),
    OP2("mulswl", 0, 4, 2, 2, (binary<i32, i16, i16, mul_wide<i32, i16>>)),
    OP2("muluwl", 0, 4, 2, 2, (binary<u32, u16, u16, mul_wide<u32, u16>>)),
    OP2("mulslq", 0, 8, 4, 4, (binary<i64, i32, i32, mul_wide<i64, i32>>)),
    OP2("mululq", 0, 8, 4, 4, (binary<u64, u32, u32, mul_wide<u64, u32>>)),
    // widening and narrowing converts
    OP1("convsbw", 0, 2, 1, (unary<i16, i8, convert<i16, i8>>)),
    OP1("convubw", 0, 2, 1, (unary<u16, u8, convert<u16, u8>>)),
    OP1("convswl", 0, 4, 2, (unary<i32, i16, convert<i32, i16>>)),
    OP1("convuwl", 0, 4, 2, (unary<u32, u16, convert<u32, u16>>)),
    OP1("convslq", 0, 8, 4, (unary<i64, i32, convert<i64, i32>>)),
    OP1("convulq", 0, 8, 4, (unary<u64, u32, convert<u64, u32>>)),
    OP1("convwb", 0, 1, 2, (unary<u8, u16, convert<u8, u16>>)),
    OP1("convlw", 0, 2, 4, (unary<u16, u32, convert<u16, u32>>)),
    OP1("convql", 0, 4, 8, (unary<u32, u64, convert<u32, u64>>)),
    OP1("convssswb", 0, 1, 2, (unary<i8, i16, saturate<i8, i16>>)),
    OP1("convsuswb", 0, 1, 2, (unary<u8, i16, saturate<u8, i16>>)),
    OP1("convuuswb", 0, 1, 2, (unary<u8, u16, saturate<u8, u16>>)),
    OP1("convssslw", 0, 2, 4, (unary<i16, i32, saturate<i16, i32>>)),
    OP1("convsuslw", 0, 2, 4, (unary<u16, i32, saturate<u16, i32>>)),
    OP1("convuuslw", 0, 2, 4, (unary<u16, u32, saturate<u16, u32>>)),
    OP1("convsssql", 0, 4, 8, (unary<i32, i64, saturate<i32, i64>>)),
    OP1("convuusql", 0, 4, 8, (unary<u32, u64, saturate<u32, u64>>)),
    // splits (low half to the first destination) and merges (first source is the low half)
    OPDD("splitwb", 1, 1, 2, (split<u8, u16>)),
    OPDD("splitlw", 2, 2, 4, (split<u16, u32>)),
    OPDD("splitql", 4, 4, 8, (split<u32, u64>)),
    OP2("mergebw", 0, 2, 1, 1, (binary<u16, u8, u8, merge<u16, u8>>)),
    OP2("mergewl", 0, 4, 2, 2, (binary<u32, u16, u16, merge<u32, u16>>)),
    OP2("mergelq", 0, 8, 4, 4, (binary<u64, u32, u32, merge<u64, u32>>)),
    // byte swaps
    OP1("swapw", 0, 2, 2, (unary<u16, u16, swap16>)),
    OP1("swapl", 0, 4, 4, (unary<u32, u32, swap32>)),
    OP1("swapq", 0, 8, 8, (unary<u64, u64, swap64>)),
    OP1("swapwl", 0, 4, 4, (unary<u32, u32, swap_halves32>)),
    OP1("swaplq", 0, 8, 8, (unary<u64, u64, swap_halves64>)),
    // accumulators
    OP1("accw", ACC, 2, 2, (accumulate<u16, u16>)),
    OP1("accl", ACC, 4, 4, (accumulate<u32, u32>)),
    OP2("accsadubl", ACC, 4, 1, 1, accsadubl),
    // floats
    FLOAT_FAMILY("f", 4, float, i32),
    FLOAT_FAMILY("d", 8, double, i64),
    OP1("convfl", FS, 4, 4, (funary<i32, float, float_to_int<float>>)),
    OP1("convlf", FD, 4, 4, (funary<float, i32, int_to_float<float>>)),
    OP1("convdl", FS, 4, 8, (funary<i32, double, float_to_int<double>>)),
    OP1("convld", FD, 8, 4, (funary<double, i32, int_to_float<double>>)),
    OP1("convfd", FS | FD, 8, 4, (funary<double, float, float_to_double>)),
    OP1("convdf", FS | FD, 4, 8, (funary<float, double, double_to_float>)),
};

// The count comes from the array itself, so an added row is picked up without further changes.
const VektoOpcodeSet sys_set = {"sys", int(sizeof sys_table / sizeof sys_table[0]), sys_table};

} // namespace

const VektoOpcodeSet *sys_opcodes() {
  return &sys_set;
}

// Exact, case-sensitive search that returns a pointer into the static table, so the caller must
// not free it. Unlike the public lookup it does not test name, which must not be null.
const VektoOpcode *find_opcode(const char *name) {
  for (const VektoOpcode &op : sys_table)
    if (std::strcmp(op.name, name) == 0)
      return &op;
  return nullptr;
}

} // namespace vekto

extern "C" {

const VektoOpcodeSet *vekto_opcode_set_get(const char *name) {
  // A null or unknown set name gives null, which the two lookups below accept as a set.
  return name && std::strcmp(name, "sys") == 0 ? vekto::sys_opcodes() : nullptr;
}

const VektoOpcode *vekto_opcode_find_by_name(const VektoOpcodeSet *set, const char *name) {
  if (!set || !name)
    return nullptr;
  for (int i = 0; i < set->n_opcodes; i++)
    if (std::strcmp(set->opcodes[i].name, name) == 0)
      return &set->opcodes[i];
  return nullptr;
}

int vekto_opcode_set_find_by_opcode(const VektoOpcodeSet *set, const VektoOpcode *opcode) {
  // An opcode is identified by its address, not its name: it must point into this set's own array,
  // so a copy of a row is not recognised.
  if (!set || opcode < set->opcodes || opcode >= set->opcodes + set->n_opcodes)
    return -1;
  // Pointer subtraction counts whole rows, so the third opcode gives 2.
  return static_cast<int>(opcode - set->opcodes);
}

} // extern "C"

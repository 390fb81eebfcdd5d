// SPDX-License-Identifier: LGPL-2.1-or-later
// The "c" target: a kernel as portable C, for backup functions and builds without the library.
// Every variable is held as an unsigned integer of its size; signed and float views are casts
// and the bit conversions of the preamble, so the C computes exactly what the emulator does.
#include "vekto/internal.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace vekto {
namespace {

// Maps a size in bytes to a preamble type name: 4 gives vekto_uint32. The helpers below return C
// source text, not values, so their mistakes show up only when the generated C is compiled or run.
std::string U(int bytes) {
  return "vekto_uint" + std::to_string(8 * bytes);
}
std::string S(int bytes) {
  return "vekto_int" + std::to_string(8 * bytes);
}
std::string as_signed(const std::string &x, int bytes) {
  return "((" + S(bytes) + ") (" + x + "))";
}
std::string as_unsigned(const std::string &x, int bytes) {
  return "((" + U(bytes) + ") (" + x + "))";
}
// Sign-extends to 64 bits. The cast to the signed type of the operand's own size has to come
// first, because the variable is held unsigned: byte 0xff becomes -1 this way, but a direct cast
// to vekto_int64 would give 255.
std::string wide_s(const std::string &x, int bytes) {
  return "((vekto_int64) " + as_signed(x, bytes) + ")";
}
// Zero-extends to 64 bits. Unlike the casts above, x is pasted without parentheses, so it must be
// a single operand: with "a + b" the cast would bind to a alone.
std::string wide_u(const std::string &x) {
  return "((vekto_uint64) " + x + ")";
}
std::string max_u(int bytes) {
  return bytes == 8   ? "0xffffffffffffffffULL"
         : bytes == 4 ? "0xffffffffU"
         : bytes == 2 ? "0xffff"
                      : "0xff";
}
// Written as -max - 1 because C has no negative literals: the 8-byte minimum spelled directly
// would need 0x8000000000000000, which does not fit a signed long long.
std::string min_s(int bytes) {
  return bytes == 8   ? "(-0x7fffffffffffffffLL - 1)"
         : bytes == 4 ? "(-0x7fffffffL - 1)"
         : bytes == 2 ? "(-0x8000)"
                      : "(-0x80)";
}
std::string max_s(int bytes) {
  return bytes == 8   ? "0x7fffffffffffffffLL"
         : bytes == 4 ? "0x7fffffffL"
         : bytes == 2 ? "0x7fff"
                      : "0x7f";
}
// Views the bits of an unsigned variable as a float, or as a double for any size other than 4.
// to_bits is the inverse, and a float rule wraps its result in it before assigning.
std::string fl(const std::string &x, int bytes) {
  return (bytes == 4 ? "vekto_bits_to_f (" : "vekto_bits_to_d (") + x + ")";
}
std::string to_bits(const std::string &x, int bytes) {
  return (bytes == 4 ? "vekto_f_to_bits (" : "vekto_d_to_bits (") + x + ")";
}

// What a rule needs to write its statement. The strings are names of C variables such as var4, not
// values. d2 and b stay empty when the opcode has no second destination or source. Sizes are in
// bytes.
struct Operands {
  std::string d, d2, a, b;
  int ds, ss; // destination and first source sizes
};
using Rule = std::function<std::string(const Operands &)>;

// Builds the assignment that nearly all rules end in. The cast to the destination size drops the
// high bits, so a rule may compute in a wider type and still wrap: for bytes, 200 + 100 is 300,
// stored as 44.
std::string assign(const Operands &o, const std::string &value) {
  return o.d + " = " + as_unsigned(value, o.ds) + ";";
}

// Statement of one opcode, keyed by name.
const std::map<std::string, Rule> &rules() {
  // Built once, on the first call, and shared by later compilations. The rules outlive this
  // initializer, so they must capture loop variables by value; a reference capture would dangle.
  static const std::map<std::string, Rule> table = [] {
    std::map<std::string, Rule> r;
    const struct {
      char sfx;
      int n;
    } widths[] = {{'b', 1}, {'w', 2}, {'l', 4}, {'q', 8}};
    for (const auto &width : widths) {
      const char sfx = width.sfx;
      const int n = width.n;
      std::string w(1, sfx);
      r["copy" + w] = [=](const Operands &o) { return assign(o, o.a); };
      // Widening one operand makes the whole sum 64-bit unsigned, where overflow is defined to
      // wrap. The low bits are the same for signed and unsigned inputs, so one rule serves both.
      r["add" + w] = [=](const Operands &o) { return assign(o, wide_u(o.a) + " + " + o.b); };
      r["sub" + w] = [=](const Operands &o) { return assign(o, wide_u(o.a) + " - " + o.b); };
      r["and" + w] = [=](const Operands &o) { return assign(o, o.a + " & " + o.b); };
      r["or" + w] = [=](const Operands &o) { return assign(o, o.a + " | " + o.b); };
      r["xor" + w] = [=](const Operands &o) { return assign(o, o.a + " ^ " + o.b); };
      // The complemented operand is b, not a. Its inversion happens in 64 bits, so it is cut back
      // to n bytes before the and.
      r["andn" + w] = [=](const Operands &o) {
        return assign(o, o.a + " & " + as_unsigned("~" + wide_u(o.b), n));
      };
      // C leaves a shift by the operand's width or more undefined, so counts from 8 * n up are
      // handled apart and give 0. The count is an unsigned variable, so a negative one reads as
      // huge and also gives 0.
      r["shl" + w] = [=](const Operands &o) {
        return assign(o, "(" + o.b + " >= " + std::to_string(8 * n) + ") ? 0 : " + wide_u(o.a) +
                             " << " + o.b);
      };
      r["shru" + w] = [=](const Operands &o) {
        return assign(o,
                      "(" + o.b + " >= " + std::to_string(8 * n) + ") ? 0 : " + o.a + " >> " + o.b);
      };
      // A count of 8 * n or more leaves nothing but copies of the sign bit: -1 for a negative
      // value, 0 otherwise. Smaller counts shift the sign-extended value, so sign bits move in
      // from the left.
      r["shrs" + w] = [=](const Operands &o) {
        std::string sa = wide_s(o.a, n);
        return assign(o, "(" + o.b + " >= " + std::to_string(8 * n) + ") ? (" + sa +
                             " < 0 ? -1 : 0) : " + sa + " >> " + o.b);
      };
      // A comparison yields a mask of the element's size, all ones for true and 0 for false, so it
      // can be combined with the and, or and andn rules.
      r["cmpeq" + w] = [=](const Operands &o) {
        return assign(o, "(" + o.a + " == " + o.b + ") ? " + max_u(n) + " : 0");
      };
      r["cmpgts" + w] = [=](const Operands &o) {
        return assign(o, "(" + as_signed(o.a, n) + " > " + as_signed(o.b, n) + ") ? " + max_u(n) +
                             " : 0");
      };
      // The rules below need a type wider than the element to hold an exact sum or product, and 64
      // bits is the widest used here. The q forms therefore get no entry, and compile_c reports a
      // missing rule for such a name.
      if (n == 8)
        continue;
      // VEKTO_CLAMP repeats its first argument, so v must be free of side effects; the rules pass
      // plain arithmetic on variables. For bytes, 100 + 100 is 200 in 64 bits and is clamped to
      // 127.
      auto clamp_s = [=](const std::string &v) {
        return "VEKTO_CLAMP (" + v + ", " + min_s(n) + ", " + max_s(n) + ")";
      };
      r["addss" + w] = [=](const Operands &o) {
        return assign(o, clamp_s(wide_s(o.a, n) + " + " + wide_s(o.b, n)));
      };
      r["subss" + w] = [=](const Operands &o) {
        return assign(o, clamp_s(wide_s(o.a, n) + " - " + wide_s(o.b, n)));
      };
      r["addus" + w] = [=](const Operands &o) {
        std::string sum = wide_u(o.a) + " + " + o.b;
        return assign(o, "(" + sum + " > " + max_u(n) + ") ? " + max_u(n) + " : " + sum);
      };
      // Compares before subtracting, since the unsigned difference would wrap: 5 - 10 gives 0
      // instead of 251.
      r["subus" + w] = [=](const Operands &o) {
        return assign(o, "(" + o.a + " > " + o.b + ") ? " + o.a + " - " + o.b + " : 0");
      };
      // Keeps the low half of the product, which is the same for signed and unsigned operands. The
      // high half differs, so mulhs and mulhu are separate rules.
      r["mull" + w] = [=](const Operands &o) { return assign(o, wide_u(o.a) + " * " + o.b); };
      // The full product is formed in 64 bits and shifted down by the element's width. For bytes,
      // -128 * -128 is 16384, and 16384 >> 8 is 64.
      r["mulhs" + w] = [=](const Operands &o) {
        return assign(o, "(" + wide_s(o.a, n) + " * " + wide_s(o.b, n) + ") >> " +
                             std::to_string(8 * n));
      };
      r["mulhu" + w] = [=](const Operands &o) {
        return assign(o, "(" + wide_u(o.a) + " * " + o.b + ") >> " + std::to_string(8 * n));
      };
      r["mins" + w] = [=](const Operands &o) {
        return assign(o, "(" + as_signed(o.a, n) + " < " + as_signed(o.b, n) + ") ? " + o.a +
                             " : " + o.b);
      };
      r["maxs" + w] = [=](const Operands &o) {
        return assign(o, "(" + as_signed(o.a, n) + " > " + as_signed(o.b, n) + ") ? " + o.a +
                             " : " + o.b);
      };
      r["minu" + w] = [=](const Operands &o) {
        return assign(o, "(" + o.a + " < " + o.b + ") ? " + o.a + " : " + o.b);
      };
      r["maxu" + w] = [=](const Operands &o) {
        return assign(o, "(" + o.a + " > " + o.b + ") ? " + o.a + " : " + o.b);
      };
      // The + 1 makes halves round up, towards positive infinity: the average of -3 and 0 is (-3 +
      // 0 + 1) >> 1 = -1. The wide sum keeps the carry that an element-sized sum would lose.
      r["avgs" + w] = [=](const Operands &o) {
        return assign(o, "(" + wide_s(o.a, n) + " + " + wide_s(o.b, n) + " + 1) >> 1");
      };
      r["avgu" + w] = [=](const Operands &o) {
        return assign(o, "(" + wide_u(o.a) + " + " + o.b + " + 1) >> 1");
      };
      // Negates in unsigned 64-bit arithmetic, so the most negative value has no signed overflow.
      // It maps to itself: byte 0x80 stays 0x80.
      r["abs" + w] = [=](const Operands &o) {
        return assign(o,
                      "(" + as_signed(o.a, n) + " < 0) ? (vekto_uint64) 0 - " + o.a + " : " + o.a);
      };
      r["sign" + w] = [=](const Operands &o) {
        std::string sa = as_signed(o.a, n);
        return assign(o, "(" + sa + " > 0) - (" + sa + " < 0)");
      };
    }
    // splats, widening multiplies, converts, splits, merges, swaps
    auto splat = [&](const char *name, int copies, int bytes) {
      r[name] = [=](const Operands &o) {
        std::string v;
        for (int k = 0; k < copies; k++)
          v += (k ? " | (" : "(") + wide_u(o.a) + " << " + std::to_string(8 * bytes * k) + ")";
        return assign(o, v);
      };
    };
    splat("splatbw", 2, 1);
    splat("splatbl", 4, 1);
    splat("splatwl", 2, 2);
    splat("splatlq", 2, 4);
    // In these tables n is the size of the narrow side in bytes. The capture is spelled n = n
    // because C++17 does not let a lambda capture a structured binding directly.
    for (auto [name, n] : {std::pair{"mulsbw", 1}, {"mulswl", 2}, {"mulslq", 4}})
      r[name] = [n = n](const Operands &o) {
        return assign(o, wide_s(o.a, n) + " * " + wide_s(o.b, n));
      };
    for (auto name : {"mulubw", "muluwl", "mululq"})
      r[name] = [](const Operands &o) { return assign(o, wide_u(o.a) + " * " + o.b); };
    for (auto [name, n] : {std::pair{"convsbw", 1}, {"convswl", 2}, {"convslq", 4}})
      r[name] = [n = n](const Operands &o) { return assign(o, wide_s(o.a, n)); };
    // The assignment does all the work here. Since variables are unsigned, a wider destination is
    // filled with zeros and a narrower one keeps the low bits: convwb turns 0x1234 into 0x34.
    for (auto name : {"convubw", "convuwl", "convulq", "convwb", "convlw", "convql"})
      r[name] = [](const Operands &o) { return assign(o, o.a); };
    // Narrowing with saturation. The source is sign-extended from its own size, o.ss, while the
    // bounds come from the destination size n: as a byte, 300 becomes 127 and -300 becomes -128.
    for (auto [name, n] : {std::pair{"convssswb", 1}, {"convssslw", 2}, {"convsssql", 4}})
      r[name] = [n = n](const Operands &o) {
        return assign(o, "VEKTO_CLAMP (" + wide_s(o.a, o.ss) + ", " + min_s(n) + ", " + max_s(n) +
                             ")");
      };
    // Signed source, unsigned result: the lower bound is 0, so -5 becomes 0 and 300 becomes 255 in
    // a byte.
    for (auto [name, n] : {std::pair{"convsuswb", 1}, {"convsuslw", 2}})
      r[name] = [n = n](const Operands &o) {
        return assign(o, "VEKTO_CLAMP (" + wide_s(o.a, o.ss) + ", 0, " + max_u(n) + ")");
      };
    for (auto [name, n] : {std::pair{"convuuswb", 1}, {"convuuslw", 2}, {"convuusql", 4}})
      r[name] = [n = n](const Operands &o) {
        return assign(o, "(" + o.a + " > " + max_u(n) + ") ? " + max_u(n) + " : " + o.a);
      };
    // The one kind of rule that yields two statements, joined by a line feed that compile_c splits
    // on. d gets the low half and d2 the high half: splitwb on 0x1234 gives 0x34 and 0x12.
    for (auto name : {"splitwb", "splitlw", "splitql"})
      r[name] = [](const Operands &o) {
        return o.d + " = " + as_unsigned(o.a, o.ds) + ";\n" + o.d2 + " = " +
               as_unsigned(o.a + " >> " + std::to_string(8 * o.ds), o.ds) + ";";
      };
    // Undoes a split: a is the low half and b the high half. ds is the size of the whole, so half
    // of it in bits is 4 * ds: for mergebw ds is 2 and b moves up by 8.
    for (auto name : {"mergebw", "mergewl", "mergelq"})
      r[name] = [](const Operands &o) {
        return assign(o,
                      wide_u(o.a) + " | (" + wide_u(o.b) + " << " + std::to_string(4 * o.ds) + ")");
      };
    // The left shift leaves bits above the word, and the cast in assign removes them: 0x1234 gives
    // 0x12 | 0x123400, stored as 0x3412.
    r["swapw"] = [](const Operands &o) {
      return assign(o, "(" + o.a + " >> 8) | (" + o.a + " << 8)");
    };
    r["swapl"] = [](const Operands &o) {
      return assign(o, "(" + o.a + " >> 24) | ((" + o.a + " >> 8) & 0xff00U) | ((" + o.a +
                           " << 8) & 0xff0000U) | (" + o.a + " << 24)");
    };
    // Takes byte k from bit 8 * k and puts it at bit 56 - 8 * k, so byte 0 and byte 7 trade
    // places, then 1 and 6, and so on.
    r["swapq"] = [](const Operands &o) {
      std::string v;
      for (int k = 0; k < 8; k++)
        v += std::string(k ? " | " : "") + "(((" + o.a + " >> " + std::to_string(8 * k) +
             ") & 0xff) << " + std::to_string(56 - 8 * k) + ")";
      return assign(o, v);
    };
    // Swaps the two 16-bit halves and keeps the byte order inside each: 0x11223344 becomes
    // 0x33441122.
    r["swapwl"] = [](const Operands &o) {
      return assign(o, "(" + o.a + " >> 16) | (" + o.a + " << 16)");
    };
    r["swaplq"] = [](const Operands &o) {
      return assign(o, "(" + o.a + " >> 32) | (" + o.a + " << 32)");
    };
    // accumulators: d is the running sum
    r["accw"] = [](const Operands &o) { return assign(o, o.d + " + " + o.a); };
    r["accl"] = [](const Operands &o) { return assign(o, o.d + " + " + o.a); };
    // Adds the absolute difference of unsigned values by subtracting the smaller from the larger,
    // so no negative step occurs: 3 and 10 add 7.
    r["accsadubl"] = [](const Operands &o) {
      return assign(o, o.d + " + ((" + o.a + " > " + o.b + ") ? " + o.a + " - " + o.b + " : " +
                           o.b + " - " + o.a + ")");
    };
    // floats
    for (auto [sfx, n] : {std::pair{'f', 4}, {'d', 8}}) {
      std::string w(1, sfx);
      for (auto [op, sym] : {std::pair{"add", "+"}, {"sub", "-"}, {"mul", "*"}, {"div", "/"}})
        r[op + w] = [n = n, sym = sym](const Operands &o) {
          return assign(o, to_bits(fl(o.a, n) + " " + sym + " " + fl(o.b, n), n));
        };
      r["sqrt" + w] = [n = n](const Operands &o) {
        return assign(o, to_bits((n == 4 ? "sqrtf (" : "sqrt (") + fl(o.a, n) + ")", n));
      };
      // Picks one operand's original bits, so nothing is recomputed. If either input is a NaN the
      // comparison is false and the result is b, which makes the operand order matter; the max
      // rule behaves alike.
      r["min" + w] = [n = n](const Operands &o) {
        return assign(o, "(" + fl(o.a, n) + " < " + fl(o.b, n) + ") ? " + o.a + " : " + o.b);
      };
      r["max" + w] = [n = n](const Operands &o) {
        return assign(o, "(" + fl(o.a, n) + " > " + fl(o.b, n) + ") ? " + o.a + " : " + o.b);
      };
      // With a NaN on either side all three comparisons are false and give a 0 mask.
      for (auto [op, sym] : {std::pair{"cmpeq", "=="}, {"cmplt", "<"}, {"cmple", "<="}})
        r[op + w] = [n = n, sym = sym](const Operands &o) {
          return assign(o, "(" + fl(o.a, n) + " " + sym + " " + fl(o.b, n) + ") ? " + max_u(n) +
                               " : 0");
        };
    }
    // The helper takes a double, and each float converts to double exactly, so one helper serves
    // both source sizes.
    r["convfl"] = [](const Operands &o) { return assign(o, "vekto_fp_to_l (" + fl(o.a, 4) + ")"); };
    r["convdl"] = [](const Operands &o) { return assign(o, "vekto_fp_to_l (" + fl(o.a, 8) + ")"); };
    // The variable must be seen as signed before it is converted: 0xffffffff has to become -1.0,
    // not 4294967295.0.
    r["convlf"] = [](const Operands &o) {
      return assign(o, to_bits("(float) " + as_signed(o.a, 4), 4));
    };
    r["convld"] = [](const Operands &o) {
      return assign(o, to_bits("(double) " + as_signed(o.a, 4), 8));
    };
    r["convfd"] = [](const Operands &o) { return assign(o, to_bits("(double) " + fl(o.a, 4), 8)); };
    r["convdf"] = [](const Operands &o) { return assign(o, to_bits("(float) " + fl(o.a, 8), 4)); };
    return r;
  }();
  return table;
}

// Helpers the rules' text calls. It uses the vekto_ integer types, so the text of
// vekto_target_c_get_typedefs must come before it. The bit conversions go through memcpy because a
// pointer cast would break C's aliasing rules. vekto_fp_to_l truncates towards zero, and its range
// test is false for a NaN too, so NaN and out-of-range inputs give the minimum vekto_int32 instead
// of an undefined cast.
const char *c_preamble() {
  return "#ifndef VEKTO_C_PREAMBLE\n"
         "#define VEKTO_C_PREAMBLE\n"
         "#include <math.h>\n"
         "#include <string.h>\n"
         "#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L\n"
         "#define VEKTO_INLINE inline\n"
         "#elif defined(__GNUC__)\n"
         "#define VEKTO_INLINE __inline__\n"
         "#else\n"
         "#define VEKTO_INLINE\n"
         "#endif\n"
         "#define VEKTO_CLAMP(x,a,b) ((x)<(a) ? (a) : ((x)>(b) ? (b) : (x)))\n"
         "static VEKTO_INLINE float vekto_bits_to_f (vekto_uint32 b) { float f; memcpy (&f, &b, "
         "4); "
         "return f; }\n"
         "static VEKTO_INLINE vekto_uint32 vekto_f_to_bits (float f) { vekto_uint32 b; memcpy (&b, "
         "&f, 4); return b; }\n"
         "static VEKTO_INLINE double vekto_bits_to_d (vekto_uint64 b) { double f; memcpy (&f, &b, "
         "8); "
         "return f; }\n"
         "static VEKTO_INLINE vekto_uint64 vekto_d_to_bits (double f) { vekto_uint64 b; memcpy "
         "(&b, "
         "&f, 8); return b; }\n"
         "static VEKTO_INLINE vekto_int32 vekto_fp_to_l (double f) { return (f >= -2147483648.0 && "
         "f "
         "< 2147483648.0) ? (vekto_int32) f : (-0x7fffffffL - 1); }\n"
         "#endif\n";
}

// The C type for an array or accumulator argument. A standard name loses its "_t" and gains the
// prefix, so int16_t becomes vekto_int16 and matches the typedefs. Another name passes through
// unchanged, and without a name the unsigned type of the variable's size is used.
std::string typed(const VektoVariable &v) {
  static const char *const std_names[] = {"int8_t",  "int16_t",  "int32_t",  "int64_t",
                                          "uint8_t", "uint16_t", "uint32_t", "uint64_t"};
  if (!v.type_name)
    return U(v.size);
  for (const char *name : std_names)
    if (std::string(v.type_name) == name)
      return "vekto_" + std::string(name).substr(0, std::string(name).size() - 2);
  return v.type_name;
}

// The head of the plain function (d1, s1, p1, n, m...), as generated code declares it.
std::string prototype(const VektoProgram *p) {
  std::string args;
  auto add = [&](const std::string &a) { args += (args.empty() ? "" : ", ") + a; };
  for (int i = VEKTO_VAR_D1; i <= VEKTO_VAR_D4; i++)
    if (p->vars[i].size) {
      add(typed(p->vars[i]) + " * VEKTO_RESTRICT " + slot_name(i));
      if (p->is_2d)
        add("int " + slot_name(i) + "_stride");
    }
  for (int i = VEKTO_VAR_A1; i <= VEKTO_VAR_A4; i++)
    if (p->vars[i].size)
      add(typed(p->vars[i]) + " * VEKTO_RESTRICT " + slot_name(i));
  for (int i = VEKTO_VAR_S1; i <= VEKTO_VAR_S8; i++)
    if (p->vars[i].size) {
      add("const " + typed(p->vars[i]) + " * VEKTO_RESTRICT " + slot_name(i));
      if (p->is_2d)
        add("int " + slot_name(i) + "_stride");
    }
  // Indexed by param_type, so the order must follow the values of the VEKTO_PARAM_TYPE constants;
  // the mask keeps the index inside the table.
  static const char *const ptypes[] = {"int", "float", "vekto_int64", "double"};
  for (int i = VEKTO_VAR_P1; i <= VEKTO_VAR_P8; i++)
    if (p->vars[i].size)
      add(std::string(ptypes[p->vars[i].param_type & 3]) + " " + slot_name(i));
  // A constant count is written into the loop bound by compile_c, so it is no argument. Both
  // functions must test the same fields, or the body would use an n or m that is not declared.
  if (!p->constant_n)
    add("int n");
  if (p->is_2d && !p->constant_m)
    add("int m");
  return std::string(p->name ? p->name : "kernel") + " (" + args + ")";
}

// Writes the kernel as text in this order: head, declarations, row loop for 2D, array pointers,
// element loop with loads, operations and stores, then accumulator results. With noexec, inputs
// are the named arguments of prototype; otherwise they come from the executor ex. With bare, the
// head and closing brace are left out, so the surrounding code must supply those names.
void compile_c(CompileJob &job) {
  const VektoProgram *p = job.program;
  bool noexec = job.flags & VEKTO_TARGET_C_NOEXEC;
  bool bare = job.flags & VEKTO_TARGET_C_BARE;
  std::string out;
  auto line = [&](int indent, const std::string &text) {
    out += (text.empty() ? "" : std::string(2 * indent, ' ') + text) + "\n";
  };
  auto var = [](int slot) { return "var" + std::to_string(slot); };
  auto ptr = [](int slot) { return "ptr" + std::to_string(slot); };

  bool read[VEKTO_N_VARIABLES], written[VEKTO_N_VARIABLES];
  slot_uses(p, read, written);
  auto used = [&](int slot) { return read[slot] || written[slot]; };
  int indent = 1;
  if (!bare) {
    if (noexec)
      out += "void\n" + prototype(p) + "\n{\n";
    else
      out += "void\n" + std::string(p->name ? p->name : "kernel") +
             " (VektoExecutor * VEKTO_RESTRICT ex)\n{\n";
  }
  line(indent, "int i;");
  if (p->is_2d)
    line(indent, "int j;");
  for (int s = VEKTO_VAR_D1; s <= VEKTO_VAR_S8; s++)
    if (used(s))
      line(indent,
           std::string(s < VEKTO_VAR_S1 ? "" : "const ") + "unsigned char * " + ptr(s) + ";");
  // Accumulators are declared even when no instruction touches them, because the code after the
  // loops writes out each one that has a size.
  for (int s = 0; s < VEKTO_N_VARIABLES; s++) {
    const VektoVariable &v = p->vars[s];
    if (!used(s) && v.vartype != VEKTO_VAR_TYPE_ACCUMULATOR)
      continue;
    if (!v.size)
      continue;
    std::string decl = U(v.size) + " " + var(s);
    if (v.vartype == VEKTO_VAR_TYPE_CONST) {
      char buf[40];
      std::snprintf(buf, sizeof buf, " = 0x%llxULL", static_cast<unsigned long long>(v.value));
      decl += buf;
    } else if (v.vartype == VEKTO_VAR_TYPE_ACCUMULATOR) {
      decl += " = 0";
    } else if (v.vartype == VEKTO_VAR_TYPE_PARAM) {
      // Executor parameters are read by slot number. A 64-bit value takes two entries: the low
      // half in the P slot and the high half in the T slot of the same rank, so P1 pairs with T1.
      std::string name = slot_name(s);
      std::string param = noexec ? name : "ex->params[" + std::to_string(s) + "]";
      std::string hi = "ex->params[" + std::to_string(VEKTO_VAR_T1 + s - VEKTO_VAR_P1) + "]";
      switch (v.param_type) {
      case VEKTO_PARAM_TYPE_FLOAT:
        // A plain argument is a real float and needs its bits taken. The executor entry already
        // holds those bits as an integer, so a conversion there would change the value.
        decl += noexec ? " = vekto_f_to_bits (" + name + ")" : " = (vekto_uint32) " + param;
        break;
      case VEKTO_PARAM_TYPE_INT64:
      case VEKTO_PARAM_TYPE_DOUBLE:
        if (noexec)
          decl += v.param_type == VEKTO_PARAM_TYPE_DOUBLE ? " = vekto_d_to_bits (" + name + ")"
                                                          : " = (vekto_uint64) " + name;
        else
          decl += " = (vekto_uint64) (vekto_uint32) " + param +
                  " | ((vekto_uint64) (vekto_uint32) " + hi + " << 32)";
        break;
      default:
        // Going through vekto_int64 keeps the sign when the variable is wider than the argument:
        // -1 fills all 8 bytes of an 8-byte variable.
        decl += " = (" + U(v.size) + ") (vekto_int64) " + param;
      }
    }
    line(indent, decl + ";");
  }
  // A constant_n of 0 means the count is not fixed and is read at run time.
  std::string n = p->constant_n ? std::to_string(p->constant_n) : noexec ? "n" : "ex->n";
  if (p->is_2d) {
    std::string m = p->constant_m ? std::to_string(p->constant_m)
                    : noexec      ? "m"
                                  : "VEKTO_EXECUTOR_M (ex)";
    line(indent, "");
    line(indent, "for (j = 0; j < " + m + "; j++) {");
    indent++;
  } else {
    line(indent, "");
  }
  // Runs inside the row loop for 2D programs, so each row's pointer is worked out afresh from the
  // base. The base is cast to unsigned char * first, so strides count bytes, not elements. In
  // executor form the stride sits in params under the array's own slot number.
  for (int s = VEKTO_VAR_D1; s <= VEKTO_VAR_S8; s++) {
    if (!used(s))
      continue;
    std::string cq = s < VEKTO_VAR_S1 ? "" : "const ";
    std::string base = noexec ? "(" + cq + "unsigned char *) " + slot_name(s)
                              : "(" + cq + "unsigned char *) ex->arrays[" + std::to_string(s) + "]";
    if (p->is_2d)
      base += " + (" +
              (noexec ? slot_name(s) + "_stride" : "ex->params[" + std::to_string(s) + "]") +
              ") * j";
    line(indent, ptr(s) + " = " + base + ";");
  }
  line(indent, "for (i = 0; i < " + n + "; i++) {");
  indent++;
  // Loads use memcpy, so arrays need no alignment and may be of any type. They all come before the
  // operations and the stores come after them, so within one element no operation sees a partly
  // written result.
  for (int s = VEKTO_VAR_D1; s <= VEKTO_VAR_S8; s++)
    if (read[s])
      line(indent, "memcpy (&" + var(s) + ", " + ptr(s) + " + " + std::to_string(p->vars[s].size) +
                       " * i, " + std::to_string(p->vars[s].size) + ");");
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    const VektoOpcode *op = insn.opcode;
    auto rule = rules().find(op->name);
    // On failure the function returns before job.text is set, so the half-written text is dropped.
    if (rule == rules().end()) {
      job.fail(VEKTO_COMPILE_RESULT_MISSING_RULE, "no C rule for opcode " + std::string(op->name));
      return;
    }
    Operands o;
    o.d = var(insn.dest_args[0]);
    if (op->dest_size[1])
      o.d2 = var(insn.dest_args[1]);
    o.a = var(insn.src_args[0]);
    if (op->src_size[1])
      o.b = var(insn.src_args[1]);
    o.ds = op->dest_size[0];
    o.ss = op->src_size[0];
    line(indent, "/* " + std::to_string(k) + ": " + op->name + " */");
    std::string stmt = rule->second(o);
    // Cuts the rule's text at line feeds so that each statement gets the indentation of the loop
    // body.
    size_t start = 0;
    while (start < stmt.size()) {
      size_t end = stmt.find('\n', start);
      if (end == std::string::npos)
        end = stmt.size();
      line(indent, stmt.substr(start, end - start));
      start = end + 1;
    }
  }
  // A temporary nothing reads would make -Wall say it is set but not used.
  for (int s = VEKTO_VAR_T1; s <= VEKTO_VAR_T16; s++)
    if (written[s] && !read[s])
      line(indent, "(void) " + var(s) + ";");
  for (int s = VEKTO_VAR_D1; s <= VEKTO_VAR_D4; s++)
    if (written[s])
      line(indent, "memcpy ((unsigned char *) " + ptr(s) + " + " + std::to_string(p->vars[s].size) +
                       " * i, &" + var(s) + ", " + std::to_string(p->vars[s].size) + ");");
  indent--;
  line(indent, "}");
  if (p->is_2d) {
    indent--;
    line(indent, "}");
  }
  // Placed after both loops, so a 2D program returns one total over all rows. Executor results are
  // numbered from 0 and stored as int: a 2-byte sum of 0xffff arrives as 65535, not -1.
  for (int s = VEKTO_VAR_A1; s <= VEKTO_VAR_A4; s++) {
    if (!p->vars[s].size)
      continue;
    if (noexec)
      line(indent, "*" + slot_name(s) + " = " + var(s) + ";");
    else
      line(indent,
           "ex->accumulators[" + std::to_string(s - VEKTO_VAR_A1) + "] = (int) " + var(s) + ";");
  }
  if (!bare)
    out += "}\n";
  // The text ends without a line feed: callers print it with one.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  job.text = out;
}

unsigned int c_default_flags() {
  return 0;
}

const char *c_flag_name(int bit) {
  // The position in the table is the bit number, so the order must follow the flag bits. A bit
  // outside the table gives null.
  static const char *const names[] = {"c99", "bare", "noexec", "opcode"};
  return bit >= 0 && bit < 4 ? names[bit] : nullptr;
}

// Filled by position, so the order must match the fields of VektoTarget. It has static storage, so
// the pointer from c_target stays valid and must not be freed.
const VektoTarget c = {"c", false, c_default_flags, c_flag_name, c_preamble, compile_c};

} // namespace

const VektoTarget *c_target() {
  return &c;
}

} // namespace vekto

// Definitions that generated code needs before c_preamble and any kernel. Each block has its own
// guard, so the text may appear more than once in a source, and a macro defined earlier is kept.
// restrict is a keyword in C from C99 on but not in C++, hence the compiler-specific spelling and
// the empty fallback. The result is a string literal that the caller must not free.
extern "C" const char *vekto_target_c_get_typedefs(void) {
  return "#ifndef VEKTO_TYPES_DEFINED\n"
         "#define VEKTO_TYPES_DEFINED\n"
         "#include <stdint.h>\n"
         "typedef int8_t vekto_int8;\n"
         "typedef int16_t vekto_int16;\n"
         "typedef int32_t vekto_int32;\n"
         "typedef int64_t vekto_int64;\n"
         "typedef uint8_t vekto_uint8;\n"
         "typedef uint16_t vekto_uint16;\n"
         "typedef uint32_t vekto_uint32;\n"
         "typedef uint64_t vekto_uint64;\n"
         "typedef union { vekto_int16 i; vekto_int8 x2[2]; } vekto_union16;\n"
         "typedef union { vekto_int32 i; float f; vekto_int16 x2[2]; vekto_int8 x4[4]; } "
         "vekto_union32;\n"
         "typedef union { vekto_int64 i; double f; vekto_int32 x2[2]; float x2f[2]; vekto_int16 "
         "x4[4]; } vekto_union64;\n"
         "#endif\n"
         "#ifndef VEKTO_RESTRICT\n"
         "#if defined(__cplusplus)\n"
         "#if defined(__GNUC__)\n"
         "#define VEKTO_RESTRICT __restrict__\n"
         "#else\n"
         "#define VEKTO_RESTRICT\n"
         "#endif\n"
         "#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L\n"
         "#define VEKTO_RESTRICT restrict\n"
         "#elif defined(__GNUC__)\n"
         "#define VEKTO_RESTRICT __restrict__\n"
         "#else\n"
         "#define VEKTO_RESTRICT\n"
         "#endif\n"
         "#endif\n"
         "#ifndef VEKTO_INTERNAL\n"
         "#if defined(__GNUC__) && (defined(__ELF__) || defined(__APPLE__))\n"
         "#define VEKTO_INTERNAL __attribute__((visibility(\"hidden\")))\n"
         "#else\n"
         "#define VEKTO_INTERNAL\n"
         "#endif\n"
         "#endif\n"
         "#ifndef TRUE\n"
         "#define TRUE 1\n"
         "#endif\n"
         "#ifndef FALSE\n"
         "#define FALSE 0\n"
         "#endif\n";
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-kernel generators of vektoc: declarations, the plain-C and Vekto-backed
// implementations, program construction, the init function, test blocks and assembly.
#include "vekto-tools/vektoc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Writes the C source that vektoc generates for each kernel, appending it to a VektocOutput piece
// by piece; only machine code goes to its list of binaries instead. The exported functions each
// write one kind of output and share the helpers in the unnamed namespace, which walk a program's
// variable slots in fixed ranges. Settings pick among the variants, and the compatibility level
// decides which calls the generated text may use. A feature above that level ends generation with
// a CompatFailure exception, while a failed compile is reported on stderr and recorded in
// `s.error`.
const char *const varnames[VEKTO_N_VARIABLES] = {
    "d1", "d2", "d3", "d4", "s1", "s2",  "s3",  "s4",  "s5",  "s6",  "s7",  "s8",
    "a1", "a2", "a3", "a4", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",  "c8",
    "p1", "p2", "p3", "p4", "p5", "p6",  "p7",  "p8",  "t1",  "t2",  "t3",  "t4",
    "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12", "t13", "t14", "t15", "t16"};

// Slot 47 has no constant of its own in the header generated code includes: its number is used.
const char *const enumnames[VEKTO_N_VARIABLES] = {
    "VEKTO_VAR_D1",  "VEKTO_VAR_D2",  "VEKTO_VAR_D3",  "VEKTO_VAR_D4",
    "VEKTO_VAR_S1",  "VEKTO_VAR_S2",  "VEKTO_VAR_S3",  "VEKTO_VAR_S4",
    "VEKTO_VAR_S5",  "VEKTO_VAR_S6",  "VEKTO_VAR_S7",  "VEKTO_VAR_S8",
    "VEKTO_VAR_A1",  "VEKTO_VAR_A2",  "VEKTO_VAR_A3",  "VEKTO_VAR_A4",
    "VEKTO_VAR_C1",  "VEKTO_VAR_C2",  "VEKTO_VAR_C3",  "VEKTO_VAR_C4",
    "VEKTO_VAR_C5",  "VEKTO_VAR_C6",  "VEKTO_VAR_C7",  "VEKTO_VAR_C8",
    "VEKTO_VAR_P1",  "VEKTO_VAR_P2",  "VEKTO_VAR_P3",  "VEKTO_VAR_P4",
    "VEKTO_VAR_P5",  "VEKTO_VAR_P6",  "VEKTO_VAR_P7",  "VEKTO_VAR_P8",
    "VEKTO_VAR_T1",  "VEKTO_VAR_T2",  "VEKTO_VAR_T3",  "VEKTO_VAR_T4",
    "VEKTO_VAR_T5",  "VEKTO_VAR_T6",  "VEKTO_VAR_T7",  "VEKTO_VAR_T8",
    "VEKTO_VAR_T9",  "VEKTO_VAR_T10", "VEKTO_VAR_T11", "VEKTO_VAR_T12",
    "VEKTO_VAR_T13", "VEKTO_VAR_T14", "VEKTO_VAR_T15", "47"};

void VektocOutput::putf(const char *format, ...) {
  // Most lines fit the stack buffer; a longer one is formatted again straight into the text.
  char line[512];
  // The first vsnprintf uses up `args`, so the second pass needs its own copy, taken before that
  // call.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0)
    abort(); // a bad format: a fault of this program
  // vsnprintf returns the length without the terminator, so 511 characters still fit in `line` and
  // 512 do not.
  if (static_cast<size_t>(n) < sizeof line) {
    text.append(line, n);
  } else {
    size_t at = text.size();
    // Room for the terminator is added and then trimmed off again. A 600-character line grows the
    // text by 601 bytes, is written with its terminator, and the text is cut back to 600 more than
    // before.
    text.resize(at + n + 1);
    vsnprintf(&text[at], n + 1, format, again);
    text.resize(at + n);
  }
  va_end(again);
}

namespace {

// Each range is half-open, so loops run while the slot is below `end_`. The ranges follow the
// order of `varnames` and `enumnames`, which are indexed by the same slot numbers: d1 is entry 0,
// s1 entry 4, a1 entry 12, c1 entry 16, p1 entry 24 and t1 entry 32.
constexpr int first_dest = VEKTO_VAR_D1, end_dest = VEKTO_VAR_D4 + 1;
constexpr int first_src = VEKTO_VAR_S1, end_src = VEKTO_VAR_S8 + 1;
constexpr int first_accum = VEKTO_VAR_A1, end_accum = VEKTO_VAR_A4 + 1;
constexpr int first_const = VEKTO_VAR_C1, end_const = VEKTO_VAR_C8 + 1;
constexpr int first_param = VEKTO_VAR_P1, end_param = VEKTO_VAR_P8 + 1;
constexpr int first_temp = VEKTO_VAR_T1, end_temp = VEKTO_VAR_T16 + 1;

// Feature levels (compat = major * 1000000 + minor * 10000 + micro * 100 + nano).
constexpr int compat_float_param = 40501;        // at least
// By the formula above, 40701 is 0.4.7.1. Constants marked "at least" are compared with >= and
// those marked "above" with >, so the two kinds cannot be swapped without moving the level at
// which a feature starts.
constexpr int compat_wide_param = 40701;         // at least: int64 and double parameters
constexpr int compat_append_2 = 40600;           // above
constexpr int compat_wide_constant = 40801;      // at least
constexpr int compat_n_limits = 41401;           // at least: n multiple/min/max, alignment
constexpr int compat_static_bytecode = 41600;    // above
constexpr int compat_restrict_benchmark = 40700; // above

// A size of zero marks a slot the kernel does not declare; the slot loops skip such slots.
bool used(const VektoProgram *p, int slot) {
  return p->vars[slot].size != 0;
}

// In test mode a backup function named in the source is ignored, so the generated `_backup_`
// function carries compiled C and the test needs no outside symbol for it.
bool has_backup(const VektocSettings &s, const VektoProgram *p) {
  return p->backup_name && s.mode != MODE_TEST;
}

// Throws rather than setting `s.error`, so generation of the kernel stops at once. Text already
// appended to the output stays there, and a caller that catches the exception has to expect a
// partial kernel.
void require(bool allowed, const VektoProgram *p) {
  if (!allowed)
    throw CompatFailure{p->name ? p->name : ""};
}

// Plain int parameters pass at every level. An unknown type passes too, because the callers reject
// it themselves through bad_param_type.
void check_param_gate(const VektocSettings &s, const VektoProgram *p, int slot) {
  int type = p->vars[slot].param_type;
  if (type == VEKTO_PARAM_TYPE_FLOAT)
    require(s.compat >= compat_float_param, p);
  else if (type == VEKTO_PARAM_TYPE_INT64 || type == VEKTO_PARAM_TYPE_DOUBLE)
    require(s.compat >= compat_wide_param, p);
}

// Being noreturn, it lets the switches end in a default case without producing a value or a
// fallback text.
[[noreturn]] void bad_param_type(const char *func) {
  vekto_debug_print(1, __FILE__, func, __LINE__, "assertion failed: 0");
  abort();
}

// The C type a variable is declared with in generated code.
std::string vektoify_typename(const VektoVariable &var) {
  static const char *const names[][2] = {
      {"int8_t", "vekto_int8"},     {"int16_t", "vekto_int16"},  {"int32_t", "vekto_int32"},
      {"int64_t", "vekto_int64"},   {"uint8_t", "vekto_uint8"},  {"uint16_t", "vekto_uint16"},
      {"uint32_t", "vekto_uint32"}, {"uint64_t", "vekto_uint64"}};
  // Without a declared type the name comes from the size alone: a 2-byte variable becomes
  // vekto_uint16. A declared type outside the table, such as a struct or typedef name, is passed
  // through as written.
  if (!var.type_name)
    return "vekto_uint" + std::to_string(var.size * 8);
  for (const auto &n : names)
    if (strcmp(var.type_name, n[0]) == 0)
      return n[1];
  return var.type_name;
}

// The argument order is destinations, accumulators, sources, parameters, n, m, and the backup
// calls below must keep the same order. A 2D kernel with d1, s1 and an int p1 gets d1, d1_stride,
// s1, s1_stride, p1, n, m. With `backup` set only the function name changes, so `backup_name` must
// not be null then.
void output_prototype(VektocOutput &out, const VektocSettings &s, VektoProgram *p, bool backup) {
  out.putf("%s (", backup ? p->backup_name : p->name);
  bool need_comma = false;
  // Writes a separator before every item but the first, so it does not matter which groups of
  // arguments are empty.
  auto sep = [&] {
    if (need_comma)
      out.put(", ");
    need_comma = true;
  };
  for (int i = first_dest; i < end_dest; i++) {
    if (!used(p, i))
      continue;
    sep();
    out.putf("%s * VEKTO_RESTRICT %s", vektoify_typename(p->vars[i]).c_str(), varnames[i]);
    if (p->is_2d)
      out.putf(", int %s_stride", varnames[i]);
  }
  for (int i = first_accum; i < end_accum; i++) {
    if (!used(p, i))
      continue;
    sep();
    out.putf("%s * VEKTO_RESTRICT %s", vektoify_typename(p->vars[i]).c_str(), varnames[i]);
  }
  for (int i = first_src; i < end_src; i++) {
    if (!used(p, i))
      continue;
    sep();
    out.putf("const %s * VEKTO_RESTRICT %s", vektoify_typename(p->vars[i]).c_str(), varnames[i]);
    if (p->is_2d)
      out.putf(", int %s_stride", varnames[i]);
  }
  for (int i = first_param; i < end_param; i++) {
    if (!used(p, i))
      continue;
    check_param_gate(s, p, i);
    sep();
    switch (p->vars[i].param_type) {
    case VEKTO_PARAM_TYPE_INT:
      out.putf("int %s", varnames[i]);
      break;
    case VEKTO_PARAM_TYPE_FLOAT:
      out.putf("float %s", varnames[i]);
      break;
    case VEKTO_PARAM_TYPE_INT64:
      out.putf("vekto_int64 %s", varnames[i]);
      break;
    case VEKTO_PARAM_TYPE_DOUBLE:
      out.putf("double %s", varnames[i]);
      break;
    default:
      bad_param_type(__func__);
    }
  }
  // Zero means that n is not constant. A constant n or m disappears from the signature, and the
  // generated body uses the number instead.
  if (!p->constant_n) {
    sep();
    out.put("int n");
  }
  if (p->is_2d && !p->constant_m) {
    sep();
    out.put("int m");
  }
  out.put(")");
}

// Compiles for target "c" with `flags` and writes the text, or reports `failure`.
void output_c_body(VektocOutput &out, VektocSettings &s, VektoProgram *p, unsigned flags,
                   const char *failure) {
  // `failure` is a printf format with exactly one %s, filled with the kernel's name. On failure no
  // body text is written, but the caller still closes the function, and `s.error` is what tells
  // that the output is not usable.
  int result = vekto_program_compile_full(p, vekto_target_get_by_name("c"), flags);
  if (!VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result)) {
    fprintf(stderr, failure, p->name);
    s.error = true;
    return;
  }
  out.putf("%s\n", vekto_program_get_asm_code(p));
}

// The calls of a backup function named in the source pass what its prototype (the kernel's own)
// takes: arrays and strides, accumulators, parameters, then n and m unless they are constant.
// `args` holds the items written so far, each with its separator; the tail joins them.
void finish_backup_call(VektocOutput &out, std::string args, const std::vector<std::string> &tail) {
  // With a tail, the separator that ends `args` joins the two parts: "d1, s1, " and {n, m} give
  // "d1, s1, n, m". Without one that separator would dangle before the closing bracket, so it is
  // stripped and "d1, s1, " becomes "d1, s1".
  if (tail.empty()) {
    while (!args.empty() && (args.back() == ' ' || args.back() == ','))
      args.pop_back();
  }
  out.put(args);
  for (size_t i = 0; i < tail.size(); i++) {
    if (i)
      out.put(", ");
    out.put(tail[i]);
  }
  out.put(");\n");
}

// How one form of backup call writes its array arguments: each format takes the slot's name in
// `names` (the accumulator's always its variable name).
struct BackupArrayForms {
  const char *const *names;
  const char *array, *dest_stride, *src_stride, *accumulator;
};

// The destinations, accumulators and sources of a backup call, in the prototype's order.
void backup_call_arrays(VektocOutput &args, const VektoProgram *p, const BackupArrayForms &f) {
  for (int i = first_dest; i < end_dest; i++) {
    if (!used(p, i))
      continue;
    args.putf(f.array, f.names[i]);
    if (p->is_2d)
      args.putf(f.dest_stride, f.names[i]);
  }
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      args.putf(f.accumulator, varnames[i]);
  for (int i = first_src; i < end_src; i++) {
    if (!used(p, i))
      continue;
    args.putf(f.array, f.names[i]);
    if (p->is_2d)
      args.putf(f.src_stride, f.names[i]);
  }
}

// The plain function calls the backup function named in the source.
void output_backup_call(VektocOutput &out, VektoProgram *p) {
  out.putf("  %s (", p->backup_name);
  VektocOutput args;
  // The arguments are the enclosing function's own names, so a 2D kernel with d1 and s1 yields
  // "d1, d1_stride, s1, s1_stride, ". They are gathered apart from `out` because the last
  // separator may have to be removed.
  backup_call_arrays(args, p, {varnames, "%s, ", "%s_stride, ", "%s_stride, ", "%s, "});
  for (int i = first_param; i < end_param; i++)
    if (used(p, i))
      args.putf("%s, ", varnames[i]);
  std::vector<std::string> tail;
  if (!p->constant_n)
    tail.push_back("n");
  if (p->is_2d && !p->constant_m)
    tail.push_back("m");
  finish_backup_call(out, args.text, tail);
}

// The executor form of the call: arguments come out of the executor's slots; accumulators are
// summed into locals and stored where the executor keeps them.
void output_executor_backup_call(VektocOutput &out, VektoProgram *p) {
  // The backup function takes accumulators by pointer, so each one needs a local to point at. The
  // locals must be declared before the call is written, and the loop after the call copies them
  // into the executor.
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      out.putf("  %s %s = 0;\n", vektoify_typename(p->vars[i]).c_str(), varnames[i]);
  out.putf("  %s (", p->backup_name);
  VektocOutput args;
  // An array and its stride share one slot number: the pointer sits in ex->arrays and the stride
  // in ex->params under the same constant. output_code_execute fills them in that way.
  backup_call_arrays(
      args, p, {enumnames, "ex->arrays[%s], ", "ex->params[%s], ", "  ex->params[%s], ", "&%s, "});
  for (int i = first_param; i < end_param; i++) {
    if (!used(p, i))
      continue;
    // A 64-bit parameter takes two words: the low one in its own slot and the high one in the
    // temporary slot with the same offset. For p3 the high word is under VEKTO_VAR_T3.
    // output_set_param splits the value by the same rule, so the two must change together.
    const char *upper = enumnames[first_temp + i - first_param];
    switch (p->vars[i].param_type) {
    case VEKTO_PARAM_TYPE_INT:
      args.putf("ex->params[%s],", enumnames[i]);
      break;
    case VEKTO_PARAM_TYPE_FLOAT:
      args.putf("((vekto_union32 * )&ex->params[%s])->f, ", enumnames[i]);
      break;
    case VEKTO_PARAM_TYPE_INT64:
      args.putf("(ex->params[%s] & 0xffffffff) | ((vekto_uint64)(ex->params[%s]) << 32), ",
                enumnames[i], upper);
      break;
    case VEKTO_PARAM_TYPE_DOUBLE:
      // The double's bits, joined again from the two words the executor holds them in.
      args.putf("((vekto_union64){ .i = (ex->params[%s] & 0xffffffff) | "
                "((vekto_uint64)(ex->params[%s]) << 32) }).f, ",
                enumnames[i], upper);
      break;
    default:
      bad_param_type(__func__);
    }
  }
  std::vector<std::string> tail;
  if (!p->constant_n)
    tail.push_back("ex->n");
  if (p->is_2d && !p->constant_m)
    tail.push_back("VEKTO_EXECUTOR_M(ex)");
  finish_backup_call(out, args.text, tail);
  // The accumulator array is counted from zero, not by slot number, so a1 goes to index 0 and a4
  // to index 3.
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      out.putf("  ex->accumulators[%d] = %s;\n", i - first_accum, varnames[i]);
}

// This variant is what is built when DISABLE_VEKTO is defined. It has the kernel's public
// signature and no executor, so a named backup is called with the plain arguments and compiled C
// is requested with one flag more than in output_code_backup.
void output_code_no_vekto(VektocOutput &out, VektocSettings &s, VektoProgram *p) {
  out.put("void\n");
  output_prototype(out, s, p, false);
  out.put("{\n"); // the plain function's brace follows its head directly
  if (has_backup(s, p))
    output_backup_call(out, p);
  else
    output_c_body(out, s, p, VEKTO_TARGET_C_BARE | VEKTO_TARGET_C_NOEXEC,
                  "Failed to compile no vekto for '%s'\n");
  out.put("}\n");
  out.put("\n");
}

void output_bytecode_block(VektocOutput &out, const VektocSettings &s, VektoProgram *p,
                           bool is_inline) {
  // Opens a conditional that the caller must finish: the calls that build the same program go
  // after the #else, and output_program_generation writes the #endif. Both branches assign `p`, so
  // the backup function has to be set in each of them.
  out.put("#if 1\n");
  out.put("    static const vekto_uint8 bc[] = {\n");
  VektoBytecode *bytecode = vekto_bytecode_from_program(p);
  int length = bytecode ? bytecode->length : 0;
  int i;
  for (i = 0; i < length; i++) {
    if (i % 16 == 0)
      out.put("      ");
    out.putf("%d, ", bytecode->bytecode[i]);
    if (i % 16 == 15)
      out.put("\n");
  }
  if (i % 16 != 15)
    out.put("\n");
  if (bytecode)
    vekto_bytecode_free(bytecode);
  out.put("    };\n");
  out.put("    p = vekto_program_new_from_static_bytecode (bc);\n");
  if (s.use_backup && !is_inline)
    out.putf("    vekto_program_set_backup_function (p, _backup_%s);\n", p->name);
  out.put("#else\n");
}

// A constant's add line. Test blocks indent it further, call 8-byte constants wide (not all
// above 4 bytes) and check no level for them.
void output_add_constant(VektocOutput &out, const VektocSettings &s, VektoProgram *p, int i,
                         bool test_block) {
  const VektoVariable &v = p->vars[i];
  // The value is printed as two 32-bit halves, which keeps the format independent of the host's
  // 64-bit printf type. An 8-byte constant 0x100000002 comes out as 0x0000000100000002ULL; in the
  // narrow form only the lower half is written.
  unsigned upper = (unsigned)(v.value >> 32), lower = (unsigned)(v.value & 0xffffffffu);
  bool wide = test_block ? v.size >= 8 : v.size > 4;
  const char *indent = test_block ? "      " : "    ";
  if (wide) {
    if (!test_block)
      require(s.compat >= compat_wide_constant, p);
    out.putf("%svekto_program_add_constant_int64 (p, %d, 0x%08x%08xULL, \"%s\");\n", indent, v.size,
             upper, lower, varnames[i]);
  } else {
    out.putf("%svekto_program_add_constant (p, %d, 0x%08x, \"%s\");\n", indent, v.size, lower,
             varnames[i]);
  }
}

void output_add_parameters_and_temporaries(VektocOutput &out, const VektocSettings &s,
                                           VektoProgram *p) {
  static const char *const suffix[] = {"", "_float", "_int64", "_double"};
  for (int i = first_param; i < end_param; i++) {
    if (!used(p, i))
      continue;
    int type = p->vars[i].param_type;
    // `suffix` is indexed by the parameter type, so its order must match the VEKTO_PARAM_TYPE_
    // values and this check must come before the lookup.
    if (type < 0 || type > 3)
      bad_param_type(__func__);
    check_param_gate(s, p, i);
    out.putf("    vekto_program_add_parameter%s (p, %d, \"%s\");\n", suffix[type], p->vars[i].size,
             varnames[i]);
  }
  for (int i = first_temp; i < end_temp; i++)
    if (used(p, i))
      out.putf("    vekto_program_add_temporary (p, %d, \"%s\");\n", p->vars[i].size, varnames[i]);
}

void output_instructions(VektocOutput &out, const VektocSettings &s, VektoProgram *p,
                         const char *indent) {
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    const VektoOpcode *op = insn.opcode;
    // vekto_program_append_2 takes flags and four variables. Operands are packed with destinations
    // first and then sources, leaving out those whose size in the opcode is zero. One destination
    // d1 with sources s1 and s2 fills three places, and the fourth keeps 0, which prints as
    // VEKTO_VAR_D1.
    if (s.compat > compat_append_2) {
      int args[4] = {0, 0, 0, 0};
      int n = 0;
      for (int d = 0; d < 2; d++)
        if (op->dest_size[d])
          args[n++] = insn.dest_args[d];
      for (int src = 0; src < 3 && n < 4; src++)
        if (op->src_size[src])
          args[n++] = insn.src_args[src];
      // Every entry becomes an index into `enumnames`, so a number outside the table is replaced
      // by 0 first.
      for (int &a : args)
        if (a < 0 || a >= VEKTO_N_VARIABLES)
          a = 0;
      out.putf("%svekto_program_append_2 (p, \"%s\", %d, %s, %s, %s, %s);\n", indent, op->name,
               (int)insn.flags, enumnames[args[0]], enumnames[args[1]], enumnames[args[2]],
               enumnames[args[3]]);
    } else {
      // The older append calls have no argument for flags, so an instruction that carries any
      // cannot be expressed at this level.
      require(insn.flags == 0, p);
      auto slot = [](int v) { return v >= 0 && v < VEKTO_N_VARIABLES ? v : 0; };
      int d = slot(insn.dest_args[0]), s1 = slot(insn.src_args[0]);
      int s2 = insn.src_args[1];
      // A second source that names a slot in use selects the form with three variables; otherwise
      // the form with one destination and one source is written.
      if (s2 >= 0 && s2 < VEKTO_N_VARIABLES && used(p, s2))
        out.putf("%svekto_program_append (p, \"%s\", %s, %s, %s);\n", indent, op->name,
                 enumnames[d], enumnames[s1], enumnames[s2]);
      else
        out.putf("%svekto_program_append_ds (p, \"%s\", %s, %s);\n", indent, op->name, enumnames[d],
                 enumnames[s1]);
    }
  }
}

// The statements that build `p`.
void output_program_generation(VektocOutput &out, const VektocSettings &s, VektoProgram *p,
                               bool is_inline) {
  // Above this level the text holds the program twice, as bytecode and as the building calls,
  // divided by the preprocessor conditional that output_bytecode_block opens. The same flag guards
  // the #endif at the end, so the two tests must stay equal. The surrounding generated code must
  // already have declared `p`.
  bool bytecode = s.compat > compat_static_bytecode;
  if (bytecode)
    output_bytecode_block(out, s, p, is_inline);
  out.put("    p = vekto_program_new ();\n");
  if (p->constant_n)
    out.putf("    vekto_program_set_constant_n (p, %d);\n", p->constant_n);
  // One check covers all three limits, and it runs before any of their calls is written. A kernel
  // that sets none of them can be generated for any level.
  if (p->n_multiple || p->n_minimum || p->n_maximum)
    require(s.compat >= compat_n_limits, p);
  if (p->n_multiple)
    out.putf("    vekto_program_set_n_multiple (p, %d);\n", p->n_multiple);
  if (p->n_minimum)
    out.putf("    vekto_program_set_n_minimum (p, %d);\n", p->n_minimum);
  if (p->n_maximum)
    out.putf("    vekto_program_set_n_maximum (p, %d);\n", p->n_maximum);
  if (p->is_2d) {
    out.put("    vekto_program_set_2d (p);\n");
    if (p->constant_m)
      out.putf("    vekto_program_set_constant_m (p, %d);\n", p->constant_m);
  }
  out.putf("    vekto_program_set_name (p, \"%s\");\n", p->name);
  // The backup function is static in the generated C source, so an inline function, which lives in
  // a header, cannot name it.
  if (s.use_backup && !is_inline)
    out.putf("    vekto_program_set_backup_function (p, _backup_%s);\n", p->name);

  auto arrays = [&](int first, int end, const char *kind) {
    for (int i = first; i < end; i++) {
      const VektoVariable &v = p->vars[i];
      if (!v.size)
        continue;
      // Alignment that is unset or equal to the element size needs only the short call. A 2-byte
      // source s1 aligned to 16 gives vekto_program_add_source_full (p, 2, "s1", 0, 16), which
      // needs level 41401.
      if (v.alignment == v.size || v.alignment == 0) {
        out.putf("    vekto_program_add_%s (p, %d, \"%s\");\n", kind, v.size, varnames[i]);
      } else {
        require(s.compat >= compat_n_limits, p);
        out.putf("    vekto_program_add_%s_full (p, %d, \"%s\", 0, %d);\n", kind, v.size,
                 varnames[i], v.alignment);
      }
    }
  };
  arrays(first_dest, end_dest, "destination");
  arrays(first_src, end_src, "source");
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      out.putf("    vekto_program_add_accumulator (p, %d, \"%s\");\n", p->vars[i].size,
               varnames[i]);
  for (int i = first_const; i < end_const; i++)
    if (used(p, i))
      output_add_constant(out, s, p, i, false);
  // Variables are declared before the instructions, because the append calls refer to them by
  // their slot constants.
  output_add_parameters_and_temporaries(out, s, p);
  out.put("\n");
  output_instructions(out, s, p, "    ");
  if (bytecode)
    out.put("#endif\n");
}

// Writes how one argument is stored in the executor. Float and double bits pass through a union,
// since a plain assignment to an integer word would convert the value. For 64 bits the low half
// goes to the parameter's slot and the high half to `upper`: p2 = 0x100000002 stores 2 under
// VEKTO_VAR_P2 and 1 under VEKTO_VAR_T2.
void output_set_param(VektocOutput &out, VektoProgram *p, int i) {
  const char *upper = enumnames[first_temp + i - first_param];
  switch (p->vars[i].param_type) {
  case VEKTO_PARAM_TYPE_INT:
    out.putf("  ex->params[%s] = %s;\n", enumnames[i], varnames[i]);
    break;
  case VEKTO_PARAM_TYPE_FLOAT:
    out.put("  {\n");
    out.put("    vekto_union32 tmp;\n");
    out.putf("    tmp.f = %s;\n", varnames[i]);
    out.putf("    ex->params[%s] = tmp.i;\n", enumnames[i]);
    out.put("  }\n");
    break;
  case VEKTO_PARAM_TYPE_INT64:
  case VEKTO_PARAM_TYPE_DOUBLE:
    out.put("  {\n");
    out.put("    vekto_union64 tmp;\n");
    if (p->vars[i].param_type == VEKTO_PARAM_TYPE_INT64)
      out.putf("    tmp.i = %s;\n", varnames[i]);
    else
      out.putf("    tmp.f = %s;\n", varnames[i]);
    out.putf("    ex->params[%s] = ((vekto_uint64) tmp.i) & 0xffffffff;\n", enumnames[i]);
    out.putf("    ex->params[%s] = ((vekto_uint64) tmp.i) >> 32;\n", upper);
    out.put("  }\n");
    break;
  default:
    bad_param_type(__func__);
  }
}

} // namespace

void output_code_header(VektocOutput &out, const VektocSettings &s, VektoProgram *p) {
  // `use_internal` wins over a decorator when both are set.
  if (s.use_internal)
    out.put("VEKTO_INTERNAL void ");
  else if (s.has_decorator)
    out.putf("%s void ", s.decorator.c_str());
  else
    out.put("void ");
  output_prototype(out, s, p, false);
  out.put(";\n");
  // A backup function named in the source is defined elsewhere by the user, with the kernel's own
  // signature, so the header declares it next to the kernel.
  if (has_backup(s, p)) {
    out.put("void ");
    output_prototype(out, s, p, true);
    out.put(";\n");
  }
}

// The generated function takes the executor instead of the kernel's arguments, which is the form
// that vekto_program_set_backup_function is given. Only the part between the braces depends on
// whether the source names a backup.
void output_code_backup(VektocOutput &out, VektocSettings &s, VektoProgram *p) {
  out.put("static void\n");
  if (s.compat > compat_restrict_benchmark)
    out.putf("_backup_%s (VektoExecutor * VEKTO_RESTRICT ex)\n", p->name);
  else
    out.putf("_backup_%s (VektoExecutor * ex)\n", p->name);
  out.put("{\n");
  if (has_backup(s, p))
    output_executor_backup_call(out, p);
  else
    output_c_body(out, s, p, VEKTO_TARGET_C_BARE, "Failed to compile backup code for '%s'\n");
  out.put("}\n");
  out.put("\n");
}

void output_code(VektocOutput &out, VektocSettings &s, VektoProgram *p) {
  out.put("\n");
  out.putf("/* %s */\n", p->name);
  out.put("#ifdef DISABLE_VEKTO\n");
  output_code_no_vekto(out, s, p);
  out.put("#else\n");
  // The backup has to come before the code that mentions it: with lazy initialisation the kernel's
  // own body registers `_backup_` and the name, so C needs it declared by then.
  if (s.use_backup)
    output_code_backup(out, s, p);
  output_code_execute(out, s, p, false);
  out.put("#endif\n");
  out.put("\n");
}

void output_code_execute(VektocOutput &out, VektocSettings &s, VektoProgram *p, bool is_inline) {
  if (!s.use_lazy_init) {
    // Without lazy initialisation the compiled kernel lives in a file-level variable that the init
    // function fills. It is static unless inline functions are in use; then the source file
    // defines it with external linkage and the inline copy in the header declares it extern.
    const char *prefix = is_inline ? "extern " : s.use_inline ? "" : "static ";
    if (s.use_code)
      out.putf("%sVektoCode *_vekto_code_%s;\n", prefix, p->name);
    else
      out.putf("%sVektoProgram *_vekto_program_%s;\n", prefix, p->name);
  }
  out.put(is_inline ? "static inline void\n" : "void\n");
  output_prototype(out, s, p, false);
  out.put("\n");
  out.put("{\n");
  out.put("  VektoExecutor _ex, *ex = &_ex;\n");
  if (s.use_lazy_init) {
    out.put("  static VektoOnce once = VEKTO_ONCE_INIT;\n");
    // The local that receives the result is named `c` or `p` according to `use_code`, and the rest
    // of the body relies on that name.
    out.put(s.use_code ? "  VektoCode *c;\n" : "  VektoProgram *p;\n");
  } else if (s.use_code) {
    out.putf("  VektoCode *c = _vekto_code_%s;\n", p->name);
  } else {
    out.putf("  VektoProgram *p = _vekto_program_%s;\n", p->name);
  }
  out.put("  VektoExecutorFunc func = NULL;\n");
  out.put("\n");
  if (s.use_lazy_init) {
    if (s.use_code) {
      // In the generated text the block runs only when vekto_once_enter reports that no value is
      // ready yet; otherwise the call has already stored it in the local. With `use_code` the
      // outer local is `c`, so the block declares a `p` of its own for the building statements.
      out.put("  if (!vekto_once_enter (&once, (void **) &c)) {\n");
      out.put("    VektoProgram *p;\n");
    } else {
      out.put("  if (!vekto_once_enter (&once, (void **) &p)) {\n");
    }
    out.put("\n");
    output_program_generation(out, s, p, is_inline);
    out.put("\n");
    if (s.has_target)
      out.putf("    vekto_program_compile_for_target (p, vekto_target_get_by_name (\"%s\"));\n",
               s.target.c_str());
    else
      out.put("    vekto_program_compile (p);\n");
    if (s.use_code) {
      // The order matters: the code is taken out of the program before the program is freed, and
      // only the finished code is handed to vekto_once_leave. Without `use_code` the program
      // itself is kept and so is not freed.
      out.put("    c = vekto_program_take_code (p);\n");
      out.put("    vekto_program_free (p);\n");
      out.put("    vekto_once_leave (&once, c);\n");
    } else {
      out.put("    vekto_once_leave (&once, p);\n");
    }
    out.put("  }\n");
  }
  if (s.use_code) {
    // With no program to point to, the code object travels in the array slot of A2. That slot is
    // free because this function stores only destinations and sources in ex->arrays.
    out.put("  ex->arrays[VEKTO_VAR_A2] = c;\n");
    out.put("  ex->program = 0;\n");
  } else {
    out.put("  ex->program = p;\n");
  }
  out.put("\n");
  if (p->constant_n)
    out.putf("  ex->n = %d;\n", p->constant_n);
  else
    out.put("  ex->n = n;\n");
  if (p->is_2d) {
    if (p->constant_m)
      out.putf("  VEKTO_EXECUTOR_M(ex) = %d;\n", p->constant_m);
    else
      out.put("  VEKTO_EXECUTOR_M(ex) = m;\n");
  }
  for (int i = first_dest; i < end_dest; i++) {
    if (!used(p, i))
      continue;
    out.putf("  ex->arrays[%s] = %s;\n", enumnames[i], varnames[i]);
    if (p->is_2d)
      out.putf("  ex->params[%s] = %s_stride;\n", enumnames[i], varnames[i]);
  }
  for (int i = first_src; i < end_src; i++) {
    if (!used(p, i))
      continue;
    // The cast drops the const that the prototype puts on source pointers, which the executor's
    // array slots do not carry.
    out.putf("  ex->arrays[%s] = (void *)%s;\n", enumnames[i], varnames[i]);
    if (p->is_2d)
      out.putf("  ex->params[%s] = %s_stride;\n", enumnames[i], varnames[i]);
  }
  for (int i = first_param; i < end_param; i++)
    if (used(p, i))
      output_set_param(out, p, i);
  out.put("\n");
  out.put(s.use_code ? "  func = c->exec;\n" : "  func = p->code_exec;\n");
  out.put("  func (ex);\n");
  // Accumulators can be read only after `func` has run, and each is written through the pointer
  // the caller passed.
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      out.putf("  *%s = vekto_executor_get_accumulator (ex, %s);\n", varnames[i], enumnames[i]);
  out.put("}\n");
}

void output_init_function(VektocOutput &out, const VektocSettings &s, VektoProgram **programs,
                          int n_programs) {
  out.put("void\n");
  out.putf("%s (void)\n", s.init_function.c_str());
  out.put("{\n");
  // With lazy initialisation the function is still written, with an empty body, so callers of the
  // init function go on linking. Otherwise the kernels read their file-level variables without a
  // check, and the init function must run before the first kernel is called.
  if (!s.use_lazy_init) {
    out.put("#ifndef DISABLE_VEKTO\n");
    for (int i = 0; i < n_programs; i++) {
      VektoProgram *p = programs[i];
      // Each kernel gets its own block, so every one can declare a local `p` without a clash.
      out.put("  {\n");
      out.putf("    /* %s */\n", p->name);
      out.put("    VektoProgram *p;\n");
      out.put("\n");
      output_program_generation(out, s, p, false);
      out.put("\n");
      out.put("    vekto_program_compile (p);\n");
      out.put("\n");
      if (s.use_code) {
        // The variable name must match the one that output_code_execute declares for the same
        // kernel and the same `use_code`.
        out.putf("    _vekto_code_%s = vekto_program_take_code (p);\n", p->name);
        out.put("    vekto_program_free (p);\n");
      } else {
        out.putf("    _vekto_program_%s = p;\n", p->name);
      }
      out.put("  }\n");
    }
    out.put("#endif\n");
  }
  out.put("}\n");
  out.put("\n");
}

// Writes one block of a test program. The enclosing generated function must supply `quiet` and
// `error`, and also `benchmark` above level 40700. The program is built by calls alone, with no
// bytecode form, and one `p` serves all the comparisons and timings.
void output_code_test(VektocOutput &out, const VektocSettings &s, VektoProgram *p) {
  bool benchmark = s.compat > compat_restrict_benchmark;
  out.putf("  /* %s */\n", p->name);
  out.put("  {\n");
  out.put("    VektoProgram *p = NULL;\n");
  out.put("    int ret;\n");
  out.put("    int flags = VEKTO_TEST_SKIP_RESET;\n");
  out.put("    if (!quiet)");
  out.putf("      printf (\"%s:\\n\");\n", p->name);
  out.put("    p = vekto_program_new ();\n");
  if (p->constant_n)
    out.putf("      vekto_program_set_constant_n (p, %d);\n", p->constant_n);
  if (p->is_2d) {
    out.put("      vekto_program_set_2d (p);\n");
    if (p->constant_m)
      out.putf("      vekto_program_set_constant_m (p, %d);\n", p->constant_m);
  }
  out.putf("    vekto_program_set_name (p, \"%s\");\n", p->name);
  if (s.use_backup)
    out.putf("    vekto_program_set_backup_function (p, _backup_%s);\n", p->name);
  for (int i = first_dest; i < end_dest; i++)
    if (used(p, i))
      out.putf("    vekto_program_add_destination (p, %d, \"%s\");\n", p->vars[i].size,
               varnames[i]);
  for (int i = first_src; i < end_src; i++)
    if (used(p, i))
      out.putf("    vekto_program_add_source (p, %d, \"%s\");\n", p->vars[i].size, varnames[i]);
  for (int i = first_accum; i < end_accum; i++)
    if (used(p, i))
      out.putf("    vekto_program_add_accumulator (p, %d, \"%s\");\n", p->vars[i].size,
               varnames[i]);
  for (int i = first_const; i < end_const; i++)
    if (used(p, i))
      output_add_constant(out, s, p, i, true);
  output_add_parameters_and_temporaries(out, s, p);
  out.put("\n");
  output_instructions(out, s, p, "      ");
  out.put("\n");
  if (benchmark) {
    out.put("    if (benchmark) {\n");
    // putf turns %% into a single %, leaving %g for the generated printf. Lines written with put
    // are copied unchanged and need no doubling.
    out.putf("      printf (\"    cycles (emulate) :   %%g\\n\",\n");
    out.put("          vekto_test_performance_full (p, VEKTO_TEST_FLAGS_EMULATE, NULL));\n");
    out.put("    }\n");
    out.put("\n");
  }
  // The backup is compared first, with VEKTO_TEST_FLAGS_BACKUP added to the flags, and the
  // compiled function after it. The same `use_backup` guards the registration above, so the backup
  // is tested only when one was set.
  if (s.use_backup) {
    out.put("    ret = vekto_test_compare_output_full (p, VEKTO_TEST_FLAGS_BACKUP | flags);\n");
    out.put("    if (ret == VEKTO_TEST_INDETERMINATE) {\n");
    out.putf(
        "      printf (\"    backup function  :   COMPILE FAILED (%%s)\\n\", p->error_msg);\n");
    out.put("    } else if (!ret) {\n");
    out.put("      error = TRUE;\n");
    out.put("      printf (\"    backup function  :   FAILED\\n\");\n");
    out.put("    } else if (!quiet) {\n");
    out.put("      printf (\"    backup function  :   PASSED\\n\");\n");
    out.put("    }\n");
    out.put("\n");
    if (benchmark) {
      out.put("    if (benchmark) {\n");
      out.put("      vekto_program_reset (p);");
      out.putf("      printf (\"    cycles (backup)  :   %%g\\n\",\n");
      out.put("          vekto_test_performance_full (p, VEKTO_TEST_FLAGS_BACKUP, NULL));\n");
      out.put("    }\n");
      out.put("\n");
    }
  }
  // The same program is reset before the second comparison. No newline is written here, so the
  // next statement lands on the same generated line, which C accepts.
  out.put("    vekto_program_reset (p);");
  out.put("    ret = vekto_test_compare_output_full (p, flags);\n");
  out.put("    if (ret == VEKTO_TEST_INDETERMINATE && !quiet) {\n");
  out.putf("      printf (\"    compiled function:   COMPILE FAILED (%%s)\\n\", p->error_msg);\n");
  out.put("    } else if (!ret) {\n");
  out.put("      error = TRUE;\n");
  out.put("      printf (\"    compiled function:   FAILED\\n\");\n");
  out.put("    } else if (!quiet) {\n");
  out.put("      printf (\"    compiled function:   PASSED\\n\");\n");
  out.put("    }\n");
  out.put("\n");
  if (benchmark) {
    out.put("    if (benchmark) {\n");
    out.put("      vekto_program_reset (p);");
    out.putf("      printf (\"    cycles (compiled):   %%g\\n\",\n");
    out.put("          vekto_test_performance_full (p, 0, NULL));\n");
    out.put("    }\n");
  }
  out.put("\n");
  out.put("    vekto_program_free (p);\n");
  out.put("  }\n");
  out.put("\n");
}

void output_code_assembly(VektocOutput &out, VektocSettings &s, VektoProgram *p) {
  // A null name is passed when no target was chosen, and the default flags are then asked of
  // whatever target that lookup returns.
  const VektoTarget *target = vekto_target_get_by_name(s.has_target ? s.target.c_str() : nullptr);
  out.putf("/* %s */\n", p->name);
  int result = vekto_program_compile_full(p, target, vekto_target_get_default_flags(target));
  if (!VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result)) {
    fprintf(stderr, "Failed to compile assembly for '%s'\n", p->name);
    // The kernel's heading comment stays in the output without any assembly after it, and the
    // function returns normally, so later kernels can still be written while `s.error` records the
    // failure.
    s.error = true;
  } else {
    out.putf("%s\n", vekto_program_get_asm_code(p));
  }
  out.put("\n");
}

void output_machine_code(VektocOutput &out, VektocSettings &s, VektoProgram *p) {
  const VektoTarget *target = vekto_target_get_by_name(s.has_target ? s.target.c_str() : nullptr);
  int result = vekto_program_compile_for_target(p, target);
  if (!VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result)) {
    fprintf(stderr, "Failed to compile assembly for '%s'\n", p->name);
    s.error = true;
    // A kernel that fails to compile adds no entry to `out.binaries`, not even an empty one.
    return;
  }
  BinaryFile file;
  // A kernel "add" for target "sse" becomes "add_sse.bin". Longer names are cut at the end to 254
  // bytes.
  file.name = std::string(p->name ? p->name : "") + "_" + vekto_target_get_name(target) + ".bin";
  if (file.name.size() > 254)
    file.name.resize(254);
  const unsigned char *code = vekto_program_get_machine_code(p);
  int size = vekto_program_get_code_size(p);
  // The bytes are copied, so the entry does not depend on the program's lifetime. If there is no
  // code the file is still added, with no contents.
  if (code && size > 0)
    file.bytes.assign(code, code + size);
  out.binaries.push_back(std::move(file));
}

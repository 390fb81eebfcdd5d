// SPDX-License-Identifier: LGPL-2.1-or-later
// The "c" target: the C it writes for every opcode (and for kernels with parameters, 2-D rows,
// constant n and accumulators) compiles with gcc -Wall -Werror and computes what the emulator
// computes, both as a plain function and as an executor's backup function.
#include "vekto/internal.h"

#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes one C source with kernels, their input data and the results the emulator gave, then
// compiles it with gcc and runs it, so the generated program checks itself. Kernels come from the
// opcode table and from the parsed shapes; kernel_c turns each into code plus a run_ function, and
// main adds up what these return. Data come from one seeded generator passed along, so the order
// of kernels decides their inputs. The other tests look at the text forms and at how the type
// definitions mix with the header. N is the row length where a program fixes none.
constexpr int N = 37;

RunResult gcc(std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  return run_program("/usr/bin/gcc", o);
} // not a multiple of any vector width

std::string c_text(VektoProgram *p, unsigned flags) {
  // An ASSERT cannot be used in a function that returns a value, so a failed compile is recorded
  // and the test goes on, with "" if there is no text. The text is returned as a copy, which lets
  // kernel_c compile the same program again with other flags.
  EXPECT_EQ(vekto_program_compile_full(p, vekto_target_get_by_name("c"), flags),
            VEKTO_COMPILE_RESULT_OK)
      << (p->error_msg ? p->error_msg : "");
  return vekto_program_get_asm_code(p) ? vekto_program_get_asm_code(p) : "";
}

std::string c_array(const std::string &name, const std::vector<uint8_t> &bytes, bool is_const) {
  // The array is declared 8 elements longer than its list; C sets the rest to zero. The working
  // copies in kernel_c have the same extra length.
  std::string s = std::string("static ") + (is_const ? "const " : "") + "vekto_uint8 " + name +
                  "[" + std::to_string(bytes.size() + 8) + "] = {";
  for (size_t i = 0; i < bytes.size(); i++)
    s += std::to_string(bytes[i]) + (i + 1 < bytes.size() ? "," : "");
  return s + "};\n";
}

// Values with the edges every family cares about, and floats that include NaN, signed zeros,
// infinities and denormals.
std::vector<uint8_t> inputs(int size, bool is_float, int count, std::mt19937_64 &rng) {
  std::vector<uint8_t> out(static_cast<size_t>(size) * count);
  for (int i = 0; i < count; i++) {
    uint64_t v = rng();
    if (is_float) {
      static const double specials[] = {0.0, -0.0,   1.5, -2.25, INFINITY, -INFINITY,
                                        NAN, 1e-310, 3e9, -3e9,  0.1,      100.0};
      // The first twelve elements are the special values in order. Later ones are (0 to 20000,
      // less 10000) / 7, so roughly -1428.6 to 1428.6, mostly with fractions that exercise
      // rounding.
      double d =
          i < 12 ? specials[i] : static_cast<double>(static_cast<int64_t>(v % 20001) - 10000) / 7.0;
      if (size == 4) {
        // 1e-310 is a denormal as a double but would become zero as a float, so a float denormal
        // is used in its place.
        float f = d == 1e-310 ? 1e-40f : static_cast<float>(d);
        std::memcpy(&v, &f, 4);
      } else {
        std::memcpy(&v, &d, 8);
      }
    } else if (i < 6) {
      uint64_t sign = uint64_t(1) << (8 * size - 1);
      // The last value is the width in bits, which as a shift count is the first one out of range.
      // For size 2 the list is 0, 1, 0xffff, 0x8000, 0x7fff and 16.
      const uint64_t edges[] = {0, 1, ~uint64_t(0), sign, sign - 1, 8ull * size};
      v = edges[i];
    }
    std::memcpy(&out[static_cast<size_t>(i) * size], &v, size);
  }
  return out;
}

// The program is not owned: the test frees it once the C text exists. The name goes into the e_,
// in_, want_ and run_ identifiers, while the plain function is called by the program's own name.
// An opcode copyw thus gives k_copyw for the function and run_copyw for its check.
struct Kernel {
  VektoProgram *p;
  std::string name;
};

// Writes the C of one kernel with its data, and a check that runs both forms on it.
std::string kernel_c(const Kernel &k, std::mt19937_64 &rng, std::string *calls) {
  VektoProgram *p = k.p;
  int n = p->constant_n ? p->constant_n : N;
  int m = p->is_2d ? (p->constant_m ? p->constant_m : 3) : 1;
  std::string code;
  // The same program is compiled twice. The first text is a complete function with ordinary
  // arguments; the second is a body alone, which is wrapped here in a function that takes an
  // executor.
  std::string plain = c_text(p, VEKTO_TARGET_C_NOEXEC);
  std::string bare = c_text(p, VEKTO_TARGET_C_BARE);
  code += plain + "\n\nstatic void\ne_" + k.name + " (VektoExecutor * VEKTO_RESTRICT ex)\n{\n" +
          bare + "\n}\n\n";

  // data: each array has rows of n elements padded to a stride of 8 extra bytes
  VektoExecutor ex = {};
  ex.program = p;
  ex.n = n;
  if (p->is_2d)
    VEKTO_EXECUTOR_M(&ex) = m;
  std::vector<std::vector<uint8_t>> data(VEKTO_N_VARIABLES);
  bool float_src[VEKTO_N_VARIABLES] = {};
  // The flag belongs to the opcode, so it marks each source that the opcode reads. One float use
  // is enough to give a slot float inputs.
  for (int i = 0; i < p->n_insns; i++)
    for (int s = 0; s < 4; s++)
      if (p->insns[i].opcode->src_size[s] &&
          (p->insns[i].opcode->flags & VEKTO_OPCODE_FLAG_FLOAT_SRC))
        float_src[p->insns[i].src_args[s]] = true;
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    int size = p->vars[slot].size;
    if (!size)
      continue;
    int stride = n * size + 8;
    // One element more than fits in a stride is made per row, and the surplus is cut off below.
    // For 37 elements of 4 bytes the stride is 156, and 156 / 4 + 1 = 40 elements give 160 bytes.
    // The special values land at the start of the first row.
    data[slot] = inputs(size, float_src[slot], (stride / size + 1) * m, rng);
    data[slot].resize(static_cast<size_t>(stride) * m);
    ex.params[slot] = stride;
    // Not const, because the generated code reads it through a pointer to volatile; dropping const
    // there would be a warning, and -Werror makes that an error.
    code += c_array("in_" + k.name + "_" + std::to_string(slot), data[slot], false);
  }
  std::string param_set, param_args;
  for (int slot = VEKTO_VAR_P1; slot <= VEKTO_VAR_P8; slot++) {
    const VektoVariable &v = p->vars[slot];
    if (!v.size)
      continue;
    std::string e = "ex->params[" + std::to_string(slot) + "]";
    // A 64-bit parameter is split over two params entries: the low half in its own slot and the
    // high half in the temporary slot of the same rank, so P2 pairs with T2.
    std::string hi = "ex->params[" + std::to_string(VEKTO_VAR_T1 + slot - VEKTO_VAR_P1) + "]";
    // Each case states one value three times: for the emulator here, for the executor in the
    // generated C and as a literal argument of the plain function. They must change together, or
    // the forms would compute different things.
    switch (v.param_type) {
    case VEKTO_PARAM_TYPE_FLOAT:
      vekto_executor_set_param_float(&ex, slot, -1.25f);
      param_set += "  { vekto_union32 u; u.f = -1.25f; " + e + " = u.i; }\n";
      param_args += "-1.25f, ";
      break;
    case VEKTO_PARAM_TYPE_DOUBLE:
      vekto_executor_set_param_double(&ex, slot, 3.0e100);
      param_set += "  { vekto_union64 u; u.f = 3.0e100; " + e + " = (int) (u.i & 0xffffffff); " +
                   hi + " = (int) (u.i >> 32); }\n";
      param_args += "3.0e100, ";
      break;
    case VEKTO_PARAM_TYPE_INT64:
      vekto_executor_set_param_int64(&ex, slot, -0x123456789LL);
      param_set += "  { vekto_union64 u; u.i = -0x123456789LL; " + e +
                   " = (int) (u.i & 0xffffffff); " + hi + " = (int) (u.i >> 32); }\n";
      param_args += "-0x123456789LL, ";
      break;
    default:
      vekto_executor_set_param(&ex, slot, 3);
      param_set += "  " + e + " = 3;\n";
      param_args += "3, ";
    }
  }
  // The emulator works on this copy, so data keeps the inputs.
  std::vector<std::vector<uint8_t>> result = data;
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++)
    if (!result[slot].empty())
      ex.arrays[slot] = result[slot].data();
  vekto_executor_emulate(&ex);
  // The emulator's destinations become the expected arrays, so this must follow its run. Sources
  // are not embedded a second time.
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_D4; slot++)
    if (!result[slot].empty())
      code += c_array("want_" + k.name + "_" + std::to_string(slot), result[slot], true);

  // the check: copy the inputs through volatile so nothing folds them, run, compare
  std::string f = "static int\nrun_" + k.name + " (void)\n{\n  int bad = 0;\n  int form;\n";
  // Form 0 calls the plain function and form 1 the executor one. The inputs are copied afresh in
  // each round, so the second form does not start from the first one's output.
  f += "  for (form = 0; form < 2; form++) {\n";
  f += "    VektoExecutor e, *ex = &e;\n";
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    if (data[slot].empty())
      continue;
    std::string s = std::to_string(slot);
    // Must be as long as the matching in_ array, since the copy loop runs to the size of this one.
    f += "    static vekto_uint8 w" + s + "[" + std::to_string(data[slot].size() + 8) + "];\n";
  }
  // The plain function gets pointers to these, so they start at zero. The casts to void below keep
  // gcc from reporting them as unused in kernels without accumulators.
  f += "    vekto_uint32 acc[4] = { 0, 0, 0, 0 };\n    vekto_uint16 acc16[4] = { 0, 0, 0, 0 };\n";
  f += "    (void) acc;\n    (void) acc16;\n";
  // The filler makes a body that relies on a field nobody set, or on accumulators being zero
  // beforehand, give a wrong result.
  f += "    memset (&e, 0xa5, sizeof e);\n";
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    if (data[slot].empty())
      continue;
    std::string s = std::to_string(slot);
    f += "    { size_t i; volatile vekto_uint8 *src = in_" + k.name + "_" + s +
         "; for (i = 0; i < sizeof w" + s + "; i++) w" + s + "[i] = src[i]; }\n";
    f += "    ex->arrays[" + s + "] = w" + s + ";\n    ex->params[" + s +
         "] = " + std::to_string(ex.params[slot]) + ";\n";
  }
  f += "    ex->n = " + std::to_string(n) + ";\n";
  if (p->is_2d)
    f += "    VEKTO_EXECUTOR_M (ex) = " + std::to_string(m) + ";\n";
  // Has to come after the memset in the generated code, which would otherwise wipe out the
  // parameters.
  f += param_set;
  // the plain function's arguments, in its prototype's order
  std::string args;
  // For shape_2d, with 37 elements and 3 rows, the arguments are d1, 82, &acc[0], &acc16[1], s1,
  // 45, s2, 45, 37, 3. Each stride is 37 times the element size plus 8. A constant n or m has no
  // argument.
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_D4; slot++)
    if (p->vars[slot].size) {
      // The cast to void pointer lets a byte array stand in for whatever element type the
      // prototype names, without a warning.
      args += "(void *) w" + std::to_string(slot) + ", ";
      if (p->is_2d)
        args += std::to_string(ex.params[slot]) + ", ";
    }
  for (int slot = VEKTO_VAR_A1; slot <= VEKTO_VAR_A4; slot++)
    if (p->vars[slot].size)
      args += std::string(p->vars[slot].size == 2 ? "&acc16[" : "&acc[") +
              std::to_string(slot - VEKTO_VAR_A1) + "], ";
  for (int slot = VEKTO_VAR_S1; slot <= VEKTO_VAR_S8; slot++)
    if (p->vars[slot].size) {
      args += "(const void *) w" + std::to_string(slot) + ", ";
      if (p->is_2d)
        args += std::to_string(ex.params[slot]) + ", ";
    }
  args += param_args;
  if (!p->constant_n)
    args += std::to_string(n) + ", ";
  if (p->is_2d && !p->constant_m)
    args += std::to_string(m) + ", ";
  // Each argument was added with a comma and a space after it; the last pair is dropped.
  if (args.size() >= 2)
    args.resize(args.size() - 2);
  f += "    if (form == 0)\n      " + std::string(p->name) + " (" + args + ");\n";
  f += "    else\n      e_" + k.name + " (ex);\n";
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_D4; slot++) {
    if (data[slot].empty())
      continue;
    std::string s = std::to_string(slot);
    // The length covers whole strides, so the 8 bytes after each row must also be unchanged. The
    // comparison is exact, for NaN bits as well.
    f += "    if (memcmp (w" + s + ", want_" + k.name + "_" + s + ", " +
         std::to_string(data[slot].size()) + ") != 0) { printf (\"" + k.name + " d" + s +
         " form %d\\n\", form); bad = 1; }\n";
  }
  for (int slot = VEKTO_VAR_A1; slot <= VEKTO_VAR_A4; slot++) {
    if (!p->vars[slot].size)
      continue;
    std::string a = std::to_string(slot - VEKTO_VAR_A1);
    // The expected sum is written into the C as an unsigned literal. A 2-byte accumulator is
    // widened without its sign in form 0, while form 1 reads the full executor entry, so both
    // match only if that entry has no stray upper bits.
    uint32_t want = static_cast<uint32_t>(vekto_executor_get_accumulator(&ex, slot));
    std::string got = "(form == 0 ? acc[" + a + "] : (vekto_uint32) ex->accumulators[" + a + "])";
    if (p->vars[slot].size == 2)
      got = "(form == 0 ? (vekto_uint32) acc16[" + a + "] : (vekto_uint32) ex->accumulators[" + a +
            "])";
    f += "    if (" + got + " != " + std::to_string(want) + "u) { printf (\"" + k.name + " a" + a +
         " form %d\\n\", form); bad = 1; }\n";
  }
  f += "  }\n  return bad;\n}\n\n";
  *calls += "  bad += run_" + k.name + " ();\n";
  return code + f;
}

// One kernel per opcode: d1 (d2), s1, and s2 or, for scalar opcodes, p1.
std::vector<Kernel> opcode_kernels() {
  std::vector<Kernel> out;
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  for (int i = 0; i < set->n_opcodes; i++) {
    const VektoOpcode *op = &set->opcodes[i];
    VektoProgram *p = vekto_program_new();
    std::string name = std::string("k_") + op->name;
    vekto_program_set_name(p, name.c_str());
    int d1 = (op->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR)
                 ? vekto_program_add_accumulator(p, op->dest_size[0], "d1")
                 : vekto_program_add_destination(p, op->dest_size[0], "d1");
    int d2 = op->dest_size[1] ? vekto_program_add_destination(p, op->dest_size[1], "d2") : -1;
    int s1 = vekto_program_add_source(p, op->src_size[0], "s1");
    int s2 = -1;
    if (op->src_size[1])
      s2 = (op->flags & VEKTO_OPCODE_FLAG_SCALAR)
               ? vekto_program_add_parameter(p, op->src_size[1], "p1")
               : vekto_program_add_source(p, op->src_size[1], "s2");
    // An opcode with two destinations is given one source; the others pass s2 on, which stays -1
    // if there is no second source.
    if (d2 >= 0)
      vekto_program_append_dds(p, op->name, d1, d2, s1);
    else
      vekto_program_append(p, op->name, d1, s1, s2);
    // Ownership of the program passes to the caller along with the list.
    out.push_back({p, op->name});
  }
  return out;
}

// Kernels with what the one-opcode ones lack: every parameter type, 2-D rows, constant n and m,
// temporaries, typed arrays, chains.
const char *const shapes = R"(
.function shape_params
.dest 4 d1 float
.dest 8 d2
.dest 8 d3
.dest 2 d4 int16_t
.source 4 s1
.source 2 s2 int16_t
.floatparam 4 p1
.doubleparam 8 p2
.int64param 8 p3
.param 2 p4
.temp 4 t1
mulf t1, s1, p1
addf d1, t1, s1
convfd d2, d1
addd d2, d2, p2
copyq d3, p3
addssw d4, s2, p4

.function shape_2d
.flags 2d
.dest 2 d1
.accumulator 4 a1
.accumulator 2 a2
.source 1 s1
.source 1 s2
.const 2 c1 -3
.temp 2 t1
convubw t1, s1
mullw d1, t1, c1
accsadubl a1, s1, s2
accw a2, t1

.function shape_const_2d
.flags 2d
.n 8
.m 2
.dest 4 d1
.source 2 s1
.const 4 c1 0x80000001
convswl d1, s1
xorl d1, d1, c1
)";

TEST(CTarget, EveryOpcodeCompilesWithWerrorAndMatchesTheEmulator) {
  std::vector<Kernel> kernels = opcode_kernels();
  VektoProgram **parsed = nullptr;
  int n = vekto_parse(shapes, &parsed);
  // Must follow the number of .function blocks in shapes.
  ASSERT_EQ(n, 3);
  for (int i = 0; i < n; i++)
    kernels.push_back({parsed[i], parsed[i]->name});
  // Frees the array alone; the programs live on in kernels until their text is written.
  std::free(parsed);

  // A fixed seed, so a failing source can be produced again.
  std::mt19937_64 rng(7);
  std::string calls;
  std::string c = std::string(vekto_target_c_get_typedefs()) +
                  "#include <vekto/vekto.h>\n#include <stdio.h>\n#include <string.h>\n" +
                  vekto_target_get_asm_preamble("c") + "\n";
  for (const Kernel &k : kernels)
    c += kernel_c(k, rng, &calls);
  c += "int\nmain (void)\n{\n  int bad = 0;\n" + calls + "  printf (\"bad %d\\n\", bad);\n" +
       "  return bad != 0;\n}\n";
  // The C text now holds everything needed, so the programs can go before gcc runs.
  for (Kernel &k : kernels)
    vekto_program_free(k.p);

  TempDir dir;
  write_file(dir.file("kernels.c"), c);
  // -lm stands after the source because the linker looks up libraries in the order given.
  RunResult cc = gcc({"-std=c99", "-Wall", "-Werror", "-O1", "-I", VEKTO_STAGE_DIR,
                      dir.file("kernels.c"), "-o", dir.file("kernels"), "-lm"});
  ASSERT_EQ(cc.status, 0) << cc.err.substr(0, 4000);
  RunResult r = run_program(dir.file("kernels"));
  // Each mismatch prints its kernel, array and form ahead of the total, so a failure of this
  // comparison shows where to look.
  EXPECT_EQ(r.out, "bad 0\n");
  EXPECT_EQ(r.status, 0);
}

// The plain functions stand alone: C types and preamble, no library header.
TEST(CTarget, PlainFunctionsNeedNoLibraryHeader) {
  VektoProgram **parsed = nullptr;
  int n = vekto_parse(shapes, &parsed);
  std::string c = std::string(vekto_target_c_get_typedefs()) + vekto_target_get_asm_preamble("c");
  for (int i = 0; i < n; i++) {
    c += c_text(parsed[i], VEKTO_TARGET_C_NOEXEC) + "\n";
    vekto_program_free(parsed[i]);
  }
  std::free(parsed);
  TempDir dir;
  write_file(dir.file("plain.c"), c);
  // C89 mode rejects // comments and declarations inside a for statement, so the generated code
  // must do without them. Compiling with -c is enough, as there is no main.
  for (const char *std : {"-std=c89", "-std=c11"}) {
    RunResult cc =
        gcc({std, "-Wall", "-Werror", "-c", dir.file("plain.c"), "-o", dir.file("plain.o")});
    EXPECT_EQ(cc.status, 0) << std << cc.err.substr(0, 3000);
  }
}

// The type definitions and <vekto/vekto.h> meet in one unit in either order, in C and C++.
TEST(CTarget, TypedefsAndHeaderInOneUnit) {
  std::string typedefs = vekto_target_c_get_typedefs();
  // Uses both unions and both truth constants, so the unit fails to compile if one of them is not
  // defined.
  std::string use = "int f (void);\nint f (void) { vekto_union32 u; vekto_union64 w; u.f = 1.0f; "
                    "w.f = 2.0; return (int) (u.i + w.i) + TRUE + FALSE; }\n";
  TempDir dir;
  // The definitions appear before and after the header here, so they must also bear being
  // repeated.
  write_file(dir.file("a.c"), typedefs + "#include <vekto/vekto.h>\n" + typedefs + use);
  write_file(dir.file("b.c"), "#include <vekto/vekto.h>\n" + typedefs + use);
  write_file(dir.file("c.cc"),
             "#include <vekto/vekto.h>\n" + typedefs + use + "void g (int * VEKTO_RESTRICT p);\n");
  for (const char *file : {"a.c", "b.c"}) {
    RunResult r = gcc({"-std=c99", "-Wall", "-Werror", "-I", VEKTO_STAGE_DIR, "-c", dir.file(file),
                       "-o", dir.file("x.o")});
    EXPECT_EQ(r.status, 0) << file << r.err;
  }
  RunOptions o;
  // The gcc helper always starts the C compiler, so the C++ unit is built by calling g++ directly.
  // Its extra function checks VEKTO_RESTRICT, since restrict is not a C++ keyword.
  o.args = {"-Wall", "-Werror",        "-I", VEKTO_STAGE_DIR,
            "-c",    dir.file("c.cc"), "-o", dir.file("y.o")};
  RunResult r = run_program("/usr/bin/g++", o);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CTarget, FormsAndFailures) {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "k");
  int d = vekto_program_add_destination(p, 2, "d1");
  int s = vekto_program_add_source(p, 2, "s1");
  vekto_program_append_ds(p, "copyw", d, s);
  std::string full = c_text(p, 0);
  // Searching backwards from position 0 can match just there, so this tests how the text begins.
  EXPECT_EQ(full.rfind("void\nk (VektoExecutor * VEKTO_RESTRICT ex)\n{\n", 0), 0u) << full;
  std::string plain = c_text(p, VEKTO_TARGET_C_NOEXEC);
  EXPECT_EQ(plain.rfind("void\nk (vekto_uint16 * VEKTO_RESTRICT d1, const vekto_uint16 * "
                        "VEKTO_RESTRICT s1, int n)\n{\n",
                        0),
            0u)
      << plain;
  // With both flags given, the bare form wins: the text starts with its declarations and has no
  // function head.
  std::string bare = c_text(p, VEKTO_TARGET_C_BARE | VEKTO_TARGET_C_NOEXEC);
  EXPECT_EQ(bare.rfind("  int i;\n", 0), 0u) << bare;
  // The body ends without a newline, so whoever wraps it adds one before the closing brace, as
  // kernel_c does.
  EXPECT_NE(bare.back(), '\n');
  // a program that fails its checks fails for "c" too, with a message
  vekto_program_append_ds(p, "copyl", d, s);
  EXPECT_GE(vekto_program_compile_full(p, vekto_target_get_by_name("c"), VEKTO_TARGET_C_BARE),
            0x100);
  ASSERT_NE(p->error_msg, nullptr);
  // The message must name the instruction that failed, not merely be present.
  EXPECT_NE(std::string(p->error_msg).find("copyl"), std::string::npos) << p->error_msg;
  vekto_program_free(p);
}

} // namespace

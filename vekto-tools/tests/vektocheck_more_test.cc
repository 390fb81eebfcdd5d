// SPDX-License-Identifier: LGPL-2.1-or-later
// What vektocheck hands the comparison: a preloaded object stands in for the test companion's
// compare call, describes every program it is given and answers with a chosen result. The
// description is checked against the opcode set, pass by pass, so each pass's choice of opcodes,
// program shape, names and comparison flags is seen; the answers drive the failure lines and the
// verdict.
#include "tools_test.h"

#include <vekto/vekto.h>

#include <string>
#include <vector>

namespace {

const char kFakeCompare[] = R"(#include <stdio.h>
#include <stdlib.h>
#include <vekto/vekto.h>

static const char *arg (VektoProgram *p, int slot)
{
  return slot < 0 ? "-" : p->vars[slot].name;
}

int vekto_test_compare_output_full (VektoProgram *p, int flags)
{
  int i;
  fprintf (stderr, "%s f%d 2d%d n%d |", p->name, flags, p->is_2d, p->constant_n);
  for (i = 0; i < VEKTO_N_VARIABLES; i++) {
    VektoVariable *v = &p->vars[i];
    if (!v->size)
      continue;
    fprintf (stderr, " %s:%c%d", v->name, i < 4 ? 'D' : i < 12 ? 'S' : i < 16 ? 'A' : i < 24 ? 'C' : 'P',
             v->size);
    if (i >= 16 && i < 24)
      fprintf (stderr, "=%llu", (unsigned long long) v->value);
  }
  for (i = 0; i < p->n_insns; i++) {
    VektoInstruction *in = &p->insns[i];
    fprintf (stderr, " | %s %s,%s <- %s,%s,%s", in->opcode->name, arg (p, in->dest_args[0]),
             arg (p, in->dest_args[1]), arg (p, in->src_args[0]), arg (p, in->src_args[1]),
             arg (p, in->src_args[2]));
  }
  fprintf (stderr, "\n");
  return atoi (getenv ("COMPARE_RESULT"));
}
)";

struct Var {
  std::string name;
  char kind;
  int size;
  int value = -1; // constants only
};

// One program as the fake compare describes it: variables in slot order (kinds D, S, A, C, P
// take slots in that order, each kind in the order declared).
std::string describe(const std::string &name, int flags, bool two_d, int n, std::vector<Var> vars,
                     const std::string &insn) {
  std::string out = name + " f" + std::to_string(flags) + " 2d" + (two_d ? "1" : "0") + " n" +
                    std::to_string(n) + " |";
  for (char kind : {'D', 'S', 'A', 'C', 'P'})
    for (const Var &v : vars)
      if (v.kind == kind) {
        out += " " + v.name + ":" + kind + std::to_string(v.size);
        if (v.value >= 0)
          out += "=" + std::to_string(v.value);
      }
  return out + " | " + insn + "\n";
}

struct Expected {
  std::string fail_lines, descriptions;
};

// The seven passes over the "sys" opcodes, as the opcode test makes them.
Expected opcode_passes() {
  vekto_init();
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  EXPECT_NE(set, nullptr);
  Expected e;
  auto flags_of = [](const VektoOpcode *op) {
    return (op->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST)) ? 2 : 0;
  };
  auto acc = [](const VektoOpcode *op) { return (op->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR) != 0; };
  auto scalar = [](const VektoOpcode *op) { return (op->flags & VEKTO_OPCODE_FLAG_SCALAR) != 0; };
  auto source_test = [&](const VektoOpcode *op, const std::string &prefix, bool two_d, int n,
                         const std::string &fail) {
    std::string name = op->name;
    std::vector<Var> vars = {{"d1", acc(op) ? 'A' : 'D', op->dest_size[0]}};
    if (op->dest_size[1])
      vars.push_back({"d2", 'D', op->dest_size[1]});
    vars.push_back({"s1", 'S', op->src_size[0]});
    if (op->src_size[1])
      vars.push_back({"s2", 'S', op->src_size[1]});
    std::string insn = op->dest_size[1]
                           ? name + " d1,d2 <- s1,-,-"
                           : name + " d1,- <- s1," + (op->src_size[1] ? "s2" : "-") + ",-";
    e.descriptions += describe(prefix + name, flags_of(op), two_d, n, vars, insn);
    e.fail_lines += "FAIL: " + name + " " + fail + "\n";
  };
  auto operand_test = [&](const VektoOpcode *op, bool constant) {
    std::string name = op->name;
    std::vector<Var> vars = {{"d1", acc(op) ? 'A' : 'D', op->dest_size[0]}};
    std::vector<std::string> places = {"d1", "-", "-", "-"};
    int at = 1;
    if (op->dest_size[1]) {
      vars.push_back({"d2", 'D', op->dest_size[1]});
      places[at++] = "d2";
    }
    vars.push_back({"s1", 'S', op->src_size[0]});
    places[at++] = "s1";
    auto operand = [&](const char *c, const char *p, int size) {
      if (constant)
        vars.push_back({c, 'C', size, 1});
      else
        vars.push_back({p, 'P', size});
      return std::string(constant ? c : p);
    };
    places[at++] = operand("c1", "p1", op->src_size[1]);
    if (op->src_size[2])
      places[3] = operand("c2", "p2", op->src_size[2]);
    // The four places are the destinations the opcode has, then its sources.
    int n_dest = op->dest_size[1] ? 2 : 1;
    std::vector<std::string> dest(places.begin(), places.begin() + n_dest);
    std::vector<std::string> src(places.begin() + n_dest, places.end());
    dest.resize(2, "-");
    src.resize(3, "-");
    std::string insn =
        name + " " + dest[0] + "," + dest[1] + " <- " + src[0] + "," + src[1] + "," + src[2];
    e.descriptions +=
        describe((constant ? "test_const_" : "test_p_") + name, flags_of(op), false, 0, vars, insn);
    e.fail_lines += "FAIL: " + name + (constant ? " const\n" : " param\n");
  };
  auto inplace_test = [&](const VektoOpcode *op) {
    std::string name = op->name;
    std::vector<Var> vars = {{"d1", 'D', op->dest_size[0]}};
    if (op->dest_size[1])
      vars.push_back({"d2", 'D', op->dest_size[1]});
    if (op->src_size[1])
      vars.push_back({"s2", 'S', op->src_size[0]});
    std::string insn = name + " d1,- <- d1," + (op->src_size[1] ? "s2" : "-") + ",-";
    e.descriptions += describe("test_inplace_" + name, flags_of(op), false, 0, vars, insn);
    e.fail_lines += "FAIL: " + name + " inplace\n";
  };
  int count = set ? set->n_opcodes : 0;
  const VektoOpcode *ops = set ? set->opcodes : nullptr;
  for (int i = 0; i < count; i++)
    if (!scalar(&ops[i]))
      source_test(&ops[i], "test_s_", false, 0, "src");
  for (int i = 0; i < count; i++)
    if (ops[i].src_size[1])
      operand_test(&ops[i], true);
  for (int i = 0; i < count; i++)
    if (ops[i].src_size[1])
      operand_test(&ops[i], false);
  for (int i = 0; i < count; i++)
    if (ops[i].dest_size[0] == ops[i].src_size[0] && !acc(&ops[i]) && !scalar(&ops[i]))
      inplace_test(&ops[i]);
  for (int i = 0; i < count; i++)
    if (!scalar(&ops[i]))
      source_test(&ops[i], "test_s_2d_", true, 0, "src_2d");
  for (int i = 0; i < count; i++)
    if (!scalar(&ops[i]))
      source_test(&ops[i], "test_s_const_n_", false, 8, "src_const_n");
  for (int i = 0; i < count; i++)
    if (!scalar(&ops[i]))
      source_test(&ops[i], "test_s_const_n_2d_", true, 8, "src_const_n_2d");
  return e;
}

// Everything after the seven header lines (checked for their form by the other tests).
std::string after_header(const std::string &out) {
  size_t at = out.find("Compiler options: ");
  at = at == std::string::npos ? at : out.find('\n', at);
  return at == std::string::npos ? out : out.substr(at + 1);
}

class FakeCompare : public ::testing::Test {
protected:
  void SetUp() override {
    write_file(dir_.file("fake.c"), kFakeCompare);
    RunOptions cc;
    cc.cwd = dir_.path();
    cc.args = {"-shared", "-fPIC", "-o", "fake.so", "fake.c", "-I" VEKTO_INCLUDE_DIR};
    RunResult r = run_program("/usr/bin/gcc", cc);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunResult run(const std::vector<std::string> &args, const char *result) {
    return vektocheck(args, {{"LD_PRELOAD", dir_.file("fake.so")},
                             {"COMPARE_RESULT", result},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}});
  }
  TempDir dir_;
};

const char kVerdictStart[] = "Errors detected.  Please send entire output to ";

TEST_F(FakeCompare, OpcodePassesBuildTheProgramsTheyShould) {
  Expected e = opcode_passes();
  ASSERT_FALSE(e.fail_lines.empty());
  RunResult failed = run({}, "0");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, e.descriptions);
  std::string rest = after_header(failed.out);
  std::string head = "Opcode test:\n" + e.fail_lines + kVerdictStart;
  ASSERT_EQ(rest.substr(0, head.size()), head);
  std::string address = rest.substr(head.size());
  EXPECT_TRUE(address.size() > 3 && address.find('@') != std::string::npos &&
              address.substr(address.size() - 2) == ".\n")
      << address;

  // Indeterminate and passed are no failures.
  for (const char *result : {"1", "2"}) {
    RunResult r = run({}, result);
    EXPECT_EQ(r.status, 0) << result;
    EXPECT_EQ(after_header(r.out), "Opcode test:\nNo errors detected.\n") << result;
    EXPECT_EQ(r.err, e.descriptions) << result;
  }
}

TEST_F(FakeCompare, FileTestComparesEveryKernelWithoutFlags) {
  write_file(dir_.file("k.vekto"), ".function first\n.dest 4 d float\n.source 4 s float\n"
                                   "addf d, s, s\n\n.function second\n.dest 1 d\n.source 1 s\n"
                                   "copyb d, s\n");
  RunResult r = run({dir_.file("k.vekto")}, "0");
  EXPECT_EQ(r.status, 1);
  std::string rest = after_header(r.out);
  std::string head =
      "Parsing " + dir_.file("k.vekto") + "\nFAIL: first\nFAIL: second\n" + kVerdictStart;
  EXPECT_EQ(rest.substr(0, head.size()), head);
  EXPECT_EQ(r.err, "first f0 2d0 n0 | d:D4 s:S4 | addf d,- <- s,s,-\n"
                   "second f0 2d0 n0 | d:D1 s:S1 | copyb d,- <- s,-,-\n");

  // A file without kernels compares nothing.
  write_file(dir_.file("none.vekto"), "# nothing\n");
  RunResult none = run({dir_.file("none.vekto")}, "0");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(after_header(none.out),
            "Parsing " + dir_.file("none.vekto") + "\nNo errors detected.\n");
  EXPECT_EQ(none.err, "");
}

// A kernel's name is written whole however long it is, and its line ends before the verdict.
TEST_F(FakeCompare, LongKernelNameFailsOnItsOwnLine) {
  std::string name(300, 'k');
  write_file(dir_.file("long.vekto"),
             ".function " + name + "\n.dest 1 d\n.source 1 s\ncopyb d, s\n");
  RunResult r = run({dir_.file("long.vekto")}, "0");
  EXPECT_EQ(r.status, 1);
  std::string head =
      "Parsing " + dir_.file("long.vekto") + "\nFAIL: " + name + "\n" + kVerdictStart;
  EXPECT_EQ(after_header(r.out).substr(0, head.size()), head);
}

// With every instruction set switched off the target has no flags left: the options line is
// empty, and the opcode test still passes on what remains.
TEST(VektocheckMore, NoCompilerOptions) {
  RunResult r = vektocheck({}, {{"VEKTO_CODE", "-sse2,-sse3,-ssse3,-sse41,-sse42,-sse4a,-avx2"}});
  EXPECT_NE(r.out.find("\nCompiler options: \nOpcode test:\n"), std::string::npos) << r.out;
  EXPECT_EQ(after_header(r.out), "Opcode test:\nNo errors detected.\n");
  EXPECT_EQ(r.status, 0);
}

// The file test stops at once on a file it cannot read, a directory included.
TEST(VektocheckMore, UnreadableFileStopsTheRun) {
  TempDir dir;
  RunResult r = vektocheck({dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_header(r.out), "vektocheck: could not read file " + dir.path() + "\n");
}

} // namespace

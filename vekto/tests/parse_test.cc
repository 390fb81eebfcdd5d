// SPDX-License-Identifier: LGPL-2.1-or-later
// The .vekto parser: what a kernel file states reaches the program, and every error of a file
// is reported with its line.
#include "vekto/internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds kernel source text to the parser and checks the programs and errors that come back. A test
// hands a text and an empty Parsed to parse(), which calls vekto_parse_code, checks the counts and
// the closing null entries, moves the programs over and copies the errors out as strings. Parsed
// owns the programs and frees them when its scope ends, so it is passed by pointer and must not be
// copied. One block calls vekto_parse directly and frees its results by hand.
struct Parsed {
  std::vector<VektoProgram *> programs;
  std::vector<std::string> errors; // "line: text"
  std::vector<std::string> sources;
  ~Parsed() {
    for (VektoProgram *p : programs)
      vekto_program_free(p);
  }
};

void parse(const char *text, Parsed *out) {
  VektoProgram **programs = nullptr;
  VektoParseError **errors = nullptr;
  // Starting at -1 shows that the parser writes both counts, even when there is nothing to report.
  int n = -1, ne = -1;
  int ret = vekto_parse_code(text, &programs, &n, &errors, &ne);
  EXPECT_EQ(ret, n);
  // The programs change owner here, so the free() below releases just the array that held them.
  for (int i = 0; i < n; i++)
    out->programs.push_back(programs[i]);
  for (int i = 0; i < ne; i++) {
    // Text and source are copied into strings because the error records are freed before this
    // function returns.
    out->errors.push_back(std::to_string(errors[i]->line_number) + ": " + errors[i]->text);
    out->sources.push_back(errors[i]->source);
  }
  // The closing null entry is checked for a non-empty result; with a count of zero the array is
  // not indexed at all.
  if (n) {
    EXPECT_EQ(programs[n], nullptr);
  }
  if (ne) {
    EXPECT_EQ(errors[ne], nullptr);
  }
  std::free(programs);
  vekto_parse_error_freev(errors);
}

const char *const everything = R"(# a file using every directive
.init setup_kernels

.function scale_add          # 1-D
.backup scale_add_c
.n multiple 4
.n minimum 8
.n maximum 4096
.dest 2 out int16_t
.dest 4 wide align 1
.source 2 in uint16_t align 2
.source 1 bytes
.accumulator 4 total
.const 2 seven 7
.const 8 big 0x100000002
.const 4 half 0.5
.const 1 minus -1
.param 2 shift
.floatparam 4 gain
.int64param 8 offset
.doubleparam 8 ratio
.temp 2 t
addw t, in, seven
shlw out, t, shift
convuwl wide, in
accl total, wide
mulf wide, wide, half
copyw:invariant t, seven

.function grid
.flags 2d
.n 16
.m 8
.dest 1 d
.source 1 s
copyb d s
)";

TEST(Parse, EveryDirectiveReachesTheProgram) {
  Parsed r;
  parse(everything, &r);
  // An ASSERT, since the checks below index programs that an erroneous parse might not deliver.
  ASSERT_EQ(r.errors, std::vector<std::string>{});
  ASSERT_EQ(r.programs.size(), 2u);
  VektoProgram *p = r.programs[0];
  EXPECT_STREQ(p->name, "scale_add");
  EXPECT_STREQ(p->backup_name, "scale_add_c");
  EXPECT_STREQ(vekto_parse_get_init_function(p), "setup_kernels");
  // .init stands once, before the first .function, and still has to reach the second program.
  EXPECT_STREQ(vekto_parse_get_init_function(r.programs[1]), "setup_kernels");
  EXPECT_EQ(p->n_multiple, 4);
  EXPECT_EQ(p->n_minimum, 8);
  EXPECT_EQ(p->n_maximum, 4096);
  // The multiple, minimum and maximum forms of .n leave constant_n at 0; a bare number, as in grid
  // below, sets it.
  EXPECT_EQ(p->constant_n, 0);
  EXPECT_FALSE(p->is_2d);

  const VektoVariable *v = p->vars;
  EXPECT_EQ(v[VEKTO_VAR_D1].size, 2);
  EXPECT_STREQ(v[VEKTO_VAR_D1].type_name, "int16_t");
  // Without an align clause the alignment is the element size, 2 here. The next variable says
  // align 1 and keeps that although its size is 4.
  EXPECT_EQ(v[VEKTO_VAR_D1].alignment, 2);
  EXPECT_EQ(v[VEKTO_VAR_D2].size, 4);
  EXPECT_EQ(v[VEKTO_VAR_D2].alignment, 1);
  // The word after the name is "align", which must not be taken for a type name.
  EXPECT_EQ(v[VEKTO_VAR_D2].type_name, nullptr);
  EXPECT_STREQ(v[VEKTO_VAR_S1].type_name, "uint16_t");
  EXPECT_EQ(v[VEKTO_VAR_S2].size, 1);
  EXPECT_EQ(v[VEKTO_VAR_A1].size, 4);
  EXPECT_EQ(v[VEKTO_VAR_C1].value, 7u);
  // The value needs more than 32 bits, so a parser that cut it to an int would give 2.
  EXPECT_EQ(v[VEKTO_VAR_C2].value, 0x100000002ull);
  EXPECT_EQ(v[VEKTO_VAR_C3].value, 0x3f000000u); // 0.5f
  EXPECT_EQ(v[VEKTO_VAR_C4].value, 0xffu);       // -1 in one byte
  // The four parameter directives share one numbering: P1 to P4 follow the order of declaration,
  // and the directive shows up in param_type.
  EXPECT_EQ(v[VEKTO_VAR_P1].param_type, VEKTO_PARAM_TYPE_INT);
  EXPECT_EQ(v[VEKTO_VAR_P2].param_type, VEKTO_PARAM_TYPE_FLOAT);
  EXPECT_EQ(v[VEKTO_VAR_P3].param_type, VEKTO_PARAM_TYPE_INT64);
  EXPECT_EQ(v[VEKTO_VAR_P4].param_type, VEKTO_PARAM_TYPE_DOUBLE);
  EXPECT_EQ(v[VEKTO_VAR_P4].size, 8);
  EXPECT_EQ(v[VEKTO_VAR_T1].size, 2);
  EXPECT_STREQ(v[VEKTO_VAR_T1].name, "t");

  ASSERT_EQ(p->n_insns, 6);
  EXPECT_STREQ(p->insns[1].opcode->name, "shlw");
  // Instruction 1 is "shlw out, t, shift": the first operand is the destination, and the names
  // resolve to D1, T1 and P1.
  EXPECT_EQ(p->insns[1].dest_args[0], VEKTO_VAR_D1);
  EXPECT_EQ(p->insns[1].src_args[0], VEKTO_VAR_T1);
  EXPECT_EQ(p->insns[1].src_args[1], VEKTO_VAR_P1);
  EXPECT_EQ(p->insns[3].dest_args[0], VEKTO_VAR_A1);
  EXPECT_EQ(p->insns[5].flags, unsigned(VEKTO_INSTRUCTION_FLAG_INVARIANT));
  EXPECT_EQ(p->insns[0].flags, 0u);

  VektoProgram *g = r.programs[1];
  EXPECT_TRUE(g->is_2d);
  EXPECT_EQ(g->constant_n, 16);
  EXPECT_EQ(g->constant_m, 8);
  EXPECT_EQ(g->backup_name, nullptr);
  EXPECT_EQ(g->insns[0].src_args[0], VEKTO_VAR_S1); // operands may be separated by blanks
}

// Every error of the file, in line order, each with its line's text: parsing goes on.
TEST(Parse, EveryErrorIsReportedWithItsLine) {
  const char *text = ".dest 2 d1\n"                // 1 outside a function
                     ".function 2fast\n"           // 2 not an identifier
                     ".backup my-backup\n"         // 3 not an identifier
                     ".dest 3 d1\n"                // 4 bad size
                     ".dest 2 d1 unsigned-short\n" // 5 type name
                     ".dest 2 d1\n"
                     ".dest 2 d1\n" // 7 twice
                     ".source 2 s1\n"
                     ".const 1 c1 256\n"      // 9 does not fit
                     ".const 2 c2 1.5\n"      // 10 float in two bytes
                     ".floatparam 8 p1\n"     // 11 float parameter of 8 bytes
                     ".frobnicate\n"          // 12 unknown directive
                     "addx d1, s1, s1\n"      // 13 unknown opcode
                     "addw d1, s1\n"          // 14 operand count
                     "addw d1, s1, nothing\n" // 15 unknown variable
                     ".m 4\n"                 // 16 .m without 2d
                     ".n 0\n"                 // 17 not positive
                     "copyw:fast d1, s1\n"    // 18 unknown flag
                     ".function ok\n"
                     ".dest 4 d1\n"
                     ".source 2 s1\n"
                     "copyw d1, s1\n"  // 22 size mismatch (found by the checks)
                     ".function ok\n"; // 23 defined twice
  Parsed r;
  parse(text, &r);
  std::vector<int> lines;
  // stoi stops at the colon, so "13: unknown opcode" yields 13.
  for (const std::string &e : r.errors)
    lines.push_back(std::stoi(e));
  EXPECT_EQ(lines,
            (std::vector<int>{1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 22, 23}))
      << ::testing::PrintToString(r.errors);
  ASSERT_GE(r.errors.size(), 18u);
  EXPECT_EQ(r.errors[1], "2: function name \"2fast\" is not a C identifier");
  EXPECT_EQ(r.errors[10], "13: unknown opcode \"addx\"");
  EXPECT_EQ(r.errors[12], "15: unknown variable \"nothing\"");
  EXPECT_EQ(r.sources[12], "addw d1, s1, nothing");
  EXPECT_NE(r.errors[16].find("wants 2"), std::string::npos) << r.errors[16];
  EXPECT_EQ(r.sources[16], "copyw d1, s1");
}

TEST(Parse, NamesThatReachGeneratedCMustBeIdentifiers) {
  // Each text holds a single mistake, so more than one error would mean that it caused follow-on
  // reports. In the last one _ok is a valid type name and the word after it is the surplus.
  const char *const bad[] = {
      ".init 9init\n.function k\n", ".function k;\n",
      ".function k\n.backup a.b\n", ".function k\n.dest 2 d1 int*\n",
      ".function k\n.dest 2 d-1\n", ".function k\n.temp 2 t1 _ok extra\n",
  };
  for (const char *text : bad) {
    Parsed r;
    parse(text, &r);
    EXPECT_EQ(r.errors.size(), 1u) << text << ::testing::PrintToString(r.errors);
  }
}

TEST(Parse, TypeKeywordsAreTypeNames) {
  Parsed r;
  parse(".function k\n.dest 4 d1 float\n.source 2 s1 short\n.temp 4 t1 unsigned\n", &r);
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  ASSERT_EQ(r.programs.size(), 1u);
  EXPECT_STREQ(r.programs[0]->vars[VEKTO_VAR_D1].type_name, "float");
}

TEST(Parse, EdgesOfTheText) {
  {
    Parsed r;
    parse("", &r);
    EXPECT_TRUE(r.programs.empty());
    EXPECT_TRUE(r.errors.empty());
  }
  {
    // CR LF line ends, comments, a last line without a line feed
    Parsed r;
    // The constant is the lowest 64-bit signed value, whose magnitude does not fit a signed 64-bit
    // integer. The copyq line has no line feed and must still count as an instruction.
    parse(".function k\r\n.dest 8 d1 # out\r\n.const 8 c1 -9223372036854775808\r\ncopyq d1 c1", &r);
    ASSERT_EQ(r.errors, std::vector<std::string>{});
    ASSERT_EQ(r.programs.size(), 1u);
    EXPECT_EQ(r.programs[0]->vars[VEKTO_VAR_C1].value, 0x8000000000000000ull);
    EXPECT_EQ(r.programs[0]->n_insns, 1);
  }
  {
    // 8-byte constants may be written unsigned; one past the range is refused
    Parsed r;
    // The first constant is 2^64 - 1 and fits, the second is 2^64 and does not. In four bytes
    // -2^31 - 1 is refused and 2^32 - 1 is accepted, which makes two errors in all.
    parse(".function k\n.const 8 c1 18446744073709551615\n.const 8 c2 18446744073709551616\n"
          ".const 4 c3 -2147483649\n.const 4 c4 4294967295\n",
          &r);
    EXPECT_EQ(r.errors.size(), 2u) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(r.programs[0]->vars[VEKTO_VAR_C1].value, ~0ull);
  }
  {
    // vekto_parse gives the count and programs, errors only logged
    VektoProgram **programs = nullptr;
    vekto_debug_set_level(0);
    EXPECT_EQ(vekto_parse(".function a\n.function b\n.bogus\n", &programs), 2);
    vekto_debug_set_level(1);
    vekto_program_free(programs[0]);
    vekto_program_free(programs[1]);
    std::free(programs);
  }
}

TEST(Parse, TooManyOfAKind) {
  std::string text = ".function k\n";
  for (int i = 0; i < 5; i++)
    text += ".dest 1 d" + std::to_string(i) + "\n";
  Parsed r;
  parse(text.c_str(), &r);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "6: too many variables of this kind");
}

} // namespace

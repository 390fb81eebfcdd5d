// SPDX-License-Identifier: LGPL-2.1-or-later
// Bytecode: a program read back from its bytecode writes the same bytes, keeps every field,
// and the reader refuses anything that is not exactly one program.
#include "vekto/internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Programs are built, written as bytecode, read back and written again, and both the bytes and the
// fields are compared. rich_program sets many kinds of property and variable so that a dropped one
// shows up, and parsed kernels add programs that came from text. The refusal test starts from
// valid bytes and damages them, or spells out short sequences by hand, and expects null from the
// reader that is told the length.
VektoProgram *rich_program() {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "rich");
  vekto_program_set_backup_name(p, "rich_c");
  vekto_program_set_2d(p);
  vekto_program_set_constant_n(p, 16);
  vekto_program_set_constant_m(p, 3);
  vekto_program_set_n_multiple(p, 4);
  vekto_program_set_n_minimum(p, 4);
  vekto_program_set_n_maximum(p, 64);
  vekto_program_add_destination_full(p, 2, "d1", "int16_t", 1);
  vekto_program_add_destination(p, 1, "d2");
  vekto_program_add_source_full(p, 4, "s1", nullptr, 16);
  vekto_program_add_accumulator(p, 4, "a1");
  vekto_program_add_constant_int64(p, 8, -2, "c1");
  vekto_program_add_constant(p, 4, 0x10000, "c2");
  vekto_program_add_parameter_double(p, 8, "p1");
  vekto_program_add_parameter(p, 2, "p2");
  vekto_program_add_temporary(p, 2, "t1");
  vekto_program_append_ds_str(p, "convlw", "t1", "s1");
  vekto_program_append_str(p, "shlw", "d1", "t1", "p2");
  vekto_program_append_dds_str(p, "splitwb", "d2", "t1", "t1");
  // Appended by slot number with a flag set, so that the comparison of flags further down has a
  // value other than zero to check. The last two zeros fill operands this call does not use.
  vekto_program_append_2(p, "accl", VEKTO_INSTRUCTION_FLAG_INVARIANT, VEKTO_VAR_A1, VEKTO_VAR_C2, 0,
                         0);
  return p;
}

std::vector<uint8_t> bytes_of(VektoProgram *p) {
  VektoBytecode *bc = vekto_bytecode_from_program(p);
  // The bytes are copied out before the bytecode object is freed, so the result stands on its own.
  std::vector<uint8_t> out(bc->bytecode, bc->bytecode + bc->length);
  vekto_bytecode_free(bc);
  return out;
}

TEST(Bytecode, RoundTripsExactly) {
  VektoProgram *p = rich_program();
  // Set directly on the field, and before the bytes are made, since the check on the copy needs it
  // to be in them.
  p->init_function = vekto::dup("init_all");
  std::vector<uint8_t> bc = bytes_of(p);
  // This reader is given no length, so it must find the end of the program from the bytes alone.
  VektoProgram *q = vekto_program_new_from_static_bytecode(bc.data());
  ASSERT_NE(q, nullptr);
  // Equal bytes show that reading loses nothing the writer stored. A field that the writer itself
  // left out would pass here, which is why the fields are compared one by one as well.
  EXPECT_EQ(bytes_of(q), bc);
  EXPECT_STREQ(q->name, "rich");
  EXPECT_STREQ(q->backup_name, "rich_c");
  EXPECT_STREQ(q->init_function, "init_all");
  EXPECT_EQ(q->constant_n, 16);
  EXPECT_EQ(q->constant_m, 3);
  EXPECT_EQ(q->n_multiple, 4);
  EXPECT_EQ(q->n_maximum, 64);
  for (int i = 0; i < VEKTO_N_VARIABLES; i++) {
    EXPECT_EQ(q->vars[i].size, p->vars[i].size) << i;
    EXPECT_EQ(q->vars[i].vartype, p->vars[i].vartype) << i;
    EXPECT_EQ(q->vars[i].param_type, p->vars[i].param_type) << i;
    EXPECT_EQ(q->vars[i].alignment, p->vars[i].alignment) << i;
    EXPECT_EQ(q->vars[i].value, p->vars[i].value) << i;
    // Unused slots can have a null name, which std::string may not be built from, so "-" takes its
    // place on both sides.
    EXPECT_EQ(std::string(q->vars[i].name ? q->vars[i].name : "-"),
              std::string(p->vars[i].name ? p->vars[i].name : "-"));
  }
  EXPECT_STREQ(q->vars[VEKTO_VAR_D1].type_name, "int16_t");
  // An assertion, because the loop below reads four instructions from each program.
  ASSERT_EQ(q->n_insns, 4);
  for (int k = 0; k < 4; k++) {
    // Pointers are compared, not names: both programs must refer to the same opcode entry.
    EXPECT_EQ(q->insns[k].opcode, p->insns[k].opcode);
    EXPECT_EQ(q->insns[k].flags, p->insns[k].flags);
    EXPECT_EQ(
        std::memcmp(q->insns[k].dest_args, p->insns[k].dest_args, sizeof p->insns[k].dest_args), 0);
    EXPECT_EQ(std::memcmp(q->insns[k].src_args, p->insns[k].src_args, sizeof p->insns[k].src_args),
              0);
  }
  // the bounded reader takes the same bytes
  VektoProgram *r = vekto_program_new_from_bytecode(bc.data(), static_cast<int>(bc.size()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(bytes_of(r), bc);
  vekto_program_free(r);
  vekto_program_free(q);
  vekto_program_free(p);
}

TEST(Bytecode, ParsedKernelsRoundTrip) {
  VektoProgram **programs = nullptr;
  int n = vekto_parse(".function a\n.dest 4 d\n.source 4 s\n.floatparam 4 f\nmulf d, s, f\n"
                      ".function b\n.flags 2d\n.dest 1 x\n.const 1 c -128\ncopyb x c\n",
                      &programs);
  ASSERT_EQ(n, 2);
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> bc = bytes_of(programs[i]);
    VektoProgram *q = vekto_program_new_from_static_bytecode(bc.data());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(bytes_of(q), bc);
    vekto_program_free(q);
    vekto_program_free(programs[i]);
  }
  // The array from vekto_parse is released separately from the programs it pointed to, which the
  // loop has freed.
  std::free(programs);
}

TEST(Bytecode, ReaderRefusesWhatIsNotOneProgram) {
  VektoProgram *p = rich_program();
  std::vector<uint8_t> bc = bytes_of(p);
  // The remaining checks work on the copied bytes and no longer need the program.
  vekto_program_free(p);
  // every truncation
  for (size_t len = 0; len < bc.size(); len++)
    EXPECT_EQ(vekto_program_new_from_bytecode(bc.data(), static_cast<int>(len)), nullptr) << len;
  // trailing bytes
  std::vector<uint8_t> longer = bc;
  longer.push_back(0);
  EXPECT_EQ(vekto_program_new_from_bytecode(longer.data(), static_cast<int>(longer.size())),
            nullptr);
  // a bad magic, an unknown record, an opcode index past the set
  std::vector<uint8_t> bad = bc;
  // Just one byte differs from a sequence that the round trip test accepts, so the refusal can be
  // put down to it.
  bad[0] = 'X';
  EXPECT_EQ(vekto_program_new_from_bytecode(bad.data(), static_cast<int>(bad.size())), nullptr);
  const uint8_t unknown[] = {'V', 'K', 1, 99, 0};
  EXPECT_EQ(vekto_program_new_from_bytecode(unknown, sizeof unknown), nullptr);
  const uint8_t far_opcode[] = {'V', 'K', 1, 11, 0xff, 0x7f, 0, 0, 0, 0};
  EXPECT_EQ(vekto_program_new_from_bytecode(far_opcode, sizeof far_opcode), nullptr);
  // a setting given twice, or a variable in the slot of another kind
  const uint8_t twice[] = {'V', 'K', 1, 5, 2, 5, 2, 0};
  EXPECT_EQ(vekto_program_new_from_bytecode(twice, sizeof twice), nullptr);
  const uint8_t wrong_kind[] = {'V', 'K', 1, 10, 4, VEKTO_VAR_TYPE_DEST, 2, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(vekto_program_new_from_bytecode(wrong_kind, sizeof wrong_kind), nullptr);
  // an overlong number
  const uint8_t overlong[] = {'V', 'K', 1, 5, 0x82, 0x00, 0};
  EXPECT_EQ(vekto_program_new_from_bytecode(overlong, sizeof overlong), nullptr);
  // The same opening bytes with nothing but the closing 0 are accepted as an empty program. This
  // shows that the handwritten sequences above are refused for what follows the opening, not for
  // the opening itself.
  const uint8_t minimal[] = {'V', 'K', 1, 0};
  VektoProgram *empty = vekto_program_new_from_bytecode(minimal, sizeof minimal);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->n_insns, 0);
  vekto_program_free(empty);
}

} // namespace

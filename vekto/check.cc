// SPDX-License-Identifier: LGPL-2.1-or-later
// The checks every compile runs before a target sees the program.
#include "vekto/internal.h"

#include <string>

namespace vekto {
namespace {

// Validates a program: first its variables, then its settings, then its instructions in order.
// check_program stops at the first problem, where fail stores the result code and the text and
// returns the false that is passed on. Along the instructions it tracks by slot which variables
// have been written and which temporaries hold the same value for all elements, and fills the
// invariant vector from that. If a record is given, the use ranges of its variables are filled in
// on the way, so after a failure they and the vector may be incomplete.
bool fail(int *result, std::string *message, int code, const std::string &text) {
  *result = code;
  *message = text;
  return false;
}

std::string var_label(const VektoProgram *p, int slot) {
  const VektoVariable &v = p->vars[slot];
  return v.name ? std::string(v.name) : slot_name(slot);
}

} // namespace

// result, message and invariant must be real pointers; record and bad_insn may be null. On a
// failure tied to an instruction, bad_insn holds its index from 0, while the message counts from
// 1.
bool check_program(const VektoProgram *p, int *result, std::string *message,
                   std::vector<bool> *invariant, VektoProgram *record, int *bad_insn) {
  if (bad_insn)
    *bad_insn = -1;
  // An error noted while the program was being built comes first; nothing else is looked at then.
  const std::string &early = priv(p)->build_error;
  if (!early.empty())
    return fail(result, message, VEKTO_COMPILE_RESULT_PARSE, early);
  for (int i = 0; i < VEKTO_N_VARIABLES; i++) {
    const VektoVariable &v = p->vars[i];
    if (record) {
      // Cleared for unused slots as well, so a repeated check leaves no old ranges behind.
      record->vars[i].used = 0;
      record->vars[i].first_use = record->vars[i].last_use = -1;
    }
    if (!v.size)
      continue;
    if (v.vartype == VEKTO_VAR_TYPE_PARAM) {
      if ((v.param_type == VEKTO_PARAM_TYPE_FLOAT && v.size != 4) ||
          ((v.param_type == VEKTO_PARAM_TYPE_INT64 || v.param_type == VEKTO_PARAM_TYPE_DOUBLE) &&
           v.size != 8))
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    "parameter " + var_label(p, i) + " has the wrong size for its type");
    }
    if (v.vartype == VEKTO_VAR_TYPE_ACCUMULATOR && v.size != 2 && v.size != 4)
      return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                  "accumulator " + var_label(p, i) + " must have 2 or 4 bytes");
    // A power of two has one bit set: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass the bit test,
    // so it is excluded first.
    if ((v.vartype == VEKTO_VAR_TYPE_DEST || v.vartype == VEKTO_VAR_TYPE_SRC) &&
        (v.alignment <= 0 || (v.alignment & (v.alignment - 1)) != 0))
      return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                  "alignment of " + var_label(p, i) + " is not a power of two");
  }
  if (p->constant_n < 0 || p->constant_m < 0 || p->n_multiple < 0 || p->n_minimum < 0 ||
      p->n_maximum < 0)
    return fail(result, message, VEKTO_COMPILE_RESULT_PARSE, "negative n or m setting");
  if (p->constant_m && !p->is_2d)
    return fail(result, message, VEKTO_COMPILE_RESULT_PARSE, "constant m in a 1-D program");

  bool written[VEKTO_N_VARIABLES] = {};
  bool inv_temp[VEKTO_N_VARIABLES] = {};
  invariant->assign(p->n_insns, false);
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    const VektoOpcode *op = insn.opcode;
    if (bad_insn)
      *bad_insn = k;
    std::string where = "instruction " + std::to_string(k + 1);
    if (!op)
      return fail(result, message, VEKTO_COMPILE_RESULT_PARSE, where + " has no opcode");
    where += " (" + std::string(op->name) + ")";
    // Stays true while the sources are constants, parameters or invariant temporaries; one array
    // source makes it false.
    bool inv = true;
    for (int s = 0; s < 4; s++) {
      if (!op->src_size[s])
        continue;
      int slot = insn.src_args[s];
      if (slot < 0 || slot >= VEKTO_N_VARIABLES || !p->vars[slot].size)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": source " + std::to_string(s + 1) + " is not a variable");
      const VektoVariable &v = p->vars[slot];
      if (v.size != op->src_size[s])
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": " + var_label(p, slot) + " has " + std::to_string(v.size) +
                        " bytes, the opcode wants " + std::to_string(op->src_size[s]));
      if (v.vartype == VEKTO_VAR_TYPE_ACCUMULATOR)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": accumulator " + var_label(p, slot) + " read as a source");
      // written is updated after both operand loops, so an instruction that reads its own
      // temporary needs an earlier write.
      if (v.vartype == VEKTO_VAR_TYPE_TEMP && !written[slot])
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": temporary " + var_label(p, slot) + " read before it is written");
      if (s == 1 && (op->flags & VEKTO_OPCODE_FLAG_SCALAR) && v.vartype != VEKTO_VAR_TYPE_CONST &&
          v.vartype != VEKTO_VAR_TYPE_PARAM)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": the second source must be a constant or a parameter");
      bool v_inv = v.vartype == VEKTO_VAR_TYPE_CONST || v.vartype == VEKTO_VAR_TYPE_PARAM ||
                   (v.vartype == VEKTO_VAR_TYPE_TEMP && inv_temp[slot]);
      inv = inv && v_inv;
    }
    for (int d = 0; d < 2; d++) {
      if (!op->dest_size[d])
        continue;
      int slot = insn.dest_args[d];
      if (slot < 0 || slot >= VEKTO_N_VARIABLES || !p->vars[slot].size)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": destination " + std::to_string(d + 1) + " is not a variable");
      const VektoVariable &v = p->vars[slot];
      if (v.size != op->dest_size[d])
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": " + var_label(p, slot) + " has " + std::to_string(v.size) +
                        " bytes, the opcode wants " + std::to_string(op->dest_size[d]));
      bool acc_op = op->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR;
      bool acc_var = v.vartype == VEKTO_VAR_TYPE_ACCUMULATOR;
      if (acc_op != acc_var)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + (acc_op ? ": the destination must be an accumulator"
                                    : ": an accumulator is written by a non-accumulating opcode"));
      if (v.vartype != VEKTO_VAR_TYPE_DEST && v.vartype != VEKTO_VAR_TYPE_TEMP && !acc_var)
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": " + var_label(p, slot) + " cannot be written");
      if (d == 1 && slot == insn.dest_args[0])
        return fail(result, message, VEKTO_COMPILE_RESULT_VARIABLE,
                    where + ": both destinations are " + var_label(p, slot));
    }
    // The flag is a claim that gets checked; an instruction without it can still come out
    // invariant in the vector.
    if ((insn.flags & VEKTO_INSTRUCTION_FLAG_INVARIANT) && !inv)
      return fail(result, message, VEKTO_COMPILE_RESULT_PARSE,
                  where + " is marked invariant but reads a per-element operand");
    if (insn.flags & ~unsigned(VEKTO_INSTRUCTION_FLAG_INVARIANT))
      return fail(result, message, VEKTO_COMPILE_RESULT_PARSE,
                  where + " has unknown flags " + std::to_string(insn.flags));
    // Accumulating has to repeat for each element even when the source stays the same: adding a
    // parameter of 3 over 8 elements must give 24, not 3.
    if (op->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR)
      inv = false;
    (*invariant)[k] = inv;
    // first_use is set once and last_use moves on, so a temporary written at index 1 and read at
    // index 4 gets the range 1 to 4.
    auto touch = [&](int slot) {
      if (!record)
        return;
      VektoVariable &v = record->vars[slot];
      v.used = 1;
      if (v.first_use < 0)
        v.first_use = k;
      v.last_use = k;
    };
    for (int s = 0; s < 4; s++)
      if (op->src_size[s])
        touch(insn.src_args[s]);
    for (int d = 0; d < 2; d++)
      if (op->dest_size[d]) {
        int slot = insn.dest_args[d];
        touch(slot);
        written[slot] = true;
        // The latest write decides: a temporary computed from two constants is invariant, but once
        // it is rewritten from an array source, its later readers are not.
        inv_temp[slot] = inv;
      }
  }
  // The loop left the last index here; -1 tells that no instruction is at fault.
  if (bad_insn)
    *bad_insn = -1;
  return true;
}

} // namespace vekto

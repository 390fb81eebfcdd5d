// SPDX-License-Identifier: LGPL-2.1-or-later
// The reference emulator: runs any program element by element through each opcode's emulate
// function. It defines what every target computes; it is plain rather than fast.
#include "vekto/internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vekto {
namespace {

// The value of a constant or parameter as an element of its size (little-endian bytes).
vekto_uint64 scalar_value(const VektoProgram *p, const VektoExecutor *ex, int slot) {
  const VektoVariable &v = p->vars[slot];
  if (v.vartype == VEKTO_VAR_TYPE_CONST)
    return v.value;
  vekto_uint32 low = static_cast<vekto_uint32>(ex->params[slot]);
  if (v.param_type == VEKTO_PARAM_TYPE_INT64 || v.param_type == VEKTO_PARAM_TYPE_DOUBLE) {
    vekto_uint32 high = static_cast<vekto_uint32>(ex->params[VEKTO_VAR_T1 + slot - VEKTO_VAR_P1]);
    return (vekto_uint64(high) << 32) | low;
  }
  // int parameters of 8-byte elements are sign-extended
  return static_cast<vekto_uint64>(static_cast<vekto_int64>(ex->params[slot]));
}

char *row(const VektoExecutor *ex, int slot, int r) {
  return static_cast<char *>(ex->arrays[slot]) + static_cast<ptrdiff_t>(r) * ex->params[slot];
}

} // namespace

// Element by element: each array element is loaded into its slot's register, every
// instruction runs once on the registers, and the written destinations are stored.
void emulate(const VektoProgram *p, VektoExecutor *ex) {
  int n = p->constant_n ? p->constant_n : ex->n;
  int m = 1;
  if (p->is_2d)
    m = p->constant_m ? p->constant_m : VEKTO_EXECUTOR_M(ex);
  bool read[VEKTO_N_VARIABLES], written[VEKTO_N_VARIABLES];
  slot_uses(p, read, written);

  vekto_uint64 regs[VEKTO_N_VARIABLES] = {};
  vekto_uint64 acc[VEKTO_N_ACCUM_VARS] = {};
  for (int slot = 0; slot < VEKTO_N_VARIABLES; slot++) {
    VektoVarType t = p->vars[slot].vartype;
    if (read[slot] && (t == VEKTO_VAR_TYPE_CONST || t == VEKTO_VAR_TYPE_PARAM))
      regs[slot] = scalar_value(p, ex, slot);
  }
  std::vector<VektoOpcodeExecutor> ops(p->n_insns);
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    const VektoOpcode *op = insn.opcode;
    VektoOpcodeExecutor &opex = ops[k];
    opex.opcode = op;
    for (int s = 0; s < 4; s++)
      if (op->src_size[s])
        opex.src_ptrs[s] = &regs[insn.src_args[s]];
    for (int d = 0; d < 2; d++)
      if (op->dest_size[d]) {
        int slot = insn.dest_args[d];
        opex.dest_ptrs[d] = p->vars[slot].vartype == VEKTO_VAR_TYPE_ACCUMULATOR
                                ? &acc[slot - VEKTO_VAR_A1]
                                : &regs[slot];
      }
  }
  // the arrays each element comes from (sources, and destinations read in place) and goes to
  int loads[VEKTO_N_DEST_VARS + VEKTO_N_SRC_VARS], stores[VEKTO_N_DEST_VARS];
  int n_loads = 0, n_stores = 0;
  for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_S8; slot++) {
    if (read[slot])
      loads[n_loads++] = slot;
    if (slot <= VEKTO_VAR_D4 && written[slot])
      stores[n_stores++] = slot;
  }
  for (int r = 0; r < m; r++) {
    for (int i = 0; i < n; i++) {
      for (int k = 0; k < n_loads; k++) {
        int slot = loads[k], size = p->vars[slot].size;
        std::memcpy(&regs[slot], row(ex, slot, r) + static_cast<ptrdiff_t>(i) * size, size);
      }
      for (VektoOpcodeExecutor &opex : ops)
        opex.opcode->emulate(&opex, 1);
      for (int k = 0; k < n_stores; k++) {
        int slot = stores[k], size = p->vars[slot].size;
        std::memcpy(row(ex, slot, r) + static_cast<ptrdiff_t>(i) * size, &regs[slot], size);
      }
    }
  }
  for (int a = 0; a < VEKTO_N_ACCUM_VARS; a++) {
    int size = p->vars[VEKTO_VAR_A1 + a].size;
    vekto_uint64 mask = size >= 4 ? 0xffffffffu : (vekto_uint64(1) << (8 * size)) - 1;
    ex->accumulators[a] = static_cast<int>(static_cast<vekto_uint32>(acc[a] & mask));
  }
}

} // namespace vekto

// The reference emulator: runs any program, chunk by chunk, through each opcode's emulate
// function. It defines what every target computes.
#include "vekto/internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vekto {
namespace {

constexpr int CHUNK = 256;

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

void emulate(const VektoProgram *p, VektoExecutor *ex) {
  int n = p->constant_n ? p->constant_n : ex->n;
  int m = 1;
  if (p->is_2d)
    m = p->constant_m ? p->constant_m : VEKTO_EXECUTOR_M(ex);
  vekto_uint64 acc[VEKTO_N_ACCUM_VARS] = {};

  bool used[VEKTO_N_VARIABLES], written[VEKTO_N_VARIABLES];
  slot_uses(p, used, written);
  for (int slot = 0; slot < VEKTO_N_VARIABLES; slot++)
    used[slot] = used[slot] || written[slot];
  std::vector<vekto_uint64> buffers(static_cast<size_t>(VEKTO_N_VARIABLES) * CHUNK);
  auto buf = [&](int slot) { return reinterpret_cast<char *>(&buffers[slot * CHUNK]); };
  for (int slot = 0; slot < VEKTO_N_VARIABLES; slot++) {
    VektoVarType t = p->vars[slot].vartype;
    if (!used[slot] || (t != VEKTO_VAR_TYPE_CONST && t != VEKTO_VAR_TYPE_PARAM))
      continue;
    vekto_uint64 value = scalar_value(p, ex, slot);
    int size = p->vars[slot].size;
    for (int i = 0; i < CHUNK; i++)
      std::memcpy(buf(slot) + i * size, &value, size);
  }

  for (int r = 0; r < m; r++) {
    for (int off = 0; off < n; off += CHUNK) {
      int count = std::min(CHUNK, n - off);
      for (int slot = 0; slot < VEKTO_N_ACCUM_VARS + VEKTO_VAR_S8 + 1; slot++) {
        if (slot > VEKTO_VAR_S8 || !used[slot])
          continue;
        int size = p->vars[slot].size;
        std::memcpy(buf(slot), row(ex, slot, r) + static_cast<ptrdiff_t>(off) * size,
                    static_cast<size_t>(count) * size);
      }
      for (int k = 0; k < p->n_insns; k++) {
        const VektoInstruction &insn = p->insns[k];
        const VektoOpcode *op = insn.opcode;
        VektoOpcodeExecutor opex = {};
        opex.opcode = op;
        for (int s = 0; s < 4; s++)
          if (op->src_size[s])
            opex.src_ptrs[s] = buf(insn.src_args[s]);
        for (int d = 0; d < 2; d++)
          if (op->dest_size[d]) {
            int slot = insn.dest_args[d];
            opex.dest_ptrs[d] = p->vars[slot].vartype == VEKTO_VAR_TYPE_ACCUMULATOR
                                    ? static_cast<void *>(&acc[slot - VEKTO_VAR_A1])
                                    : buf(slot);
          }
        op->emulate(&opex, count);
      }
      for (int slot = VEKTO_VAR_D1; slot <= VEKTO_VAR_D4; slot++) {
        if (!used[slot])
          continue;
        int size = p->vars[slot].size;
        std::memcpy(row(ex, slot, r) + static_cast<ptrdiff_t>(off) * size, buf(slot),
                    static_cast<size_t>(count) * size);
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

// SPDX-License-Identifier: LGPL-2.1-or-later
// Executors: what a program runs on.
#include "vekto/internal.h"

#include <cstdlib>
#include <cstring>

using namespace vekto;

extern "C" {

// Creates executors, fills in their arrays, sizes and parameters by slot, and runs them through
// compiled code, the backup function or the emulator. The executor starts zeroed and only points
// at its program, which freeing the executor leaves alone. One params table serves several uses:
// strides for arrays, values for parameters, and the high halves of 64-bit parameters in the T
// slots. When no program is set, the run functions work from the executor's VektoCode instead.
VektoExecutor *vekto_executor_new(VektoProgram *p) {
  auto *ex = static_cast<VektoExecutor *>(std::calloc(1, sizeof(VektoExecutor)));
  if (ex)
    ex->program = p;
  return ex;
}

void vekto_executor_free(VektoExecutor *ex) {
  std::free(ex);
}

void vekto_executor_set_program(VektoExecutor *ex, VektoProgram *p) {
  ex->program = p;
}

// Guards the table indexes; setters silently ignore a slot outside the range.
static bool slot_ok(int var) {
  return var >= 0 && var < VEKTO_N_VARIABLES;
}

void vekto_executor_set_array(VektoExecutor *ex, int var, void *ptr) {
  if (slot_ok(var))
    ex->arrays[var] = ptr;
}

// In bytes, as the emulator uses it: with stride 100, row 2 starts 200 bytes in.
void vekto_executor_set_stride(VektoExecutor *ex, int var, int stride) {
  if (slot_ok(var))
    ex->params[var] = stride;
}

void vekto_executor_set_n(VektoExecutor *ex, int n) {
  ex->n = n;
}
void vekto_executor_set_m(VektoExecutor *ex, int m) {
  VEKTO_EXECUTOR_M(ex) = m;
}

void vekto_executor_set_param(VektoExecutor *ex, int var, int value) {
  if (slot_ok(var))
    ex->params[var] = value;
}

// Passes the bits, not a converted number: 1.0f is stored as 0x3f800000.
void vekto_executor_set_param_float(VektoExecutor *ex, int var, float value) {
  vekto_union32 u;
  u.f = value;
  vekto_executor_set_param(ex, var, u.i);
}

void vekto_executor_set_param_int64(VektoExecutor *ex, int var, vekto_int64 value) {
  if (var < VEKTO_VAR_P1 || var > VEKTO_VAR_P8)
    return;
  vekto_uint64 bits = static_cast<vekto_uint64>(value);
  // The low half goes to the P slot and the high half to the matching T slot: 0x100000002 stores 2
  // and 1. The emulator joins them again.
  ex->params[var] = static_cast<int>(static_cast<vekto_uint32>(bits));
  ex->params[VEKTO_VAR_T1 + var - VEKTO_VAR_P1] =
      static_cast<int>(static_cast<vekto_uint32>(bits >> 32));
}

void vekto_executor_set_param_double(VektoExecutor *ex, int var, double value) {
  vekto_union64 u;
  u.f = value;
  vekto_executor_set_param_int64(ex, var, u.i);
}

int vekto_executor_get_accumulator(VektoExecutor *ex, int var) {
  if (var < VEKTO_VAR_A1 || var > VEKTO_VAR_A4)
    return 0;
  return ex->accumulators[var - VEKTO_VAR_A1];
}

void vekto_executor_run(VektoExecutor *ex) {
  VektoProgram *p = ex->program;
  if (!p) {
    VEKTO_EXECUTOR_CODE(ex)->exec(ex);
    return;
  }
  // Compiles on demand, so the first run may pay for it; a program already compiled goes straight
  // to its code.
  if (!priv(p)->compiled)
    vekto_program_compile(p);
  p->code_exec(ex);
}

void vekto_executor_run_backup(VektoExecutor *ex) {
  const VektoProgram *p = ex->program ? ex->program : code_model(VEKTO_EXECUTOR_CODE(ex));
  fallback_exec(p)(ex);
}

void vekto_executor_emulate(VektoExecutor *ex) {
  const VektoProgram *p = ex->program ? ex->program : code_model(VEKTO_EXECUTOR_CODE(ex));
  // The emulator needs checked operands; a program that fails its checks does nothing.
  int result;
  std::string message;
  std::vector<bool> invariant;
  // Checked at each call; the invariant list is filled in but not used by emulation.
  if (!check_program(p, &result, &message, &invariant)) {
    VEKTO_ERROR("cannot run program %s: %s", p->name ? p->name : "(unnamed)", message.c_str());
    return;
  }
  emulate(p, ex);
}

} // extern "C"

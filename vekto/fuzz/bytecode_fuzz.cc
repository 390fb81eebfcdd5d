// SPDX-License-Identifier: LGPL-2.1-or-later
// The bytecode reader on arbitrary bytes: what it accepts writes back the same bytes, and runs
// through the checks, the C target and (when it passes them) the emulator without harm.
#include "vekto/internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16)
    return 0;
  vekto_debug_set_level(0);
  VektoProgram *p = vekto_program_new_from_bytecode(data, static_cast<int>(size));
  if (!p)
    return 0;
  VektoBytecode *bc = vekto_bytecode_from_program(p);
  if (static_cast<size_t>(bc->length) != size || std::memcmp(bc->bytecode, data, size) != 0)
    abort();
  vekto_bytecode_free(bc);
  if (vekto_program_compile_full(p, vekto_target_get_by_name("c"), 0) < 0x200 && !p->is_2d &&
      p->constant_n <= 64) {
    std::vector<uint64_t> arrays[12];
    VektoExecutor ex = {};
    ex.program = p;
    ex.n = p->constant_n ? p->constant_n : 16;
    for (int s = 0; s < 12; s++) {
      arrays[s].assign(64, 0x0102030405060708ull);
      ex.arrays[s] = arrays[s].data();
    }
    vekto_executor_emulate(&ex);
  }
  vekto_program_free(p);
  return 0;
}

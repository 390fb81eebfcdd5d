// SPDX-License-Identifier: LGPL-2.1-or-later
// The parser on arbitrary text; whatever parses is also checked, compiled to C and round-tripped
// through bytecode.
#include "vekto/internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Parses arbitrary bytes as text, compiles each resulting program to C, then writes it to
// bytecode, reads it back and writes it again. A rejected read or differing bytes abort. Parsing
// stops at the first zero byte, because the text is passed as a C string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  VektoProgram **programs = nullptr;
  VektoParseError **errors = nullptr;
  int n = 0, n_errors = 0;
  vekto_debug_set_level(0);
  vekto_parse_code(text.c_str(), &programs, &n, &errors, &n_errors);
  for (int i = 0; i < n; i++) {
    VektoProgram *p = programs[i];
    // The result is ignored: a program may fail its checks and must still survive the round trip.
    vekto_program_compile_full(p, vekto_target_get_by_name("c"), VEKTO_TARGET_C_BARE);
    VektoBytecode *bc = vekto_bytecode_from_program(p);
    VektoProgram *q = vekto_program_new_from_bytecode(bc->bytecode, bc->length);
    if (!q)
      abort();
    VektoBytecode *bc2 = vekto_bytecode_from_program(q);
    // Lengths are compared first, so memcmp stays within both buffers.
    if (bc2->length != bc->length || std::memcmp(bc->bytecode, bc2->bytecode, bc->length) != 0)
      abort();
    vekto_bytecode_free(bc2);
    vekto_bytecode_free(bc);
    vekto_program_free(q);
    vekto_program_free(p);
  }
  std::free(programs);
  vekto_parse_error_freev(errors);
  return 0;
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What a code-generating target sees: one checked program to compile, a place for its
// machine code and text, and a way to fail. Targets are listed in a static table (target.cc).
#pragma once

#include <vekto/vekto.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Field offsets of VektoExecutor, for code generators that address it from a register.
enum : int {
  VEKTO_EXECUTOR_OFFSET_PROGRAM = 0,
  VEKTO_EXECUTOR_OFFSET_N = 8,
  VEKTO_EXECUTOR_OFFSET_COUNTER1 = 12,
  VEKTO_EXECUTOR_OFFSET_COUNTER2 = 16,
  VEKTO_EXECUTOR_OFFSET_COUNTER3 = 20,
  VEKTO_EXECUTOR_OFFSET_ARRAYS = 24,        // void *arrays[64]: + 8 * slot
  VEKTO_EXECUTOR_OFFSET_PARAMS = 536,       // int params[64]: + 4 * slot
  VEKTO_EXECUTOR_OFFSET_ACCUMULATORS = 792, // int accumulators[4]: + 4 * (slot - A1)
  VEKTO_EXECUTOR_OFFSET_M = VEKTO_EXECUTOR_OFFSET_PARAMS + 4 * VEKTO_VAR_A1,
};
static_assert(offsetof(VektoExecutor, program) == VEKTO_EXECUTOR_OFFSET_PROGRAM);
static_assert(offsetof(VektoExecutor, n) == VEKTO_EXECUTOR_OFFSET_N);
static_assert(offsetof(VektoExecutor, counter1) == VEKTO_EXECUTOR_OFFSET_COUNTER1);
static_assert(offsetof(VektoExecutor, counter2) == VEKTO_EXECUTOR_OFFSET_COUNTER2);
static_assert(offsetof(VektoExecutor, counter3) == VEKTO_EXECUTOR_OFFSET_COUNTER3);
static_assert(offsetof(VektoExecutor, arrays) == VEKTO_EXECUTOR_OFFSET_ARRAYS);
static_assert(offsetof(VektoExecutor, params) == VEKTO_EXECUTOR_OFFSET_PARAMS);
static_assert(offsetof(VektoExecutor, accumulators) == VEKTO_EXECUTOR_OFFSET_ACCUMULATORS);

namespace vekto {

// Executable code a target made; released with the program or VektoCode that holds it.
struct NativeCode {
  VektoExecutorFunc exec = nullptr; // entry point, void exec (VektoExecutor *ex)
  void (*release)(void *handle) = nullptr;
  void *handle = nullptr;
};

// One compile of one program. The program has passed the checks (check.cc): every operand
// names a used slot of the size its opcode wants (a destination may also be read as a source:
// it then holds what the array held, or what an earlier instruction wrote), temporaries are
// written before they are read, vars[].used / first_use / last_use are set, and invariant[i]
// says that instruction i has one value for every element (all its sources are constants,
// parameters or temporaries last written by invariant instructions).
struct CompileJob {
  const VektoProgram *program = nullptr;
  const VektoTarget *target = nullptr;
  unsigned int flags = 0; // target flags as the caller passed them
  std::vector<bool> invariant;

  std::vector<uint8_t> code; // machine code (native targets)
  std::string text;          // assembly (native) or C (the "c" target)
  NativeCode native;         // native targets on this processor: what executors call

  int result = VEKTO_COMPILE_RESULT_OK;
  std::string error_msg;

  // Records a failure (result >= 256); the first message is kept.
  void fail(int code_result, const std::string &message) {
    if (VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result)) {
      result = code_result;
      error_msg = message;
    }
  }
  bool failed() const { return !VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result); }

  void emit(const void *bytes, size_t size) {
    auto *b = static_cast<const uint8_t *>(bytes);
    code.insert(code.end(), b, b + size);
  }
  void asm_line(const std::string &line) {
    text += line;
    text += '\n';
  }
};

} // namespace vekto

// A target, as listed in target.cc.
struct _VektoTarget {
  const char *name;
  bool executable;                   // makes machine code this processor may run
  unsigned int (*default_flags)();   // what vekto_target_get_default_flags returns
  const char *(*flag_name)(int bit); // NULL for an unused bit
  const char *(*preamble)();         // text put before assembly of every kernel
  void (*compile)(vekto::CompileJob &job);
};

namespace vekto {

const VektoTarget *c_target();
// The native x86-64 target (vekto/x86/), when the library is built with it: VEKTO_HAVE_X86.
const VektoTarget *sse_target();

// The keywords of VEKTO_CODE (comma-separated, blanks around them dropped), in order.
std::vector<std::string> code_keywords();
// Whether VEKTO_CODE has this keyword ("backup" and "debug" belong to every target).
bool code_env_has(const char *keyword);

} // namespace vekto

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the library's own units.
#pragma once

#include "vekto/compiler.h"

#include <string>
#include <vector>

namespace vekto {

// What a program keeps besides its public fields.
struct ProgramPriv {
  NativeCode native;       // code of the last compile that may run here
  std::string build_error; // first fault met while the program was being built
  bool compiled = false;   // some compile ran since the last reset
};

ProgramPriv *priv(const VektoProgram *p);

// Library strings are malloc'ed so C callers may read them as plain char *.
char *dup(const char *s);
void set_string(char **field, const char *value);

// Runs the checks every compile starts with. On failure returns false with the result code
// and message; invariant[i] tells whether instruction i has one value for every element. With
// record (p itself), the variables' used / first_use / last_use are filled in; *bad_insn gets
// the index of the failing instruction, or -1.
bool check_program(const VektoProgram *p, int *result, std::string *message,
                   std::vector<bool> *invariant, VektoProgram *record = nullptr,
                   int *bad_insn = nullptr);
// Records a fault met while building (bad variable, unknown opcode...): compiles then fail.
void build_error(VektoProgram *p, const std::string &message);

// A C identifier that is no keyword of C or C++ (with type_name, the type keywords such as
// "int" and "float" are allowed too).
bool is_c_identifier(const std::string &s, bool type_name = false);

// Slot names as generated code spells them: "d1", "s1", "a1", "c1", "p1", "t1".
std::string slot_name(int slot);
VektoVarType slot_type(int slot);

// Which slots the instructions read and which they write.
void slot_uses(const VektoProgram *p, bool read[VEKTO_N_VARIABLES],
               bool written[VEKTO_N_VARIABLES]);

// The emulator: runs p over the executor's arrays.
void emulate(const VektoProgram *p, VektoExecutor *ex);
// What executors call when there is no native code: the backup function, else the emulator.
VektoExecutorFunc fallback_exec(const VektoProgram *p);

// Deep copy of everything a program is made of (no compiled state).
void copy_model(VektoProgram *dst, const VektoProgram *src);
void clear_model(VektoProgram *p);

// The model a VektoCode keeps for the emulator.
const VektoProgram *code_model(const VektoCode *c);

// Target table.
const VektoTarget *const *targets(int *n);

// Debug output (VEKTO_DEBUG); level 1 errors ... 5 log.
void debug_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace vekto

#define VEKTO_ERROR(...) vekto::debug_log(1, __VA_ARGS__)
#define VEKTO_WARNING(...) vekto::debug_log(2, __VA_ARGS__)
#define VEKTO_INFO(...) vekto::debug_log(3, __VA_ARGS__)
#define VEKTO_DEBUG_LOG(...) vekto::debug_log(4, __VA_ARGS__)

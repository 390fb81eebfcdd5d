// The code generator of the native target: one checked program to x86-64 machine code (with
// its assembler text), SSE2 at least, AVX2 when the flags have it.
#pragma once

#include <string>
#include <vector>

#include <vekto/vekto.h>

#include "vekto/x86/asm.h"

namespace vekto::x86 {

// Writes the kernel void f (VektoExecutor *ex) into a. false, with *err, when some part of the
// program has no code under these flags (the caller's job then fails with a result >= 256).
bool generate(const VektoProgram *p, const std::vector<bool> &invariant, unsigned flags,
              Assembler &a, std::string *err);

} // namespace vekto::x86

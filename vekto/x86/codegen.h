/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The code generator of the native target: one checked program to x86-64 machine code (with
// its assembler text), SSE2 at least, AVX2 when the flags have it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vekto/vekto.h>

#include "vekto/x86/asm.h"

namespace vekto::x86 {

// Writes the kernel void f (VektoExecutor *ex) into a. false, with *err, when some part of the
// program has no code under these flags (the caller's job then fails with a result >= 256).
// A run that touches stream_bytes or more (all its arrays, all rows; 0: never) writes its widest
// destination with non-temporal stores, where a scalar head can align it: past the caches a
// store then costs only the write, not the read of the line first.
bool generate(const VektoProgram *p, const std::vector<bool> &invariant, unsigned flags,
              Assembler &a, std::string *err, int64_t stream_bytes = 0);

// stream_bytes for this processor: four times its level 2 cache, where plain stores stop
// paying for the lines they keep.
int64_t stream_threshold();

} // namespace vekto::x86

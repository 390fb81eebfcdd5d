/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The opcode set "sys": every opcode Vekto knows, with the function that defines its result.
#pragma once

#include <vekto/vekto.h>

namespace vekto {

const VektoOpcodeSet *sys_opcodes();
const VektoOpcode *find_opcode(const char *name); // in "sys"; nullptr if unknown

} // namespace vekto

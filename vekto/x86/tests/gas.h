/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Assembles GNU assembler text with the system's assembler, for comparing with our bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of the .text section, or nullopt with the assembler's messages in *err.
std::optional<std::vector<uint8_t>> gas_assemble(const std::string &text, std::string *err);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Reading a source file whole, as both tools do.
#pragma once

#include <string>

// The file's bytes (std::string keeps a terminating zero after them). False when it cannot be
// opened, measured, allocated or read.
bool read_whole_file(const char *path, std::string &text);

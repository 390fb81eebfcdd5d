/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The platform layer: what the tools need from the operating system, in one place. GLib-free.
#pragma once

#include <cstdint>
#include <string>

// The running executable's own path, with symbolic links resolved; empty if unknown.
std::string kit_executable_path();

// Sets the C library locale from the environment and, when domain is given, binds that
// message catalogue to localedir with UTF-8 output.
void kit_init_locale(const char *domain, const char *localedir);

// Milliseconds of the real-time clock.
int64_t kit_clock_ms();

// The exit status of a tool whose convention is to return -1 on errors.
constexpr int KIT_EXIT_MINUS_ONE = 255;

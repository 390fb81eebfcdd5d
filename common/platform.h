// The platform layer: what the tools need from the operating system, in one place.
#pragma once

#include <glib.h>

#include <string>

// The running executable's own path, with symbolic links resolved; empty if unknown.
std::string kit_executable_path();

// Sets the C library locale from the environment and, when domain is given, binds that
// message catalogue to localedir with UTF-8 output.
void kit_init_locale(const char *domain, const char *localedir);

// Milliseconds of the real-time clock.
gint64 kit_clock_ms();

// Standard streams are already binary here; kept so callers state the intent.
void kit_binary_stdio();

// The status a tool reports where the original convention returns -1.
constexpr int KIT_EXIT_MINUS_ONE = 255;

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/options.h"

#include <cstdarg>
#include <cstdio>

// Formats diagnostics through one shared writer, which picks stdout or stderr anew for each
// message.
const char *const FLAGVINE_VERSION = "0.29.2";

int want_debug_spew = 0;
int want_verbose_errors = 0;
int want_stdout_errors = 0;

namespace {
void write_gated(const char *format, va_list args) {
  gchar *text = g_strdup_vprintf(format, args);
  FILE *stream = want_stdout_errors ? stdout : stderr;
  fputs(text, stream);
  fflush(stream);
  g_free(text);
}
} // namespace

// Does not test want_debug_spew: the debug_spew macro does, so a direct call prints regardless.
void debug_spew_print(const char *format, ...) {
  g_return_if_fail(format != nullptr);
  va_list args;
  va_start(args, format);
  write_gated(format, args);
  va_end(args);
}

void verbose_error(const char *format, ...) {
  g_return_if_fail(format != nullptr);
  // Tested here, not in a macro, so callers build the arguments even when nothing prints.
  if (!want_verbose_errors)
    return;
  va_list args;
  va_start(args, format);
  write_gated(format, args);
  va_end(args);
}

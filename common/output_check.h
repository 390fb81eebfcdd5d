/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Output streams whose write errors are reported, not lost: a tool whose results went nowhere
// (a full disk, a closed pipe) must not end with success. GLib-free.
#pragma once

#include <cstdio>

// Flushes `stream`; on a write error, now or earlier, prints "<program>: error writing <what>:
// <reason>" on standard error and returns false.
bool kit_flush_output(FILE *stream, const char *program, const char *what);

// Flushes `stream` at once (as g_print does after each call). stdio drops what an explicit
// flush failed to write, so the failure's reason is kept here for kit_flush_output.
void kit_flush_now(FILE *stream);

// kit_flush_output, then fclose; false (reported) when either failed.
bool kit_close_output(FILE *stream, const char *program, const char *what);

// The end of a tool's run: its status, or 1 when standard output could not be written
// (reported as "<program>: error writing standard output: <reason>").
int kit_finish_stdout(const char *program, int status);

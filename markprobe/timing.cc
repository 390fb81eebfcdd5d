// SPDX-License-Identifier: LGPL-2.1-or-later
// The timer of the timing messages: a millisecond clock.
#include <cstdarg>

#include "common/platform.h"
#include "markprobe/markprobe.h"

namespace {

// Stamps the start and end of a step in the shared state, then prints the caller's text and the
// elapsed milliseconds to its error stream.
void now(xmlTime *t) {
  int64_t ms = kit_clock_ms();
  t->sec = ms / 1000;
  t->usec = static_cast<int>(ms % 1000) * 1000;
}

} // namespace

// Overwrites any earlier start, so timings on one state cannot nest.
void startTimer(markprobeState *state) {
  now(&state->begin);
}

// The microsecond part may be negative and corrects the seconds: 1.900 s to 3.100 s gives 2000 -
// 800 = 1200 ms.
void endTimer(markprobeState *state, const char *fmt, ...) {
  now(&state->end);
  int32_t msec = static_cast<int32_t>((state->end.sec - state->begin.sec) * 1000);
  msec += (state->end.usec - state->begin.usec) / 1000;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(state->errStream, fmt, ap);
  va_end(ap);
  fprintf(state->errStream, " took %ld ms\n", static_cast<long>(msec));
}

// The timer of the timing messages: a millisecond clock.
#include <cstdarg>
#include <ctime>

#include "markprobe/markprobe.h"

namespace {

void now(xmlTime *t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  t->sec = ts.tv_sec;
  t->usec = static_cast<int>(ts.tv_nsec / 1000000) * 1000; // millisecond clock
}

} // namespace

void startTimer(markprobeState *state) {
  now(&state->begin);
}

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

// SPDX-License-Identifier: LGPL-2.1-or-later
// VektoOnce: one caller builds, every other caller waits for the value.
#include "vekto/internal.h"

#include <sched.h>

namespace {
enum { NOT_STARTED = 0, BUILDING = 1, DONE = 2 };
}

extern "C" {

int vekto_once_enter(VektoOnce *once, void **value) {
  int state = __atomic_load_n(&once->state, __ATOMIC_ACQUIRE);
  if (state != DONE) {
    int expected = NOT_STARTED;
    if (__atomic_compare_exchange_n(&once->state, &expected, BUILDING, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return FALSE; // this caller builds, then calls vekto_once_leave
    // Another caller is building: compiling a kernel takes microseconds, so yield and look
    // again rather than sleep on a lock.
    while (__atomic_load_n(&once->state, __ATOMIC_ACQUIRE) != DONE)
      sched_yield();
  }
  *value = __atomic_load_n(&once->value, __ATOMIC_ACQUIRE);
  return TRUE;
}

void vekto_once_leave(VektoOnce *once, void *value) {
  __atomic_store_n(&once->value, value, __ATOMIC_RELEASE);
  __atomic_store_n(&once->state, DONE, __ATOMIC_RELEASE);
}

} // extern "C"

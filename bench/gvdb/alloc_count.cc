// SPDX-License-Identifier: LGPL-2.1-or-later
// Counts heap allocations: the program's malloc family is interposed and forwards to glibc's.
// Run with G_SLICE=always-malloc so that GLib's slice allocations are counted too.
#include "alloc_count.h"

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

unsigned long kit_alloc_count = 0;

void *malloc(size_t size) {
  kit_alloc_count++;
  return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
  kit_alloc_count++;
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
  kit_alloc_count++;
  return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size) {
  kit_alloc_count++;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
  kit_alloc_count++;
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12; // ENOMEM
}
void *aligned_alloc(size_t alignment, size_t size) {
  kit_alloc_count++;
  return __libc_memalign(alignment, size);
}
}

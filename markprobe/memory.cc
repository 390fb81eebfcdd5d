// SPDX-License-Identifier: LGPL-2.1-or-later
// The memory hooks of --maxmem, counting through libxml2's debugging
// allocator (xmlMemUsed).
#include "markprobe/memory.h"

#include <cstring>

#include <libxml/xmlmemory.h>

#include "markprobe/compat.h"

// Caps libxml2's heap use by replacing its allocation functions. Requests pass through overLimit,
// which weighs them against the bytes in use; accepted ones go to the debugging allocator and
// their size is recorded for a later realloc. Install the hooks before libxml2 allocates anything.
int markprobeMaxmem;
int markprobeMaxmemReached;

namespace {

unsigned long refusals;

bool overLimit(size_t used, size_t size) {
  // Reaching the limit exactly is allowed: with a limit of 1000 and 900 in use, 100 passes and 101
  // is refused.
  if (used + size <= static_cast<size_t>(static_cast<unsigned>(markprobeMaxmem)))
    return false;
  markprobeMaxmemReached = 1;
  refusals++;
  return true;
}

void myFreeFunc(void *mem) {
  compatMemForget(mem);
  xmlMemFree(mem);
}

void *myMallocFunc(size_t size) {
  if (overLimit(static_cast<size_t>(xmlMemUsed()), size))
    return nullptr;
  void *mem = xmlMemMalloc(size);
  compatMemRecord(mem, size);
  return mem;
}

void *myReallocFunc(void *mem, size_t size) {
  size_t used = static_cast<size_t>(xmlMemUsed());
  size_t old = compatMemSize(mem);
  // The old block is discounted: 1000 in use, 300 of them old, and a request for 500 counts as
  // 1200.
  if (overLimit(used > old ? used - old : 0, size))
    return nullptr; // the old block stays valid
  void *moved = xmlMemRealloc(mem, size);
  if (moved != nullptr) {
    // Forget before recording, as the block may keep its address.
    compatMemForget(mem);
    compatMemRecord(moved, size);
  }
  return moved;
}

char *myStrdupFunc(const char *str) {
  if (str == nullptr)
    return nullptr;
  size_t size = strlen(str) + 1;
  if (overLimit(static_cast<size_t>(xmlMemUsed()), size))
    return nullptr;
  auto *copy = static_cast<char *>(xmlMemMalloc(size));
  if (copy == nullptr)
    return nullptr;
  compatMemRecord(copy, size);
  memcpy(copy, str, size);
  return copy;
}

} // namespace

void markprobeInstallMemoryHooks(int limit) {
  markprobeMaxmem = limit;
  markprobeMaxmemReached = 0;
  xmlMemSetup(myFreeFunc, myMallocFunc, myReallocFunc, myStrdupFunc);
}

unsigned long markprobeMemoryRefusals() {
  return refusals;
}

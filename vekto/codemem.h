/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Memory for generated machine code. A page is never writable and executable at once: code is
// copied into pages mapped read+write, which are then switched to read+execute. Single pages
// come from a pool of writable pages, each alone between inaccessible ones, so compiling a
// small kernel costs one mprotect call (and freeing it one more) and no mapping.
#pragma once

#include <cstddef>

namespace vekto {

struct CodeMemory {
  void *exec = nullptr; // the code, read+execute
  size_t mapped = 0;    // bytes of whole pages behind it
};

// Copies size bytes of code into fresh executable memory; false when the system refuses.
bool code_memory_alloc(CodeMemory *m, const void *code, size_t size);
// Returns the pages (single pages to the pool). Safe to call on an empty record.
void code_memory_free(CodeMemory *m);

} // namespace vekto

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/text_arena.h"

#include <algorithm>

void TextArena::add_block(size_t size, bool exact) {
  // The rest of the old block is given up. Blocks at least double, so that text added string
  // by string takes few of them.
  const size_t length = exact ? size : std::max({size, 2 * last_block_, size_t{128}});
  char *block = new char[sizeof last_ + length];
  memcpy(block, &last_, sizeof last_);
  last_ = block;
  next_ = block + sizeof last_;
  left_ = length;
  if (!exact)
    last_block_ = length;
}

void TextArena::move_open(size_t more) {
  // The string written so far moves to a block with room for it, the addition and its NUL.
  const char *written = next_;
  const size_t size = open_;
  add_block(size + more + 1, false);
  if (size != 0)
    memcpy(next_, written, size);
}

TextArena::~TextArena() {
  while (last_ != nullptr) {
    char *previous;
    memcpy(&previous, last_, sizeof previous);
    delete[] last_;
    last_ = previous;
  }
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Text kept as long as its owner.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Strings copied one after another into a few blocks that live as long as the arena: a
// package's variables and flags then cost no allocation each and share a few pages. Views of
// the text stay valid while the arena lives.
class TextArena {
public:
  TextArena() = default;
  ~TextArena();
  TextArena(const TextArena &) = delete;
  TextArena &operator=(const TextArena &) = delete;

  // Makes sure the next `size` bytes fit one block: sized from a descriptor's length, its
  // whole text usually takes one allocation.
  void reserve(size_t size) {
    if (size > left_)
      add_block(size);
  }
  // Room for up to `size` bytes and a NUL, written by the caller and kept by commit().
  char *claim(size_t size) {
    reserve(size + 1);
    return next_;
  }
  // Keeps the text written from the claimed start up to `end`, ending it with a NUL byte (not
  // part of the view).
  std::string_view commit(char *end) {
    const size_t size = static_cast<size_t>(end - next_);
    *end = '\0';
    const std::string_view kept(next_, size);
    next_ += size + 1;
    left_ -= size + 1;
    return kept;
  }
  // A copy of the text, ending in a NUL byte (not part of the view).
  std::string_view keep(std::string_view text) {
    char *copy = claim(text.size());
    if (!text.empty())
      memcpy(copy, text.data(), text.size());
    return commit(copy + text.size());
  }

private:
  void add_block(size_t size);
  // The newest block; each starts with a pointer to the one before it.
  char *last_ = nullptr;
  char *next_ = nullptr;
  size_t left_ = 0;
  size_t last_block_ = 0;
};

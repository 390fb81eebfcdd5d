/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Text kept as long as its owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

// Strings copied one after another into a few blocks that live as long as the arena: a
// package's variables and flags then cost no allocation each and share a few pages. Views of
// the text stay valid while the arena lives.
class TextArena {
public:
  TextArena() = default;
  ~TextArena();
  TextArena(const TextArena &) = delete;
  TextArena &operator=(const TextArena &) = delete;
  // The blocks change owner and stay where they are, so views of the text stay valid.
  TextArena(TextArena &&other) noexcept
      : last_(other.last_), next_(other.next_), left_(other.left_), last_block_(other.last_block_),
        open_(other.open_) {
    other.last_ = nullptr;
    other.next_ = nullptr;
    other.left_ = 0;
  }
  TextArena &operator=(TextArena &&) = delete;

  // Makes sure the next `size` bytes fit one block: sized from a descriptor's length, its
  // whole text usually takes one allocation. The block is no larger than asked, and does not
  // count towards the growth of the blocks added as text arrives.
  void reserve(size_t size) {
    if (size > left_)
      add_block(size, true);
  }
  // Starts the arena on room the caller owns and keeps alive as long as the arena (the arena
  // frees only the blocks it adds).
  void adopt(char *room, size_t size) {
    next_ = room;
    left_ = size;
  }
  // Room for up to `size` bytes and a NUL, written by the caller and kept by commit().
  char *claim(size_t size) {
    if (size + 1 > left_)
      add_block(size + 1, false);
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

  // A string written piece by piece when its length is not known beforehand: begin(), then
  // append() and written(), then finish() keeps it. Until finish() nothing is kept, and the
  // arena must not be used otherwise; views kept earlier stay valid while it grows.
  void begin() { open_ = 0; }
  void append(const char *text, size_t size) {
    if (size == 0)
      return;
    if (open_ + size >= left_)
      move_open(size);
    memcpy(next_ + open_, text, size);
    open_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void append(char c) { append(&c, 1); }
  size_t written() const { return open_; }
  char *open_text() { return next_; }
  std::string_view finish() {
    if (open_ >= left_)
      move_open(0);
    return commit(next_ + open_);
  }

  // Uninitialised room for `count` objects of a trivial type, aligned for it.
  template <typename T> T *allocate(size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    const size_t bytes = count * sizeof(T);
    size_t pad = (alignof(T) - reinterpret_cast<uintptr_t>(next_) % alignof(T)) % alignof(T);
    if (pad + bytes > left_) {
      add_block(bytes + alignof(T), false);
      pad = (alignof(T) - reinterpret_cast<uintptr_t>(next_) % alignof(T)) % alignof(T);
    }
    T *room = reinterpret_cast<T *>(next_ + pad);
    next_ += pad + bytes;
    left_ -= pad + bytes;
    return room;
  }

private:
  // A block of `size` bytes when `exact`, else at least twice the last one grown.
  void add_block(size_t size, bool exact);
  void move_open(size_t more);
  // The newest block; each starts with a pointer to the one before it.
  char *last_ = nullptr;
  char *next_ = nullptr;
  size_t left_ = 0;
  size_t last_block_ = 0; // the last block added as text arrived
  size_t open_ = 0;       // bytes written since begin()
};

// A list of trivial values kept in an arena: a pointer and a length, so that a record holds
// several without an allocation each. It grows by moving to a larger run of the arena (the old
// one is given up); lists are short and most are made once at their final size.
template <typename T> class ArenaList {
public:
  using value_type = T;
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }
  T &back() { return data_[size_ - 1]; }
  operator std::span<const T>() const { return {data_, size_}; }

  // Room for `count` values in all, without growing again.
  void reserve(TextArena &arena, size_t count) {
    if (count <= capacity_)
      return;
    T *moved = arena.allocate<T>(count);
    if (size_ != 0)
      memcpy(moved, data_, size_ * sizeof(T));
    data_ = moved;
    capacity_ = static_cast<uint32_t>(count);
  }
  void push_back(TextArena &arena, const T &value) {
    if (size_ == capacity_)
      reserve(arena, capacity_ < 4 ? 4 : 2 * size_t{capacity_});
    data_[size_++] = value;
  }
  // Removes the values `drop` picks, keeping the order of the rest.
  template <typename Pred> void erase_if(Pred drop) {
    size_ = static_cast<uint32_t>(std::remove_if(begin(), end(), drop) - begin());
  }

private:
  T *data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

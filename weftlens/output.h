/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Output conventions shared by every report: colours, indentation, the line prefix, rank names.
#pragma once

#include <glib.h>

#include <libintl.h>

#include <charconv>
#include <cstring>
#include <string>
#include <type_traits>

#define _(s) dgettext("mediaweft-1.0", s)
#define N_(s) (s)

extern gboolean colored_output; // colours are written only while this holds
extern int sort_output;         // 1: sort plugins and features by name; 0: registry order
extern int indent;              // levels of two blanks before each n_print line
extern gchar *_name;            // line prefix of the -a listing, or null

// A colour role's sequence, or the empty text when colour is off.
inline const char *wl_color(const char *sequence) {
  return colored_output ? sequence : "";
}
#define HEADING_COLOR wl_color("\033[33m")
#define PROP_NAME_COLOR wl_color("\033[94m")
#define PROP_VALUE_COLOR wl_color("\033[36m")
#define DATATYPE_COLOR wl_color("\033[32m")
#define CHILD_LINK_COLOR wl_color("\033[95m")
#define STATUS_ERROR_COLOR wl_color("\033[31m")
#define RESET_COLOR wl_color("\033[0m")

void n_print(const char *format, ...) G_GNUC_PRINTF(1, 2);

// The hot lines are written from their pieces, not through a format: texts (null reads
// "(null)", as printf has it), numbers as %d/%u/%ld... give them, and texts padded to a width.
struct Padded {
  const char *text;
  int width; // negative: blanks after the text, as %-Ns; positive: before it, as %Ns
};
inline Padded left_in(const char *text, int width) {
  return {text, -width};
}
inline Padded right_in(const char *text, int width) {
  return {text, width};
}

// While one of these lives, what n_print, n_print_text, print_text and print_format make stays
// in memory and goes out in large writes, the last when the outermost batch ends. Nothing may
// write to stdout directly meanwhile. On a terminal each call still goes out at once.
class OutputBatch {
public:
  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch &) = delete;
  OutputBatch &operator=(const OutputBatch &) = delete;
};

// printf, through the same buffer as the pieces.
void print_format(const char *format, ...) G_GNUC_PRINTF(1, 2);

namespace wl_detail {
// What is not yet written to stdout: a plain growing array, since every piece of every line
// passes through it.
struct Buffer {
  char *data = nullptr;
  size_t size = 0, capacity = 0;
  void grow(size_t more);
  void append(const char *text, size_t length) {
    if (length == 0) // the colours, when off; and memcpy wants a buffer even for nothing
      return;
    if (capacity - size < length)
      grow(length);
    memcpy(data + size, text, length);
    size += length;
  }
  void append_blanks(size_t count) {
    if (count == 0)
      return;
    if (capacity - size < count)
      grow(count);
    memset(data + size, ' ', count);
    size += count;
  }
};
extern Buffer line;
void put_prefix(); // _name and the indentation, as n_print starts a line
void flush_line(); // writes the buffer out unless a batch holds it
inline void put(const char *text) {
  if (text == nullptr)
    text = "(null)";
  line.append(text, strlen(text));
}
inline void put(const std::string &text) {
  line.append(text.data(), text.size());
}
void put(Padded p);
template <typename N, typename = std::enable_if_t<std::is_integral_v<N>>> void put(N n) {
  char digits[24];
  line.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}
} // namespace wl_detail

// n_print of the pieces: the line prefix and indentation first.
template <typename... T> void n_print_text(const T &...pieces) {
  wl_detail::put_prefix();
  (wl_detail::put(pieces), ...);
  wl_detail::flush_line();
}
// The pieces alone, as printf would write them.
template <typename... T> void print_text(const T &...pieces) {
  (wl_detail::put(pieces), ...);
  wl_detail::flush_line();
}
void push_indent_n(int n);
inline void push_indent() {
  push_indent_n(1);
}
inline void pop_indent() {
  push_indent_n(-1);
}

// Writes the rank's name into buffer (at least 64 bytes) and returns it.
const char *get_rank_name(int rank, char *buffer);

// Prints each extension in colour, separated by ", ".
void print_typefind_extensions(const gchar *const *extensions, const char *color);

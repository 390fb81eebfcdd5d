// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/output.h"

#include <mediaweft/mediaweft.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// Keeps the settings that shape each line and the one buffer that the pieces of a line pass
// through. A print call appends its text to the buffer and then calls flush_line, which writes it
// out unless an OutputBatch is open. All of this is unlocked global state.
gboolean colored_output = TRUE;
int sort_output = 1;
int indent = 0;
gchar *_name = nullptr;

namespace wl_detail {

Buffer line;

void Buffer::grow(size_t more) {
  // Doubling keeps appends cheap: 4000 of 4096 bytes used and 5000 more needed gives 9000, as
  // twice 4096 is too little. g_realloc aborts on failure.
  capacity = std::max(2 * capacity, std::max<size_t>(size + more, 4096));
  data = static_cast<char *>(g_realloc(data, capacity));
}

void put_prefix() {
  if (_name != nullptr)
    put(_name);
  line.append_blanks(2 * size_t(indent));
}

int batch_depth = 0;

void write_out() {
  if (line.size > 0)
    fwrite(line.data, 1, line.size, stdout);
  // Only the size is reset; the memory is reused.
  line.size = 0;
}

void flush_line() {
  // A batch keeps at most this much back.
  constexpr size_t kHeldBytes = 1 << 16;
  if (batch_depth == 0 || line.size >= kHeldBytes)
    write_out();
}

void put(Padded p) {
  const char *text = p.text != nullptr ? p.text : "(null)";
  size_t length = strlen(text), width = size_t(std::abs(p.width));
  size_t blanks = length < width ? width - length : 0;
  // Texts longer than the width are written whole.
  if (p.width > 0)
    line.append_blanks(blanks);
  line.append(text, length);
  if (p.width < 0)
    line.append_blanks(blanks);
}

} // namespace wl_detail

OutputBatch::OutputBatch() {
  // Fixed at first use, so that constructor and destructor agree on whether to count.
  static const bool terminal = isatty(STDOUT_FILENO);
  if (!terminal)
    wl_detail::batch_depth++;
}

OutputBatch::~OutputBatch() {
  static const bool terminal = isatty(STDOUT_FILENO);
  if (!terminal && --wl_detail::batch_depth == 0)
    wl_detail::write_out();
}

void n_print(const char *format, ...) {
  wl_detail::put_prefix();
  va_list args;
  va_start(args, format);
  gchar *text = mwf_info_strdup_vprintf(format, args);
  va_end(args);
  if (text != nullptr)
    wl_detail::put(text);
  g_free(text);
  wl_detail::flush_line();
}

void print_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  gchar *text = g_strdup_vprintf(format, args);
  va_end(args);
  wl_detail::put(text);
  g_free(text);
  wl_detail::flush_line();
}

void push_indent_n(int n) {
  // Popping at level 0 aborts; a larger step back than there are levels ends at 0.
  g_assert(n > 0 || indent > 0);
  indent += n;
  if (indent < 0)
    indent = 0;
}

const char *get_rank_name(int rank, char *buffer) {
  static const int ranks[] = {0, 64, 128, 256};
  static const char *const names[] = {"none", "marginal", "secondary", "primary"};
  int best = 0;
  for (int i = 0; i < 4; i++) {
    if (rank == ranks[i])
      return names[i];
    // The nearest rank wins and a tie keeps the lower one: 100 gives "secondary - 28", 96 gives
    // "marginal + 32". An exact rank returns a constant and leaves buffer untouched, so callers
    // must use the result.
    if (std::abs(rank - ranks[i]) < std::abs(rank - ranks[best]))
      best = i;
  }
  g_snprintf(buffer, 64, "%s %c %d", names[best], rank < ranks[best] ? '-' : '+',
             std::abs(rank - ranks[best]));
  return buffer;
}

void print_typefind_extensions(const gchar *const *extensions, const char *color) {
  for (int i = 0; extensions[i] != nullptr; i++)
    print_text(i > 0 ? ", " : "", color, extensions[i], RESET_COLOR);
}

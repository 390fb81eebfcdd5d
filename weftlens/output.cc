// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/output.h"

#include <mediaweft/mediaweft.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

gboolean colored_output = TRUE;
int sort_output = 1;
int indent = 0;
gchar *_name = nullptr;

namespace wl_detail {

std::string line;

void put_prefix() {
  if (_name != nullptr)
    line.append(_name);
  line.append(2 * size_t(indent), ' ');
}

void flush_line() {
  fwrite(line.data(), 1, line.size(), stdout);
  line.clear();
}

void put(Padded p) {
  const char *text = p.text != nullptr ? p.text : "(null)";
  size_t length = strlen(text), width = size_t(std::abs(p.width));
  size_t blanks = length < width ? width - length : 0;
  if (p.width > 0)
    line.append(blanks, ' ');
  line.append(text, length);
  if (p.width < 0)
    line.append(blanks, ' ');
}

} // namespace wl_detail

void n_print(const char *format, ...) {
  wl_detail::put_prefix();
  wl_detail::flush_line();
  va_list args;
  va_start(args, format);
  gchar *text = mwf_info_strdup_vprintf(format, args);
  va_end(args);
  if (text != nullptr)
    fputs(text, stdout);
  g_free(text);
}

void push_indent_n(int n) {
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
    if (std::abs(rank - ranks[i]) < std::abs(rank - ranks[best]))
      best = i;
  }
  g_snprintf(buffer, 64, "%s %c %d", names[best], rank < ranks[best] ? '-' : '+',
             std::abs(rank - ranks[best]));
  return buffer;
}

void print_typefind_extensions(const gchar *const *extensions, const char *color) {
  for (int i = 0; extensions[i] != nullptr; i++)
    printf("%s%s%s%s", i > 0 ? ", " : "", color, extensions[i], RESET_COLOR);
}

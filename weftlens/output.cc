// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/output.h"

#include <mediaweft/mediaweft.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

gboolean colored_output = TRUE;
int sort_output = 1;
int indent = 0;
gchar *_name = nullptr;

void n_print(const char *format, ...) {
  if (_name != nullptr)
    fputs(_name, stdout);
  for (int i = 0; i < indent; i++)
    fputs("  ", stdout);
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

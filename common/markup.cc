// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/markup.h"

#include <cstring>

namespace {

// The first "<![CDATA[" in [from, end), or nullptr. Found by its '!', which few documents have
// outside comments: much cheaper than a search for the whole string.
const gchar *find_cdata_start(const gchar *from, const gchar *end) {
  static constexpr char rest[] = "[CDATA[";
  for (const gchar *p = from; p < end;) {
    const auto *bang = static_cast<const gchar *>(memchr(p, '!', gsize(end - p)));
    if (bang == nullptr)
      return nullptr;
    if (bang > from && bang[-1] == '<' && gsize(end - bang) > sizeof rest - 1 &&
        memcmp(bang + 1, rest, sizeof rest - 1) == 0)
      return bang - 1;
    p = bang + 1;
  }
  return nullptr;
}

} // namespace

gboolean kit_markup_parse_document(GMarkupParseContext *context, const gchar *text, gsize length,
                                   GError **error) {
  GError *local_error = nullptr;
  const gchar *end = text + length;
  for (const gchar *piece = text; piece < end;) {
    // Up to the end of the next CDATA section, if there is one (most documents have none).
    const gchar *piece_end = end;
    if (const gchar *open = find_cdata_start(piece, end)) {
      const auto *close =
          static_cast<const gchar *>(memmem(open + 9, gsize(end - open - 9), "]]>", 3));
      if (close != nullptr)
        piece_end = close + 3;
    }
    // The error, not the result, decides: the CDATA report comes with TRUE.
    g_markup_parse_context_parse(context, piece, gssize(piece_end - piece), &local_error);
    if (local_error != nullptr) {
      g_propagate_error(error, local_error);
      return FALSE;
    }
    piece = piece_end;
  }
  return g_markup_parse_context_end_parse(context, error);
}

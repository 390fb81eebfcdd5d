// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/markup.h"

#include <cstring>

gboolean kit_markup_parse_document(GMarkupParseContext *context, const gchar *text, gsize length,
                                   GError **error) {
  GError *local_error = nullptr;
  const gchar *end = text + length;
  for (const gchar *piece = text; piece < end;) {
    // Up to the end of the next CDATA section, if there is one (most documents have none).
    const gchar *piece_end = end;
    if (const auto *open =
            static_cast<const gchar *>(memmem(piece, gsize(end - piece), "<![CDATA[", 9))) {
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

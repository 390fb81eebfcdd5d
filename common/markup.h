/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Running GLib's markup parser over a whole document.
#pragma once

#include <glib.h>

// Parses `length` bytes of `text` and ends the parse; FALSE with the parser's first error.
// GLib 2.74 reports invalid UTF-8 in a CDATA section and then goes on parsing, calling handlers
// and entering elements after it, so the text is fed in pieces that end where CDATA sections
// end, and the parse stops at the piece that reported the error.
gboolean kit_markup_parse_document(GMarkupParseContext *context, const gchar *text, gsize length,
                                   GError **error);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Owning holders for GLib objects, so that every path out of a function releases them.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kit_detail {
// Gives GLib pointers a unique_ptr whose deleter calls the matching GLib release function. The
// deleters have no state, and unique_ptr does not call them for null, so an empty holder is
// harmless even where the GLib function rejects NULL. A holder takes over a reference or
// allocation that its function already owns and adds no reference itself. A borrowed pointer
// therefore needs its own reference first, and release() hands ownership on.
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError *e) const { g_error_free(e); }
};
struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GBytesDeleter {
  void operator()(GBytes *b) const { g_bytes_unref(b); }
};
// A floating variant loses its floating reference to a function that sinks it, and the holder
// would then drop one it no longer owns; sink it before sharing it.
struct GVariantDeleter {
  void operator()(GVariant *v) const { g_variant_unref(v); }
};
struct GHashTableDeleter {
  void operator()(GHashTable *h) const { g_hash_table_unref(h); }
};
struct GPtrArrayDeleter {
  void operator()(GPtrArray *a) const { g_ptr_array_unref(a); }
};
// Frees the strings as well as the array, so it does not suit an array of borrowed strings.
struct GStrvDeleter {
  void operator()(gchar **v) const { g_strfreev(v); }
};
struct GKeyFileDeleter {
  void operator()(GKeyFile *k) const { g_key_file_free(k); }
};
struct GOptionContextDeleter {
  void operator()(GOptionContext *c) const { g_option_context_free(c); }
};
// TRUE frees the character data too, so a pointer to the text ends with the holder.
struct GStringDeleter {
  void operator()(GString *s) const { g_string_free(s, TRUE); }
};
struct GMarkupParseContextDeleter {
  void operator()(GMarkupParseContext *c) const { g_markup_parse_context_free(c); }
};
struct GDirDeleter {
  void operator()(GDir *d) const { g_dir_close(d); }
};
} // namespace kit_detail

using GCharPtr = std::unique_ptr<gchar, kit_detail::GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, kit_detail::GErrorDeleter>;
template <typename T> using GObjectPtr = std::unique_ptr<T, kit_detail::GObjectDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, kit_detail::GBytesDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, kit_detail::GVariantDeleter>;
using GHashTablePtr = std::unique_ptr<GHashTable, kit_detail::GHashTableDeleter>;
using GPtrArrayPtr = std::unique_ptr<GPtrArray, kit_detail::GPtrArrayDeleter>;
using GStrvPtr = std::unique_ptr<gchar *, kit_detail::GStrvDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, kit_detail::GKeyFileDeleter>;
using GOptionContextPtr = std::unique_ptr<GOptionContext, kit_detail::GOptionContextDeleter>;
using GStringPtr = std::unique_ptr<GString, kit_detail::GStringDeleter>;
using GMarkupParseContextPtr =
    std::unique_ptr<GMarkupParseContext, kit_detail::GMarkupParseContextDeleter>;
using GDirPtr = std::unique_ptr<GDir, kit_detail::GDirDeleter>;
// GIO objects (GFile, GFileInfo, GSubprocess, ...) are GObjects: GObjectPtr<GFile> and so on.

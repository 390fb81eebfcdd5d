// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kitpress/bundle.h"

#include "gvdb/gvdb-builder.h"
#include "kitpress/i18n.h"
#include "kitpress/manifest.h"

#include <gio/gio.h>

#include <cstring>

// The directory item above `key` (its first `length` bytes), made on demand with its own
// parents. `key` is a scratch copy that gets shortened on the way.
static GvdbItem *get_parent(GHashTable *table, gchar *key, gsize length, GHashTable *files,
                            GError **error) {
  if (length <= 1)
    return nullptr;
  gsize slash = length - 2;
  while (slash > 0 && key[slash] != '/')
    slash--;
  length = slash + 1;
  key[length] = '\0';

  // A resource stored under a directory's own key would have to be both a value and a list;
  // the builder replaces or refuses one of them, so the bundle could not be written soundly.
  if (g_hash_table_contains(files, key)) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS,
                _("Resource %s is both a file and a directory"), key);
    return nullptr;
  }
  auto *parent = static_cast<GvdbItem *>(g_hash_table_lookup(table, key));
  if (parent != nullptr)
    return parent;
  parent = gvdb_hash_table_insert(table, key);
  GvdbItem *grandparent = get_parent(table, key, length, files, error);
  if (grandparent != nullptr)
    gvdb_item_set_parent(parent, grandparent);
  return parent;
}

// The record's "(uuay)" entry, serialised around its content (which it takes) so that the
// writer stores it without another copy: size and flags in native byte order, then the data.
static GVariant *take_entry(FileData *data) {
  guint8 *base;
  if (data->content != nullptr && data->headroom == ENTRY_HEADER_SIZE) {
    base = data->content - ENTRY_HEADER_SIZE;
  } else {
    base = static_cast<guint8 *>(g_malloc(ENTRY_HEADER_SIZE + data->content_size));
    if (data->content_size > 0)
      memcpy(base + ENTRY_HEADER_SIZE, data->content, data->content_size);
    if (data->content != nullptr)
      g_free(data->content - data->headroom);
  }
  data->content = nullptr;
  data->headroom = 0;
  const guint32 header[2] = {static_cast<guint32>(data->size), data->flags};
  memcpy(base, header, sizeof header);
  GBytes *bytes = g_bytes_new_take(base, ENTRY_HEADER_SIZE + data->content_size);
  GVariant *entry = g_variant_new_from_bytes(G_VARIANT_TYPE("(uuay)"), bytes, TRUE);
  g_bytes_unref(bytes);
  return entry;
}

GHashTable *build_bundle_tree(GHashTable *files, GError **error) {
  GHashTable *table = gvdb_hash_table_new(nullptr, nullptr);
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, files);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    auto *path = static_cast<const gchar *>(key);
    auto *data = static_cast<FileData *>(value);
    GvdbItem *item = gvdb_hash_table_insert(table, path);
    gchar *scratch = g_strdup(path);
    GError *local_error = nullptr;
    GvdbItem *parent = get_parent(table, scratch, strlen(scratch), files, &local_error);
    g_free(scratch);
    if (local_error != nullptr) {
      g_propagate_error(error, local_error);
      g_hash_table_unref(table);
      return nullptr;
    }
    if (parent != nullptr)
      gvdb_item_set_parent(item, parent);

    gvdb_item_set_value(item, take_entry(data));
  }
  return table;
}

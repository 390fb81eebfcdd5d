/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Builder for gvdb files: assemble tables of keys in memory, then write them out as one file.
//
// A table under construction is a GHashTable owned by the caller (release it with
// g_hash_table_unref); its items belong to the table.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <vector>

typedef struct _GvdbItem GvdbItem;

// A new empty table. With a parent, `name_in_parent` is inserted into the parent and that item
// holds a reference to the new table. The caller owns one reference to the result.
GHashTable *gvdb_hash_table_new(GHashTable *parent, const gchar *name_in_parent);

// A new empty item for the full key `key`; an item already stored under the key is replaced.
GvdbItem *gvdb_hash_table_insert(GHashTable *table, const gchar *key);

// Inserts `key` holding the string value `value` (type "s").
void gvdb_hash_table_insert_string(GHashTable *table, const gchar *key, const gchar *value);

// Each item takes exactly one of a value, a nested table or children (via gvdb_item_set_parent).
void gvdb_item_set_value(GvdbItem *item, GVariant *value);
void gvdb_item_set_hash_table(GvdbItem *item, GHashTable *table);
void gvdb_item_set_parent(GvdbItem *item, GvdbItem *parent);

// Serialises `table` and writes it atomically to `filename`. With `byteswap`, the stored values
// are byte-swapped (the gvdb structure itself is always little-endian).
gboolean gvdb_table_write_contents(GHashTable *table, const gchar *filename, gboolean byteswap,
                                   GError **error);

// Serialises at once, then replaces the file's contents asynchronously.
void gvdb_table_write_contents_async(GHashTable *table, const gchar *filename, gboolean byteswap,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data);
gboolean gvdb_table_write_contents_finish(GHashTable *table, GAsyncResult *result, GError **error);

// Writing straight from records the caller already holds, without an item per key. A table is
// given as its entries in the order gvdb_hash_table_insert would have received them (the keys
// of one table distinct), and the file is byte for byte the one such tables give. A nested
// table is asked of `nested` only when the writer reaches it, and its entries are dropped once
// it is written, so a large tree never has all its entries in memory at once.
struct GvdbEntry {
  const gchar *key; // the full key, valid until the entry's table is written
  guint32 parent;   // index (in the same table) of the entry whose list holds this one, or
                    // GVDB_ENTRY_NO_PARENT; the list is in key order
  GVariant *value;  // the value, a reference the writer takes (a floating one is sunk); or
  gpointer table;   // else, when set, a nested table, whose entries `nested` gives
};
constexpr guint32 GVDB_ENTRY_NO_PARENT = G_MAXUINT32;

// Fills `entries` (empty) with the entries of the nested table `table`.
using GvdbNestedEntries = std::function<void(gpointer table, std::vector<GvdbEntry> *entries)>;

// The whole file, or nullptr with `error` set when the tree exceeds the format (values are
// copied as they come, so such a tree fails where it passes the limit). Every entry's value
// reference is released, and set to nullptr, by the time either returns.
GBytes *gvdb_entries_serialise(std::vector<GvdbEntry> *root, const GvdbNestedEntries &nested,
                               gboolean byteswap, GError **error);

// Writes the file atomically to `filename`: a large one goes out while it is laid out, all but
// its start, which is written last. A layout error is reported before any error of the file's.
gboolean gvdb_entries_write_contents(std::vector<GvdbEntry> *root, const GvdbNestedEntries &nested,
                                     const gchar *filename, gboolean byteswap, GError **error);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Builder for gvdb files: assemble tables of keys in memory, then write them out as one file.
//
// A table under construction is a GHashTable owned by the caller (release it with
// g_hash_table_unref); its items belong to the table.
#pragma once

#include <gio/gio.h>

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

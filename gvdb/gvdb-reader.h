/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Reader for gvdb files: lookups answered in place over the file's bytes.
#pragma once

#include <glib.h>

typedef struct _GvdbTable GvdbTable;

// Maps `filename` read-only and opens its root table. NULL with `error` set on failure.
GvdbTable *gvdb_table_new(const gchar *filename, gboolean trusted, GError **error);

// Opens the root table of a gvdb file held in `bytes` (the handle keeps a reference).
// `trusted` hands values to GVariant as already in normal form.
GvdbTable *gvdb_table_new_from_bytes(GBytes *bytes, gboolean trusted, GError **error);

void gvdb_table_free(GvdbTable *table);

// Full keys of every item, in item order; NULL-terminated, free with g_strfreev.
gchar **gvdb_table_get_names(GvdbTable *table, gsize *length);

// Key fragments of the items listed by the 'L' item `key`, or NULL. Free with g_strfreev.
gchar **gvdb_table_list(GvdbTable *table, const gchar *key);

// The nested table of the 'H' item `key`, or NULL. Free with gvdb_table_free.
GvdbTable *gvdb_table_get_table(GvdbTable *table, const gchar *key);

// The value of the 'v' item `key` exactly as stored (never byte-swapped), or NULL.
GVariant *gvdb_table_get_raw_value(GvdbTable *table, const gchar *key);

// The value of the 'v' item `key` in native byte order, or NULL.
GVariant *gvdb_table_get_value(GvdbTable *table, const gchar *key);

gboolean gvdb_table_has_value(GvdbTable *table, const gchar *key);

gboolean gvdb_table_is_valid(GvdbTable *table);

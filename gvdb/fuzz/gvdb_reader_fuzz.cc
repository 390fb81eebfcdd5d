// SPDX-License-Identifier: LGPL-2.1-or-later
// Any bytes as a gvdb file: every reader operation must stay inside the buffer and terminate.
#include "gvdb/gvdb-reader.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

// Asks everything of one table, following nested tables a few levels down.
void explore(GvdbTable *table, int depth) {
  gvdb_table_is_valid(table);
  gsize n_names = 0;
  gchar **names = gvdb_table_get_names(table, &n_names);
  for (gsize i = 0; i < n_names && i < 256; i++) {
    const gchar *name = names[i];
    if (gvdb_table_has_value(table, name)) {
      if (GVariant *value = gvdb_table_get_value(table, name)) {
        gchar *text = g_variant_print(value, FALSE); // walks the whole (untrusted) value
        g_free(text);
        g_variant_unref(value);
      }
    }
    if (GVariant *raw = gvdb_table_get_raw_value(table, name))
      g_variant_unref(raw);
    g_strfreev(gvdb_table_list(table, name));
    if (depth < 3) {
      if (GvdbTable *nested = gvdb_table_get_table(table, name)) {
        explore(nested, depth + 1);
        gvdb_table_free(nested);
      }
    }
  }
  g_strfreev(names);
  // Keys that need not be in the table at all.
  for (const char *key : {"", "/", "a", "\x80", ".path"}) {
    gvdb_table_has_value(table, key);
    g_strfreev(gvdb_table_list(table, key));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so any read past the end is caught.
  GBytes *bytes = g_bytes_new(data, size);
  GvdbTable *table = gvdb_table_new_from_bytes(bytes, FALSE, nullptr);
  g_bytes_unref(bytes);
  if (table != nullptr) {
    explore(table, 0);
    gvdb_table_free(table);
  }
  return 0;
}

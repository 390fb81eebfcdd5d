// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds mutated schema documents to the schema parser, then compiles what it accepted, so that
// every value the parser lets through can also be serialised and put in the cache's tables.
#include <cstddef>
#include <cstdint>

#include "prefcast/compiler.h"
#include "prefcast/schema.h"
#include "prefcast/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Deprecated-path warnings would flood the fuzzer's own output.
  static const bool quiet = (g_set_printerr_handler([](const gchar *) {}), true);
  (void)quiet;
  ParseState *state = parse_state_new(size > 0 && (data[0] & 1), size > 0 && (data[0] & 2));
  gint line, column;
  GError *error = nullptr;
  // Parsed twice into one state, as a run parses several files.
  for (int pass = 0; pass < 2; pass++) {
    if (!parse_schema_contents(state, reinterpret_cast<const gchar *>(data), size, &line, &column,
                               &error))
      g_clear_error(&error);
  }
  if (size > 0 && (data[0] & 4)) {
    // The cache, as a run lays it out before writing.
    GBytes *cache = serialise_cache(state->schemas, nullptr);
    if (cache != nullptr)
      g_bytes_unref(cache);
    parse_state_free(state);
    return 0;
  }
  GHashTableIter schemas;
  gpointer id, schema;
  g_hash_table_iter_init(&schemas, state->schemas);
  while (g_hash_table_iter_next(&schemas, &id, &schema)) {
    GHashTableIter keys;
    gpointer name, key;
    g_hash_table_iter_init(&keys, static_cast<SchemaState *>(schema)->keys);
    while (g_hash_table_iter_next(&keys, &name, &key))
      g_variant_unref(key_state_serialise(static_cast<KeyState *>(key)));
  }
  parse_state_free(state);
  return 0;
}

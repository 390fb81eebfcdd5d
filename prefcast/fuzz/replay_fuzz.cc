// A file parsed from its recorded handler calls (the read-ahead path) must leave the parser's
// model exactly as parsing it directly does, whatever the bytes: same result for each file, and
// the same schemas, keys, compiled values and enumerations afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "prefcast/schema.h"
#include "prefcast/values.h"

namespace {

std::vector<std::string> sorted_keys(GHashTable *table) {
  std::vector<std::string> names;
  GHashTableIter iter;
  gpointer name;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &name, nullptr))
    names.emplace_back(static_cast<const gchar *>(name));
  std::sort(names.begin(), names.end());
  return names;
}

std::string dump_enums(GHashTable *table) {
  std::string out;
  for (const auto &id : sorted_keys(table)) {
    auto *e = static_cast<EnumState *>(g_hash_table_lookup(table, id.c_str()));
    out += id + "=" + std::string(e->strinfo->str, e->strinfo->len) + "\n";
  }
  return out;
}

// Everything a cache would be built from.
std::string dump(ParseState *state) {
  std::string out;
  for (const auto &id : sorted_keys(state->schemas)) {
    auto *schema = static_cast<SchemaState *>(g_hash_table_lookup(state->schemas, id.c_str()));
    out += "schema " + id + " " + (schema->path ? schema->path : "-") + " " +
           (schema->extends_name ? schema->extends_name : "-") + " " +
           (schema->list_of ? schema->list_of : "-") + " " +
           (schema->gettext_domain ? schema->gettext_domain : "-") + "\n";
    for (const auto &name : sorted_keys(schema->keys)) {
      auto *key = static_cast<KeyState *>(g_hash_table_lookup(schema->keys, name.c_str()));
      gchar *value = g_variant_print(key_state_serialise(key), TRUE);
      out += "  " + name + " " + value + "\n";
      g_free(value);
    }
  }
  return out + dump_enums(state->enum_types) + dump_enums(state->flags_types);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (g_set_printerr_handler([](const gchar *) {}), true);
  (void)quiet;
  const gboolean strict = size > 0 && (data[0] & 1);
  allow_any_name = size > 0 && (data[0] & 2);
  const auto *text = reinterpret_cast<const gchar *>(data);
  ParseState *direct = parse_state_new(strict);
  ParseState *replayed = parse_state_new(strict);
  SchemaEvents events;
  // Twice into each state, as a run parses several files that see each other's declarations.
  for (int pass = 0; pass < 2; pass++) {
    gint line, column;
    GError *error = nullptr;
    gboolean ok_direct = parse_schema_contents(direct, text, gssize(size), &line, &column, &error);
    g_clear_error(&error);
    gboolean ok_replayed =
        schema_events_record(text, size, &events) && parse_schema_events(replayed, events);
    if (!ok_replayed) {
      ok_replayed = parse_schema_contents(replayed, text, gssize(size), &line, &column, &error);
      g_clear_error(&error);
    }
    if (ok_direct != ok_replayed)
      abort();
  }
  if (dump(direct) != dump(replayed))
    abort();
  parse_state_free(direct);
  parse_state_free(replayed);
  return 0;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// Input bytes drive the builder (keys, values, lists, nested tables, byte order); whatever it
// writes must read back exactly, and the entry writer, given the same tables as entries in the
// same order, must write the same bytes.
#include "gvdb/gvdb-builder.h"
#include "gvdb/gvdb-reader.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  bool done() const { return p >= end; }
  std::string key() {
    std::string k;
    for (uint8_t n = byte() % 12; n > 0 && !done(); n--) {
      char c = char(byte());
      k += c == 0 ? '/' : c; // keys are C strings
    }
    return k;
  }
};

// What was put into one table, to compare against what comes back.
struct Expected {
  std::map<std::string, uint32_t> values;
  std::map<std::string, std::vector<std::string>> lists; // parent key -> child fragments
  std::map<std::string, Expected> tables;
};

// The same tables as entries, in insertion order: table 0 is the root.
struct Recorded {
  struct Entry {
    std::string key;
    int parent; // index in the same table, or -1
    bool has_value;
    uint32_t value;
    int nested; // index of a nested table, or -1
  };
  std::vector<std::vector<Entry>> tables{1};

  void entries(int index, std::vector<GvdbEntry> *out) const {
    for (const Entry &e : tables[index])
      out->push_back({e.key.c_str(), e.parent >= 0 ? guint32(e.parent) : GVDB_ENTRY_NO_PARENT,
                      e.has_value ? g_variant_new_uint32(e.value) : nullptr,
                      e.nested >= 0 ? GINT_TO_POINTER(e.nested + 1) : nullptr});
  }
};

void build(GHashTable *table, Expected &expected, Input &in, int depth, Recorded &recorded,
           int index) {
  std::map<std::string, GvdbItem *> bare; // items still free to become parents
  std::map<std::string, int> bare_entry;  // their entries
  for (int n = in.byte() % 16; n > 0 && !in.done(); n--) {
    uint8_t op = in.byte() % 4;
    std::string key = in.key();
    if (expected.values.count(key) || expected.lists.count(key) || expected.tables.count(key) ||
        bare.count(key))
      continue; // replacement is covered by the unit tests
    if (op == 0) {
      uint32_t v = in.byte() | uint32_t(in.byte()) << 24;
      gvdb_item_set_value(gvdb_hash_table_insert(table, key.c_str()), g_variant_new_uint32(v));
      expected.values[key] = v;
      recorded.tables[index].push_back({key, -1, true, v, -1});
    } else if (op == 1 && depth < 2) {
      GHashTable *nested = gvdb_hash_table_new(table, key.c_str());
      const int nested_index = int(recorded.tables.size());
      recorded.tables.emplace_back();
      recorded.tables[index].push_back({key, -1, false, 0, nested_index});
      build(nested, expected.tables[key], in, depth + 1, recorded, nested_index);
      g_hash_table_unref(nested);
    } else if (op == 2) {
      bare[key] = gvdb_hash_table_insert(table, key.c_str());
      bare_entry[key] = int(recorded.tables[index].size());
      recorded.tables[index].push_back({key, -1, false, 0, -1});
    } else if (!bare.empty()) {
      // A child of the first bare item whose key is a prefix of this one.
      for (auto &[parent_key, parent] : bare) {
        std::string child = parent_key + key;
        if (key.empty() || expected.values.count(child) || bare.count(child) ||
            expected.tables.count(child) || expected.lists.count(child))
          break;
        GvdbItem *item = gvdb_hash_table_insert(table, child.c_str());
        gvdb_item_set_parent(item, parent);
        gvdb_item_set_value(item, g_variant_new_uint32(7));
        expected.values[child] = 7;
        expected.lists[parent_key].push_back(key);
        recorded.tables[index].push_back({child, bare_entry[parent_key], true, 7, -1});
        break;
      }
    }
  }
  // Children are listed in strcmp order of their full keys, that is of their fragments.
  for (auto &entry : expected.lists)
    std::sort(entry.second.begin(), entry.second.end(),
              [](const std::string &a, const std::string &b) {
                return std::strcmp(a.c_str(), b.c_str()) < 0;
              });
}

void check(GvdbTable *table, const Expected &expected) {
  for (const auto &[key, v] : expected.values) {
    GVariant *value = gvdb_table_get_value(table, key.c_str());
    if (value == nullptr || g_variant_get_uint32(value) != v)
      abort();
    g_variant_unref(value);
  }
  for (const auto &[key, children] : expected.lists) {
    gchar **list = gvdb_table_list(table, key.c_str());
    if (list == nullptr || g_strv_length(list) != children.size())
      abort();
    for (size_t i = 0; i < children.size(); i++)
      if (children[i] != list[i])
        abort();
    g_strfreev(list);
  }
  for (const auto &[key, nested_expected] : expected.tables) {
    GvdbTable *nested = gvdb_table_get_table(table, key.c_str());
    if (nested == nullptr)
      abort();
    check(nested, nested_expected);
    gvdb_table_free(nested);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path =
      std::string(g_get_tmp_dir()) + "/gvdb-roundtrip-fuzz-" + std::to_string(getpid()) + ".gvdb";
  Input in{data, data + size};
  gboolean byteswap = in.byte() & 1;
  GHashTable *root = gvdb_hash_table_new(nullptr, nullptr);
  Expected expected;
  Recorded recorded;
  build(root, expected, in, 0, recorded, 0);

  g_unlink(path.c_str());
  if (!gvdb_table_write_contents(root, path.c_str(), byteswap, nullptr))
    abort();
  g_hash_table_unref(root);

  std::vector<GvdbEntry> root_entries;
  recorded.entries(0, &root_entries);
  GBytes *entries_file = gvdb_entries_serialise(
      &root_entries,
      [&](gpointer nested, std::vector<GvdbEntry> *out) {
        recorded.entries(GPOINTER_TO_INT(nested) - 1, out);
      },
      byteswap, nullptr);
  gchar *items_file;
  gsize items_size;
  if (entries_file == nullptr ||
      !g_file_get_contents(path.c_str(), &items_file, &items_size, nullptr))
    abort();
  gsize entries_size;
  const void *entries_data = g_bytes_get_data(entries_file, &entries_size);
  if (entries_size != items_size || memcmp(entries_data, items_file, items_size) != 0)
    abort();
  g_free(items_file);
  g_bytes_unref(entries_file);

  GvdbTable *table = gvdb_table_new(path.c_str(), FALSE, nullptr);
  if (table == nullptr)
    abort();
  check(table, expected);
  gvdb_table_free(table);
  g_unlink(path.c_str());
  return 0;
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Helpers shared by the gvdb tests: owning holders for the library's records, building a file
// in a temporary directory, reading it back from exact-size buffers, and patching raw bytes.
#pragma once

#include "common/holders.h"
#include "common/testing/run.h"
#include "gvdb/gvdb-builder.h"
#include "gvdb/gvdb-reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct GvdbTableDeleter {
  void operator()(GvdbTable *t) const { gvdb_table_free(t); }
};
using GvdbTablePtr = std::unique_ptr<GvdbTable, GvdbTableDeleter>;

inline GHashTablePtr new_root() {
  return GHashTablePtr(gvdb_hash_table_new(nullptr, nullptr));
}

// Writes `table` into a fresh file and returns the file's bytes.
inline std::string write_to_string(GHashTable *table, bool byteswap = false) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  GError *error = nullptr;
  gboolean ok = gvdb_table_write_contents(table, path.c_str(), byteswap, &error);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  if (error)
    g_error_free(error);
  return ok ? read_file(path) : std::string();
}

// Opens `bytes` from a heap copy of exactly their size, so that a read past the end is caught
// by the sanitizer build.
inline GvdbTablePtr open_bytes(const std::string &bytes, GError **error = nullptr) {
  GBytesPtr b(g_bytes_new(bytes.data(), bytes.size()));
  return GvdbTablePtr(gvdb_table_new_from_bytes(b.get(), FALSE, error));
}

inline std::vector<std::string> strv_to_vector(gchar **strv) {
  std::vector<std::string> out;
  for (gchar **p = strv; p && *p; p++)
    out.emplace_back(*p);
  g_strfreev(strv);
  return out;
}

inline std::vector<std::string> names_of(GvdbTable *table, gsize *count = nullptr) {
  gsize n = 12345;
  std::vector<std::string> names = strv_to_vector(gvdb_table_get_names(table, &n));
  EXPECT_EQ(n, names.size());
  if (count)
    *count = n;
  return names;
}

inline std::string value_text(GVariant *value) {
  if (value == nullptr)
    return "<none>";
  GCharPtr text(g_variant_print(value, TRUE));
  g_variant_unref(value);
  return text.get();
}

inline uint32_t get_u32(const std::string &b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return GUINT32_FROM_LE(v);
}
inline uint16_t get_u16(const std::string &b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return GUINT16_FROM_LE(v);
}
inline void put_u32(std::string &b, size_t off, uint32_t v) {
  v = GUINT32_TO_LE(v);
  std::memcpy(b.data() + off, &v, 4);
}
inline void put_u16(std::string &b, size_t off, uint16_t v) {
  v = GUINT16_TO_LE(v);
  std::memcpy(b.data() + off, &v, 2);
}

// prefix followed by the decimal number
inline std::string numbered(const char *prefix, long n) {
  return std::string(prefix).append(std::to_string(n));
}

inline uint32_t djb(const std::string &key) {
  uint32_t h = 5381;
  for (char c : key)
    h = h * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
  return h;
}

// Offsets within the table region that starts at `table_start` of file `b`.
struct TableLayout {
  size_t start, bloom, buckets, items;
  uint32_t n_bloom_words, n_buckets, n_items;
};
inline TableLayout table_layout(const std::string &b, size_t table_start, size_t table_end) {
  TableLayout t;
  t.start = table_start;
  t.n_bloom_words = get_u32(b, table_start) & 0x07FFFFFF;
  t.n_buckets = get_u32(b, table_start + 4);
  t.bloom = table_start + 8;
  t.buckets = t.bloom + 4 * t.n_bloom_words;
  t.items = t.buckets + 4 * t.n_buckets;
  t.n_items = (table_end - t.items) / 24;
  return t;
}
inline TableLayout root_layout(const std::string &b) {
  return table_layout(b, get_u32(b, 16), get_u32(b, 20));
}

// The fields of one 24-byte hash item.
struct RawItem {
  uint32_t hash, parent, key_start;
  uint16_t key_size;
  char type;
  uint32_t value_start, value_end;
  std::string key(const std::string &b) const { return b.substr(key_start, key_size); }
};
inline RawItem raw_item(const std::string &b, const TableLayout &t, uint32_t i) {
  size_t o = t.items + 24 * size_t{i};
  return RawItem{get_u32(b, o), get_u32(b, o + 4),  get_u32(b, o + 8), get_u16(b, o + 12),
                 b[o + 14],     get_u32(b, o + 16), get_u32(b, o + 20)};
}
// Index of the item whose fragment is `fragment` (the first one), or -1.
inline int find_item(const std::string &b, const TableLayout &t, const std::string &fragment) {
  for (uint32_t i = 0; i < t.n_items; i++)
    if (raw_item(b, t, i).key(b) == fragment)
      return static_cast<int>(i);
  return -1;
}
inline size_t item_offset(const TableLayout &t, uint32_t i) {
  return t.items + 24 * size_t{i};
}

// Collects GLib log messages while alive (criticals and warnings do not abort the tests).
class LogCapture {
public:
  struct Entry {
    std::string domain;
    GLogLevelFlags level;
    std::string message;
  };
  LogCapture() { old_ = g_log_set_default_handler(&LogCapture::handler, this); }
  ~LogCapture() { g_log_set_default_handler(old_, nullptr); }
  const std::vector<Entry> &entries() const { return entries_; }

private:
  static void handler(const gchar *domain, GLogLevelFlags level, const gchar *message,
                      gpointer data) {
    static_cast<LogCapture *>(data)->entries_.push_back(
        {domain ? domain : "", GLogLevelFlags(level & G_LOG_LEVEL_MASK), message});
  }
  GLogFunc old_;
  std::vector<Entry> entries_;
};

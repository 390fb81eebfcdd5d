// SPDX-License-Identifier: LGPL-2.1-or-later
// bench_lookup N FILE: writes N keys to FILE, maps it with the reader and looks every key up
// once, in a shuffled order, through the reader and through a std::unordered_map holding the same
// keys. Prints time per lookup and heap allocations per lookup for each.
#include "gvdb/gvdb-builder.h"
#include "gvdb/gvdb-reader.h"

#include "alloc_count.h"
#include "bench_keys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Every figure comes from measure, which runs a lookup callback over the shared key list and turns
// elapsed time and growth of the global allocation counter into averages per key. main feeds it
// three callbacks: the reader's presence test, the reader's value fetch and the map's find. Hash
// and std::equal_to<> are both transparent, so find accepts a string_view without building a
// std::string.
struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Measure {
  double ns;
  double allocs;
};

// The callback returns 1 for a hit and 0 for a miss, so the sum must equal the key count; a miss
// ends the program instead of yielding a figure.
template <typename F> Measure measure(const std::vector<std::string> &keys, F &&lookup) {
  unsigned long found = 0;
  unsigned long before = kit_alloc_count;
  auto start = std::chrono::steady_clock::now();
  for (const std::string &k : keys)
    found += lookup(k);
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  // The counter is cumulative, so only the difference belongs to this loop: 2000 allocations over
  // 1000 keys give 2.00 each.
  unsigned long allocs = kit_alloc_count - before;
  if (found != keys.size()) {
    std::fprintf(stderr, "only %lu of %zu keys found\n", found, keys.size());
    std::exit(1);
  }
  return {ns.count() / keys.size(), double(allocs) / keys.size()};
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s N FILE\n", argv[0]);
    return 2;
  }
  long n = std::atol(argv[1]);
  std::vector<std::string> keys;
  keys.reserve(n);
  GHashTable *root = gvdb_hash_table_new(nullptr, nullptr);
  std::unordered_map<std::string, guint32, Hash, std::equal_to<>> map;
  map.reserve(n);
  for (long i = 0; i < n; i++) {
    keys.push_back(bench_key(i));
    gvdb_item_set_value(gvdb_hash_table_insert(root, keys.back().c_str()),
                        g_variant_new_uint32(guint32(i)));
    map.emplace(keys.back(), guint32(i));
  }
  GError *error = nullptr;
  if (!gvdb_table_write_contents(root, argv[2], FALSE, &error)) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  g_hash_table_unref(root);
  GvdbTable *table = gvdb_table_new(argv[2], TRUE, &error);
  if (table == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  // The fixed seed repeats the same order from run to run, and lookups don't follow insertion
  // order.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));

  // Warm both structures once, then measure.
  for (int round = 0; round < 2; round++) {
    Measure reader = measure(
        keys, [&](const std::string &k) { return gvdb_table_has_value(table, k.c_str()) ? 1 : 0; });
    Measure value = measure(keys, [&](const std::string &k) {
      // The returned reference must be released here, so its release is part of the timed cost.
      GVariant *v = gvdb_table_get_value(table, k.c_str());
      int ok = v != nullptr;
      if (v)
        g_variant_unref(v);
      return ok;
    });
    Measure umap = measure(keys, [&](const std::string &k) {
      return map.find(std::string_view(k)) != map.end() ? 1 : 0;
    });
    // Round 0 still checks that every key is found, but its times are dropped.
    if (round == 1)
      std::printf("keys=%ld reader_ns=%.1f reader_allocs=%.2f get_value_ns=%.1f "
                  "get_value_allocs=%.2f umap_ns=%.1f umap_allocs=%.2f\n",
                  n, reader.ns, reader.allocs, value.ns, value.allocs, umap.ns, umap.allocs);
  }
  gvdb_table_free(table);
  return 0;
}

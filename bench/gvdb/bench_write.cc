// SPDX-License-Identifier: LGPL-2.1-or-later
// bench_write N FILE: builds a table of N keys (each a uint32 value), writes it to FILE, and
// prints "keys=N ms=<total time> peak_kb=<peak resident set>" and the time of each phase. Like
// a tool that writes and exits, it leaves the table to the process exit instead of freeing it
// record by record (it stays reachable, so a leak checker sees no leak).
#include "gvdb/gvdb-builder.h"

#include "bench_keys.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

static GHashTable *kept_until_exit;

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s N FILE\n", argv[0]);
    return 2;
  }
  long n = std::atol(argv[1]);
  auto start = std::chrono::steady_clock::now();
  GHashTable *root = gvdb_hash_table_new(nullptr, nullptr);
  for (long i = 0; i < n; i++)
    gvdb_item_set_value(gvdb_hash_table_insert(root, bench_key(i).c_str()),
                        g_variant_new_uint32(guint32(i)));
  auto built = std::chrono::steady_clock::now();
  GError *error = nullptr;
  if (!gvdb_table_write_contents(root, argv[2], FALSE, &error)) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  auto written = std::chrono::steady_clock::now();
  kept_until_exit = root;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto phase = [](auto a, auto b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::printf("keys=%ld ms=%.0f peak_kb=%ld build_ms=%.0f write_ms=%.0f\n", n, ms.count(),
              usage.ru_maxrss, phase(start, built), phase(built, written));
  return 0;
}

#!/bin/sh
# bench/gvdb/run.sh BUILD-DIR: gvdb writer scaling (1M vs 10M keys) and reader lookups against
# std::unordered_map. Prints the measured numbers and their ratios from this one run.
set -eu
build=$1
bin=$build/bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

small=$("$bin/gvdb_bench_write" 1000000 "$tmp/small.gvdb")
rm -f "$tmp/small.gvdb"
large=$("$bin/gvdb_bench_write" 10000000 "$tmp/large.gvdb")
rm -f "$tmp/large.gvdb"
echo "write  1M: $small"
echo "write 10M: $large"
awk -v ts="$(field "$small" ms)" -v tl="$(field "$large" ms)" \
    -v ms="$(field "$small" peak_kb)" -v ml="$(field "$large" peak_kb)" 'BEGIN {
  printf "write 10M/1M: time %.2fx, peak memory %.2fx (target <= 11x)\n", tl / ts, ml / ms }'

# Slice allocations go through malloc here, so that the allocation counts include them.
lookup=$(G_SLICE=always-malloc "$bin/gvdb_bench_lookup" 1000000 "$tmp/lookup.gvdb")
echo "lookup 1M: $lookup"
awk -v r="$(field "$lookup" reader_ns)" -v v="$(field "$lookup" get_value_ns)" \
    -v u="$(field "$lookup" umap_ns)" -v ra="$(field "$lookup" reader_allocs)" \
    -v va="$(field "$lookup" get_value_allocs)" 'BEGIN {
  printf "lookup reader/unordered_map: %.2fx (target <= 2x), %.2f allocations per lookup\n", r / u, ra
  printf "get_value (lookup + value handle)/unordered_map: %.2fx, %.2f allocations per call\n", v / u, va }'

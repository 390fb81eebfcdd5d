#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/gvdb/run.sh BUILD-DIR: gvdb writer scaling (1M vs 10M keys) and reader lookups against
# std::unordered_map. Prints the measured numbers and their ratios from this one run.
set -eu
build=$1
bin=$build/bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# Writing: 10M keys against 1M, whole-process wall and CPU time, medians of alternating runs,
# unpinned and pinned to one processor (GVDB_BENCH_CPU, default 5). GVDB_BEFORE: the
# gvdb_bench_write of another build, timed in the same alternation, its files compared.
runs=${GVDB_BENCH_RUNS:-3}
cpu=${GVDB_BENCH_CPU:-5}
before=${GVDB_BEFORE:-}
small=$("$bin/gvdb_bench_write" 1000000 "$tmp/small.gvdb")
large=$("$bin/gvdb_bench_write" 10000000 "$tmp/large.gvdb")
echo "write  1M: $small"
echo "write 10M: $large"
awk -v ms="$(field "$small" peak_kb)" -v ml="$(field "$large" peak_kb)" 'BEGIN {
  printf "write 10M/1M: peak memory %.2fx (target <= 11x)\n", ml / ms }'
commands="-- $bin/gvdb_bench_write 1000000 $tmp/small.gvdb -- $bin/gvdb_bench_write 10000000 $tmp/large.gvdb"
if [ -n "$before" ]; then
  "$before" 1000000 "$tmp/before-small.gvdb" >/dev/null
  "$before" 10000000 "$tmp/before-large.gvdb" >/dev/null
  cmp "$tmp/small.gvdb" "$tmp/before-small.gvdb" && cmp "$tmp/large.gvdb" "$tmp/before-large.gvdb"
  echo "files of both builds are byte-identical"
  commands="$commands -- $before 1000000 $tmp/small.gvdb -- $before 10000000 $tmp/large.gvdb"
fi
alternate=$bin/kit_alternate
. "$(cd "$(dirname "$0")" && pwd)/../common/measure.sh"
# shellcheck disable=SC2086
alternate_modes "$cpu" "$runs" $commands | while read -r mode w1 c1 w2 c2 w3 c3 w4 c4; do
  echo "write, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  scaling_line "this build" 1M 10M "$w1" "$c1" "$w2" "$c2" "(target cpu <= 10.5x)"
  [ -z "$before" ] || scaling_line before 1M 10M "$w3" "$c3" "$w4" "$c4"
done
rm -f "$tmp"/*.gvdb

# Slice allocations go through malloc here, so that the allocation counts include them.
lookup=$(G_SLICE=always-malloc "$bin/gvdb_bench_lookup" 1000000 "$tmp/lookup.gvdb")
echo "lookup 1M: $lookup"
awk -v r="$(field "$lookup" reader_ns)" -v v="$(field "$lookup" get_value_ns)" \
    -v u="$(field "$lookup" umap_ns)" -v ra="$(field "$lookup" reader_allocs)" \
    -v va="$(field "$lookup" get_value_allocs)" 'BEGIN {
  printf "lookup reader/unordered_map: %.2fx (target <= 2x), %.2f allocations per lookup\n", r / u, ra
  printf "get_value (lookup + value handle)/unordered_map: %.2fx, %.2f allocations per call\n", v / u, va }'

#!/bin/sh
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for mode in unpinned pinned; do
  pin=""
  [ $mode = pinned ] && pin="taskset -c $cpu"
  # shellcheck disable=SC2086
  set -- $($pin "$bin/kit_alternate" --cpu "$runs" $commands)
  echo "write, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  printf '  this build  1M %7.0f / %7.0f  10M %8.0f / %8.0f  10M/1M wall %sx cpu %sx (target cpu <= 10.5x)\n' \
    "$(ratio "$1" 1000)" "$(ratio "$2" 1000)" "$(ratio "$3" 1000)" "$(ratio "$4" 1000)" \
    "$(ratio "$3" "$1")" "$(ratio "$4" "$2")"
  if [ -n "$before" ]; then
    printf '  before      1M %7.0f / %7.0f  10M %8.0f / %8.0f  10M/1M wall %sx cpu %sx\n' \
      "$(ratio "$5" 1000)" "$(ratio "$6" 1000)" "$(ratio "$7" 1000)" "$(ratio "$8" 1000)" \
      "$(ratio "$7" "$5")" "$(ratio "$8" "$6")"
  fi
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

#!/bin/sh
# bench/prefcast/run.sh BUILD-DIR
# Compiling 2,000 generated schema files of 40 keys each with prefcast, against merely parsing the
# same files with GLib's markup parser and empty callbacks. Median of several runs of each.
# PREFCAST_BENCH_CPUS=LIST pins both to those processors (taskset -c LIST), e.g. 0 or 0,1: prefcast
# reads files ahead on up to two worker threads when it has more than one processor.
set -eu
build=$1
prefcast=$build/bin/prefcast
helper=$build/bench/prefcast_bench
[ -x "$helper" ] || helper=$build/bin/prefcast_bench
files=${PREFCAST_BENCH_FILES:-2000}
keys=${PREFCAST_BENCH_KEYS:-40}
runs=${PREFCAST_BENCH_RUNS:-9}
pin=
if [ -n "${PREFCAST_BENCH_CPUS:-}" ]; then
  pin="taskset -c $PREFCAST_BENCH_CPUS"
fi
for p in "$prefcast" "$helper"; do
  [ -x "$p" ] || { echo "missing $p (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/schemas" "$work/out"
"$helper" gen "$work/schemas" "$files" "$keys"

now_ns() { date +%s%N; }
elapsed_ms() {  # elapsed_ms COMMAND...: wall time of one run in milliseconds
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  echo $(( (end - start) / 1000000 ))
}
median() {  # median of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# One untimed run of each first: both then read files that are in the page cache, and every
# timed compile replaces an existing cache file, as a rebuild does. The timed runs alternate, so
# both commands see the same machine load.
"$prefcast" --targetdir "$work/out" "$work/schemas" >/dev/null
"$helper" parse "$work/schemas" >/dev/null
: > "$work/compile.ms"
: > "$work/parse.ms"
i=0
while [ $i -lt "$runs" ]; do
  elapsed_ms $pin "$prefcast" --targetdir "$work/out" "$work/schemas" >> "$work/compile.ms"
  elapsed_ms $pin "$helper" parse "$work/schemas" >> "$work/parse.ms"
  i=$((i + 1))
done
compile_ms=$(median < "$work/compile.ms")
parse_ms=$(median < "$work/parse.ms")
size=$(wc -c < "$work/out/gschemas.compiled")
echo "prefcast: $files files x $keys keys, median of $runs alternating runs${pin:+ ($pin)}"
echo "  compile with prefcast        ${compile_ms} ms  (cache $size bytes; runs: $(tr '\n' ' ' < "$work/compile.ms"))"
echo "  parse only (empty callbacks) ${parse_ms} ms  (runs: $(tr '\n' ' ' < "$work/parse.ms"))"
awk -v c="$compile_ms" -v p="$parse_ms" 'BEGIN {
  if (p == 0) p = 1;
  printf "  ratio compile/parse         %.2fx  (target <= 2x)\n", c / p }'

#!/bin/sh
# bench/prefcast/run.sh BUILD-DIR
# Compiling 2,000 generated schema files of 40 keys each with prefcast, against merely parsing the
# same files with GLib's markup parser and empty callbacks. Best of several runs of each.
set -eu
build=$1
prefcast=$build/bin/prefcast
helper=$build/bench/prefcast_bench
[ -x "$helper" ] || helper=$build/bin/prefcast_bench
files=${PREFCAST_BENCH_FILES:-2000}
keys=${PREFCAST_BENCH_KEYS:-40}
runs=${PREFCAST_BENCH_RUNS:-5}
for p in "$prefcast" "$helper"; do
  [ -x "$p" ] || { echo "missing $p (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/schemas" "$work/out"
"$helper" gen "$work/schemas" "$files" "$keys"

now_ns() { date +%s%N; }
best() {  # best RUNS COMMAND...: the fastest wall time in milliseconds
  n=$1; shift
  min=
  i=0
  while [ $i -lt "$n" ]; do
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    t=$(( (end - start) / 1000000 ))
    if [ -z "$min" ] || [ "$t" -lt "$min" ]; then min=$t; fi
    i=$((i + 1))
  done
  echo "$min"
}

compile_ms=$(best "$runs" "$prefcast" --targetdir "$work/out" "$work/schemas")
parse_ms=$(best "$runs" "$helper" parse "$work/schemas")
size=$(wc -c < "$work/out/gschemas.compiled")
echo "prefcast: $files files x $keys keys"
echo "  compile with prefcast        ${compile_ms} ms  (cache $size bytes)"
echo "  parse only (empty callbacks) ${parse_ms} ms"
awk -v c="$compile_ms" -v p="$parse_ms" 'BEGIN {
  if (p == 0) p = 1;
  printf "  ratio compile/parse         %.2fx  (target <= 2x)\n", c / p }'

#!/bin/sh
# bench/prefcast/run.sh BUILD-DIR
# Compiling 2,000 generated schema files with prefcast against the floor, the work the format
# itself demands (the markup parse, and each key's default parsed with g_variant_parse in the
# key's type), and against a bare markup parse with empty callbacks. Two sets: the present one
# (40 keys of five kinds per file, with ranges, choices, aliases, l10n and summaries) and small
# files of many bare keys (100 each). Wall and CPU time, medians of alternating runs, unpinned and
# pinned to one processor. Target: compile <= 1.3x the floor in CPU time, pinned.
# PREFCAST_BEFORE: another prefcast, timed in the same alternation, its caches compared byte for
# byte. PREFCAST_BENCH_RUNS (default 7), PREFCAST_BENCH_CPU (default 5).
set -eu
build=$1
prefcast=$build/bin/prefcast
helper=$build/bench/prefcast_bench
alternate=$build/bench/kit_alternate
before=${PREFCAST_BEFORE:-}
files=${PREFCAST_BENCH_FILES:-2000}
runs=${PREFCAST_BENCH_RUNS:-7}
cpu=${PREFCAST_BENCH_CPU:-5}
for p in "$prefcast" "$helper" "$alternate"; do
  [ -x "$p" ] || { echo "missing $p (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/present" "$work/small" "$work/out" "$work/before"
"$helper" gen "$work/present" "$files" 40
"$helper" gen-small "$work/small" "$files" 100
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.0f", a / 1000 }'; }
for set in present small; do
  # Every timed compile replaces an existing cache, as a rebuild does.
  "$prefcast" --targetdir "$work/out" "$work/$set" >/dev/null
  commands="-- $prefcast --targetdir $work/out $work/$set -- $helper floor $work/$set -- $helper parse $work/$set"
  if [ -n "$before" ]; then
    "$before" --targetdir "$work/before" "$work/$set" >/dev/null
    cmp "$work/out/gschemas.compiled" "$work/before/gschemas.compiled"
    echo "$set: caches of both builds are byte-identical ($(wc -c <"$work/out/gschemas.compiled") bytes)"
    commands="$commands -- $before --targetdir $work/before $work/$set"
  fi
  for mode in unpinned pinned; do
    pin=""
    [ $mode = pinned ] && pin="taskset -c $cpu"
    # shellcheck disable=SC2086
    set -- $($pin "$alternate" --cpu "$runs" $commands)
    echo "prefcast, $set set ($files files), $mode, median of $runs alternating runs (wall ms / cpu ms):"
    echo "  compile $(ms "$1") / $(ms "$2")   floor $(ms "$3") / $(ms "$4")   bare parse $(ms "$5") / $(ms "$6")"
    echo "  compile/floor wall $(ratio "$1" "$3")x cpu $(ratio "$2" "$4")x (target cpu pinned <= 1.3x);" \
      "floor/bare parse cpu $(ratio "$4" "$6")x"
    if [ -n "$before" ]; then
      echo "  before $(ms "$7") / $(ms "$8")   before/floor wall $(ratio "$7" "$3")x cpu $(ratio "$8" "$4")x"
    fi
  done
done

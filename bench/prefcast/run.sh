#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/prefcast/run.sh BUILD-DIR
# Compiling 2,000 generated schema files with prefcast against the floor, the work the format
# itself demands (the markup parse, and each key's default parsed with g_variant_parse in the
# key's type), and against a bare markup parse with empty callbacks. Two sets: the present one
# (40 keys of five kinds per file, with ranges, choices, aliases, l10n and summaries) and small
# files of many bare keys (100 each). Wall and CPU time, medians of alternating runs, unpinned and
# pinned to one processor. Target: compile <= 1.3x the floor in CPU time, pinned.
# PREFCAST_BEFORE: another prefcast, timed in the same alternation, its caches compared byte for
# byte. PREFCAST_BENCH_RUNS (default 7), PREFCAST_BENCH_CPU (default 5). compare.sh, beside this
# script, holds two builds' caches, messages and statuses side by side over many more inputs.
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
. "$(cd "$(dirname "$0")" && pwd)/../common/measure.sh"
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
  # shellcheck disable=SC2086
  alternate_modes "$cpu" "$runs" $commands | while read -r mode w1 c1 w2 c2 w3 c3 w4 c4; do
    echo "prefcast, $set set ($files files), $mode, median of $runs alternating runs (wall ms / cpu ms):"
    echo "  compile $(ms "$w1") / $(ms "$c1")   floor $(ms "$w2") / $(ms "$c2")   bare parse $(ms "$w3") / $(ms "$c3")"
    echo "  compile/floor wall $(ratio "$w1" "$w2")x cpu $(ratio "$c1" "$c2")x (target cpu pinned <= 1.3x);" \
      "floor/bare parse cpu $(ratio "$c2" "$c3")x"
    [ -z "$before" ] || echo "  before $(ms "$w4") / $(ms "$c4")   before/floor wall $(ratio "$w4" "$w2")x" \
      "cpu $(ratio "$c4" "$c2")x"
  done
done

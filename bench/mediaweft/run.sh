#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# run.sh BUILD-DIR [RUNS [OTHER-BUILD-DIR]]
#   (MWF_BENCH_CORE: the processor of the pinned runs, 13 unless given)
# Start-up of the framework over 500 and 5,000 generated plugin modules of ten features each,
# without the registry cache and with a valid one, unpinned and pinned to one processor.
# Prints medians of wall time, CPU time and peak memory, and the ratios the targets name:
# 10x the plugins at most 11x the time and memory; a cached start-up at most 1/10 of an
# uncached one. Given another build, its runs alternate with the first one's in the same
# rounds (each with caches of its own), and both are reported, side by side in one run.
set -eu
build=$1
runs=${2:-7}
other=${3:-}
core=${MWF_BENCH_CORE:-13}
bench=$build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/p500" "$work/p5000" "$work/empty"
"$bench/mwf_bench_generate" "$bench/libmwf_bench_template.so" "$work/p500" 500
"$bench/mwf_bench_generate" "$bench/libmwf_bench_template.so" "$work/p5000" 5000

common="MWF_PLUGIN_SYSTEM_PATH="
nocache="MWF_REGISTRY_DISABLE=1"
# The five commands of one build (its caches named after $2); the cached runs' caches are
# written by their untimed first run.
commands() {
  startup=$1/bench/mwf_bench_startup
  echo "-- $common $nocache MWF_PLUGIN_PATH=$work/empty $startup" \
    "-- $common $nocache MWF_PLUGIN_PATH=$work/p500 $startup" \
    "-- $common $nocache MWF_PLUGIN_PATH=$work/p5000 $startup" \
    "-- $common MWF_REGISTRY=$work/c500$2.bin MWF_PLUGIN_PATH=$work/p500 $startup" \
    "-- $common MWF_REGISTRY=$work/c5000$2.bin MWF_PLUGIN_PATH=$work/p5000 $startup"
}
measure() {
  # shellcheck disable=SC2046 # the words of the commands are meant to split
  $1 "$bench/mwf_bench_measure" "$runs" $(commands "$build" "") \
    $(if [ -n "$other" ]; then commands "$other" -other; fi)
}
report() {
  awk -v label="$1" -v first="$2" '
    NR <= first || NR > first + 5 { next }
    { wall[NR - first] = $1; cpu[NR - first] = $2; rss[NR - first] = $3 }
    END {
      split("no plugins|500 uncached|5000 uncached|500 cached|5000 cached", name, "|")
      printf "%s\n", label
      for (i = 1; i <= 5; i++)
        printf "  %-14s wall %8.1f ms  cpu %8.1f ms  maxrss %7d kB\n", name[i], wall[i] / 1000, cpu[i] / 1000, rss[i]
      printf "  5000/500 uncached: wall %.2fx  cpu %.2fx  memory %.2fx (above the empty start-up %.2fx)   target <= 11x\n", wall[3] / wall[2], cpu[3] / cpu[2], rss[3] / rss[2], (rss[3] - rss[1]) / (rss[2] - rss[1])
      printf "  5000/500 cached:   wall %.2fx  cpu %.2fx  memory %.2fx (above the empty start-up %.2fx)\n", wall[5] / wall[4], cpu[5] / cpu[4], rss[5] / rss[4], (rss[5] - rss[1]) / (rss[4] - rss[1])
      printf "  cached/uncached 500:  wall %.3f  cpu %.3f   target <= 0.1\n", wall[4] / wall[2], cpu[4] / cpu[2]
      printf "  cached/uncached 5000: wall %.3f  cpu %.3f   target <= 0.1\n", wall[5] / wall[3], cpu[5] / cpu[3]
      printf "  above the empty start-up, cached/uncached: 500 wall %.3f cpu %.3f, 5000 wall %.3f cpu %.3f\n", (wall[4] - wall[1]) / (wall[2] - wall[1]), (cpu[4] - cpu[1]) / (cpu[2] - cpu[1]), (wall[5] - wall[1]) / (wall[3] - wall[1]), (cpu[5] - cpu[1]) / (cpu[3] - cpu[1])
    }'
}
# Both reports of a run read its one set of medians.
reports() {
  medians=$(cat)
  if [ -z "$other" ]; then
    echo "$medians" | report "$1" 0
  else
    echo "$medians" | report "$1: $build" 0
    echo "$medians" | report "$1: $other" 5
  fi
}
measure "" | reports "unpinned"
if command -v taskset >/dev/null; then
  measure "taskset -c $core" | reports "pinned (taskset -c $core)"
fi

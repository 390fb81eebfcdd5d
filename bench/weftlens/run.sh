#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# run.sh BUILD-DIR
# weftlens's speed over generated plugins of ten element factories each, measured side by side
# in one run (wall and CPU time, medians of alternating runs), unpinned and on one core:
#   listing 5,000 plugins vs 500, valid registry cache                     target <= 11x
#   listing 500 plugins vs --version with an empty plugin path             target <= 3x
#   -a over 5,000 plugins vs a bare program loading the same modules       target <= 1.2x
#   -a over 500 plugins vs the bare program over 500                       target <= 1.2x
# and, for scale, the bare program plus the plain GObject work -a must do for every element
# (bare_load --objects) against the bare program alone: the lowest ratio any -a could reach.
set -eu
build=$1
wl="$build/bin/weftlens"
measure="$build/bench/mwf_bench_measure"
bare="$build/bench/weftlens_bare_load"
plugin="$build/bench/libweftlens_bench_plugin.so"
core=${WL_BENCH_CORE:-13}
runs=${WL_BENCH_RUNS:-11}
for f in "$wl" "$measure" "$bare" "$plugin"; do
  [ -e "$f" ] || { echo "missing $f (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/generate.sh" "$plugin" "$tmp/p500" 500
sh "$here/generate.sh" "$plugin" "$tmp/p5000" 5000
mkdir -p "$tmp/empty"

# Only the generated plugins: no installed plugin directory, a cache per plugin set.
export MWF_PLUGIN_SYSTEM_PATH=
with() { # with DIR CACHE COMMAND...: the command over that plugin set, as measure reads it
  dir=$1 cache=$2
  shift 2
  echo "MWF_PLUGIN_PATH=$dir" "MWF_REGISTRY=$tmp/$cache.cache" "$@"
}
# Fill the caches (the first start-up scans every module) and check the workloads work.
for set in p500 p5000; do
  env $(with "$tmp/$set" "$set" "$wl") >/dev/null
  n=$(env $(with "$tmp/$set" "$set" "$wl") | tail -n 1)
  echo "$set: $n"
done
env $(with "$tmp/empty" empty "$wl" --version) >/dev/null

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# compare LABEL TARGET RUNS -- A... -- B...: prints wall and CPU of A and B and their ratios
# (medians of RUNS alternating runs; measure prints "wall-us cpu-us maxrss-kb" per command)
compare() {
  label=$1 target=$2 n=$3
  shift 3
  set -- $($measure "$n" "$@")
  case $target in -) note="(for scale)" ;; *) note="(target <= $target)" ;; esac
  printf '%-46s wall %9sus %9sus %6s   cpu %9sus %9sus %6s   %s\n' "$label" \
    "$1" "$4" "$(ratio "$1" "$4")" "$2" "$5" "$(ratio "$2" "$5")" "$note"
}
suite() {
  compare "listing 5000 vs 500 plugins (cache)" 11 "$runs" \
    -- $(with "$tmp/p5000" p5000 "$wl") -- $(with "$tmp/p500" p500 "$wl")
  compare "listing 500 plugins vs --version (no plugins)" 3 "$runs" \
    -- $(with "$tmp/p500" p500 "$wl") -- $(with "$tmp/empty" empty "$wl" --version)
  # One run: -a over 5,000 plugins takes seconds. WL_BENCH_ALL_5000=0 leaves it out.
  if [ "${WL_BENCH_ALL_5000:-1}" != 0 ]; then
    compare "-a 5000 plugins vs bare loader 5000" 1.2 1 \
      -- $(with "$tmp/p5000" p5000 "$wl" -a) -- $(with "$tmp/p5000" p5000 "$bare" "$tmp/p5000")
    compare "bare loader + GObject work vs bare, 5000" "-" 1 \
      -- $(with "$tmp/p5000" p5000 "$bare" "$tmp/p5000" --objects) \
      -- $(with "$tmp/p5000" p5000 "$bare" "$tmp/p5000")
  fi
  compare "-a 500 plugins vs bare loader 500" 1.2 "$runs" \
    -- $(with "$tmp/p500" p500 "$wl" -a) -- $(with "$tmp/p500" p500 "$bare" "$tmp/p500")
  compare "bare loader + GObject work vs bare, 500" "-" "$runs" \
    -- $(with "$tmp/p500" p500 "$bare" "$tmp/p500" --objects) \
    -- $(with "$tmp/p500" p500 "$bare" "$tmp/p500")
}
echo "unpinned:"
suite
if command -v taskset >/dev/null 2>&1; then
  echo "pinned (taskset -c $core):"
  measure="taskset -c $core $measure"
  suite
fi

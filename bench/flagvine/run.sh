#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# run.sh BUILD-DIR
# flagvine's speed and memory, measured in one run and printed as ratios side by side:
#   start-up (--version) against /bin/true                                  target <= 2x
#   --cflags --libs over a 50-package tree against --version                 target <= 2x
#   1,000 -> 10,000 descriptors (shared-requirement DAG): growth of time and
#   peak memory for --cflags --libs of the top package and for --list-all    target <= 11x
set -eu
build=$1
fv="$build/bin/flagvine"
here=$(cd "$(dirname "$0")" && pwd)
alternate="$build/bench/kit_alternate"
[ -x "$fv" ] || { echo "no flagvine in $build/bin" >&2; exit 1; }
[ -x "$alternate" ] || { echo "no kit_alternate in $build/bench (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sh "$here/generate.sh" "$tmp/tree50" 50 tree
sh "$here/generate.sh" "$tmp/dag1000" 1000 dag
sh "$here/generate.sh" "$tmp/dag10000" 10000 dag

export FLAGVINE_LIBDIR=
# Wall time of one run of a workload in microseconds, the mean over RUNS runs:
# batch_us RUNS FUNCTION
batch_us() {
  start=$(date +%s%N)
  i=0
  while [ "$i" -lt "$1" ]; do
    "$2" >/dev/null 2>&1
    i=$((i + 1))
  done
  end=$(date +%s%N)
  echo $(((end - start) / $1 / 1000))
}
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
# The workloads, each a function so batches of them can alternate.
run_flags1k() { FLAGVINE_PATH="$tmp/dag1000" "$fv" --cflags --libs p0; }
run_flags10k() { FLAGVINE_PATH="$tmp/dag10000" "$fv" --cflags --libs p0; }
run_list1k() { FLAGVINE_PATH="$tmp/dag1000" "$fv" --list-all; }
run_list10k() { FLAGVINE_PATH="$tmp/dag10000" "$fv" --list-all; }
# Peak resident memory of one run in KiB.
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Check the workloads really work before timing them.
FLAGVINE_PATH="$tmp/tree50" "$fv" --cflags --libs p0 >/dev/null
FLAGVINE_PATH="$tmp/dag10000" "$fv" --cflags --libs p0 >/dev/null

# Start-up and the 50-package query: the median of 500 runs each, alternating run by run
# (after one untimed run each, so all see the same page cache and machine load), all in the
# same environment.
set -- $(FLAGVINE_PATH="$tmp/tree50" "$alternate" 500 -- /bin/true -- "$fv" --version -- \
  "$fv" --cflags --libs p0)
true_us=$1 version_us=$2 tree_us=$3
# The scaling workloads run in alternating batches, each keeping its best of five.
for f in run_flags1k run_flags10k run_list1k run_list10k; do
  "$f" >/dev/null 2>&1
done
flags1k_us="" flags10k_us="" list1k_us="" list10k_us=""
for batch in 1 2 3 4 5; do
  flags1k_us=$(min "$flags1k_us" "$(batch_us 20 run_flags1k)")
  flags10k_us=$(min "$flags10k_us" "$(batch_us 3 run_flags10k)")
  list1k_us=$(min "$list1k_us" "$(batch_us 20 run_list1k)")
  list10k_us=$(min "$list10k_us" "$(batch_us 3 run_list10k)")
done
flags1k_kb=$(FLAGVINE_PATH="$tmp/dag1000" peak_kb "$fv" --cflags --libs p0)
flags10k_kb=$(FLAGVINE_PATH="$tmp/dag10000" peak_kb "$fv" --cflags --libs p0)
list1k_kb=$(FLAGVINE_PATH="$tmp/dag1000" peak_kb "$fv" --list-all)
list10k_kb=$(FLAGVINE_PATH="$tmp/dag10000" peak_kb "$fv" --list-all)

printf '%-44s %12s %12s %8s %s\n' measurement a b ratio target
printf '%-44s %10sus %10sus %8s %s\n' "--version vs /bin/true" "$version_us" "$true_us" \
  "$(ratio "$version_us" "$true_us")" "<= 2"
printf '%-44s %10sus %10sus %8s %s\n' "--cflags --libs, 50-package tree vs --version" "$tree_us" \
  "$version_us" "$(ratio "$tree_us" "$version_us")" "<= 2"
printf '%-44s %10sus %10sus %8s %s\n' "--cflags --libs time, 10k vs 1k descriptors" "$flags10k_us" \
  "$flags1k_us" "$(ratio "$flags10k_us" "$flags1k_us")" "<= 11"
printf '%-44s %10sKB %10sKB %8s %s\n' "--cflags --libs peak memory, 10k vs 1k" "$flags10k_kb" \
  "$flags1k_kb" "$(ratio "$flags10k_kb" "$flags1k_kb")" "<= 11"
printf '%-44s %10sus %10sus %8s %s\n' "--list-all time, 10k vs 1k descriptors" "$list10k_us" \
  "$list1k_us" "$(ratio "$list10k_us" "$list1k_us")" "<= 11"
printf '%-44s %10sKB %10sKB %8s %s\n' "--list-all peak memory, 10k vs 1k" "$list10k_kb" \
  "$list1k_kb" "$(ratio "$list10k_kb" "$list1k_kb")" "<= 11"

# Many packages on one command line, and the 50-package query on one processor too.
sh "$here/many.sh" "$build"

#!/bin/sh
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
[ -x "$fv" ] || { echo "no flagvine in $build/bin" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sh "$here/generate.sh" "$tmp/tree50" 50 tree
sh "$here/generate.sh" "$tmp/dag1000" 1000 dag
sh "$here/generate.sh" "$tmp/dag10000" 10000 dag

export FLAGVINE_LIBDIR=
# Wall time of one run in microseconds, the mean over RUNS runs, best of five batches so a
# busy machine disturbs the ratios less: avg_us RUNS COMMAND...
avg_us() {
  runs=$1
  shift
  best=""
  for batch in 1 2 3 4 5; do
    start=$(date +%s%N)
    i=0
    while [ "$i" -lt "$runs" ]; do
      "$@" >/dev/null 2>&1
      i=$((i + 1))
    done
    end=$(date +%s%N)
    us=$(((end - start) / runs / 1000))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}
# Peak resident memory of one run in KiB.
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Check the workloads really work before timing them.
FLAGVINE_PATH="$tmp/tree50" "$fv" --cflags --libs p0 >/dev/null
FLAGVINE_PATH="$tmp/dag10000" "$fv" --cflags --libs p0 >/dev/null

true_us=$(avg_us 200 /bin/true)
version_us=$(avg_us 200 "$fv" --version)
tree_us=$(FLAGVINE_PATH="$tmp/tree50" avg_us 100 "$fv" --cflags --libs p0)

flags1k_us=$(FLAGVINE_PATH="$tmp/dag1000" avg_us 20 "$fv" --cflags --libs p0)
flags10k_us=$(FLAGVINE_PATH="$tmp/dag10000" avg_us 3 "$fv" --cflags --libs p0)
list1k_us=$(FLAGVINE_PATH="$tmp/dag1000" avg_us 20 "$fv" --list-all)
list10k_us=$(FLAGVINE_PATH="$tmp/dag10000" avg_us 3 "$fv" --list-all)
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

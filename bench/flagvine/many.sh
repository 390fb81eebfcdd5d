#!/bin/sh
# bench/flagvine/many.sh BUILD-DIR
# flagvine with many packages on one command line: --cflags --libs of every 20th package of an
# n-package tree (n/20 packages, whose closure is the whole tree), n = 10,000 against 100,000;
# and the 50-package tree query against --version. Wall and CPU time, medians of alternating
# runs, unpinned and pinned to one processor. FLAGVINE_BEFORE: another flagvine, timed in the
# same alternation (outputs compared). FLAGVINE_MANY_RUNS (default 5), FLAGVINE_BENCH_CPU
# (default 5).
set -eu
build=$1
fv=$build/bin/flagvine
alternate=$build/bench/kit_alternate
before=${FLAGVINE_BEFORE:-}
runs=${FLAGVINE_MANY_RUNS:-5}
cpu=${FLAGVINE_BENCH_CPU:-5}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sh "$here/generate.sh" "$tmp/tree50" 50 tree
sh "$here/generate.sh" "$tmp/tree10000" 10000 tree
sh "$here/generate.sh" "$tmp/tree100000" 100000 tree
export FLAGVINE_LIBDIR=
awk 'BEGIN { for (i = 0; i < 10000; i += 20) printf "p%d ", i }' >"$tmp/args10000"
awk 'BEGIN { for (i = 0; i < 100000; i += 20) printf "p%d ", i }' >"$tmp/args100000"
# env sets each tree's search path (its own start costs the same on both sides).
run_of() { echo "env FLAGVINE_PATH=$tmp/tree$2 $1 --cflags --libs $(cat "$tmp/args$2")"; }
$(run_of "$fv" 100000) >"$tmp/new.out"
if [ -n "$before" ]; then
  $(run_of "$before" 100000) >"$tmp/old.out"
  cmp "$tmp/new.out" "$tmp/old.out"
  echo "outputs of both builds are identical ($(wc -c <"$tmp/new.out") bytes)"
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
commands="-- $(run_of "$fv" 10000) -- $(run_of "$fv" 100000)"
[ -n "$before" ] && commands="$commands -- $(run_of "$before" 10000) -- $(run_of "$before" 100000)"
small="-- $fv --version -- $fv --cflags --libs p0"
[ -n "$before" ] && small="$small -- $before --version -- $before --cflags --libs p0"
for mode in unpinned pinned; do
  pin=""
  [ $mode = pinned ] && pin="taskset -c $cpu"
  # shellcheck disable=SC2086
  set -- $($pin "$alternate" --cpu "$runs" $commands)
  echo "many packages, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  printf '  this build  10k %7.1f / %7.1f  100k %8.1f / %8.1f  ratio wall %sx cpu %sx (target <= 11x)\n' \
    "$(ratio "$1" 1000)" "$(ratio "$2" 1000)" "$(ratio "$3" 1000)" "$(ratio "$4" 1000)" \
    "$(ratio "$3" "$1")" "$(ratio "$4" "$2")"
  [ -n "$before" ] && printf '  before      10k %7.1f / %7.1f  100k %8.1f / %8.1f  ratio wall %sx cpu %sx\n' \
    "$(ratio "$5" 1000)" "$(ratio "$6" 1000)" "$(ratio "$7" 1000)" "$(ratio "$8" 1000)" \
    "$(ratio "$7" "$5")" "$(ratio "$8" "$6")"
  # shellcheck disable=SC2086
  set -- $(FLAGVINE_PATH=$tmp/tree50 $pin "$alternate" --cpu 300 $small)
  echo "50-package --cflags --libs vs --version, $mode, median of 300 (wall us / cpu us):"
  printf '  this build  --version %5s / %5s  query %5s / %5s  ratio wall %sx cpu %sx (target <= 1.4x)\n' \
    "$1" "$2" "$3" "$4" "$(ratio "$3" "$1")" "$(ratio "$4" "$2")"
  [ -n "$before" ] && printf '  before      --version %5s / %5s  query %5s / %5s  ratio wall %sx cpu %sx\n' \
    "$5" "$6" "$7" "$8" "$(ratio "$7" "$5")" "$(ratio "$8" "$6")"
done

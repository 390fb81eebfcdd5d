#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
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
. "$here/../common/measure.sh"
commands="-- $(run_of "$fv" 10000) -- $(run_of "$fv" 100000)"
[ -n "$before" ] && commands="$commands -- $(run_of "$before" 10000) -- $(run_of "$before" 100000)"
# shellcheck disable=SC2086
alternate_modes "$cpu" "$runs" $commands | while read -r mode w1 c1 w2 c2 w3 c3 w4 c4; do
  echo "many packages, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  scaling_line "this build" 10k 100k "$w1" "$c1" "$w2" "$c2" "(target <= 11x)"
  [ -z "$before" ] || scaling_line before 10k 100k "$w3" "$c3" "$w4" "$c4"
done
small="-- $fv --version -- $fv --cflags --libs p0"
[ -n "$before" ] && small="$small -- $before --version -- $before --cflags --libs p0"
# shellcheck disable=SC2086
FLAGVINE_PATH=$tmp/tree50 alternate_modes "$cpu" 300 $small | while read -r mode w1 c1 w2 c2 w3 c3 w4 c4; do
  echo "50-package --cflags --libs against --version, $mode, median of 300 (wall us / cpu us):"
  echo "  this build  --version $w1 / $c1  query $w2 / $c2  ratio wall $(ratio "$w2" "$w1")x" \
    "cpu $(ratio "$c2" "$c1")x (target <= 1.4x)"
  [ -z "$before" ] || echo "  before      --version $w3 / $c3  query $w4 / $c4  ratio wall" \
    "$(ratio "$w4" "$w3")x cpu $(ratio "$c4" "$c3")x"
done

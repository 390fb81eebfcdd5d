#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/kitpress/flat.sh BUILD-DIR
# kitpress on one flat directory, keys in order (the builder's worst case when it kept each
# directory's children sorted by walking them): 100,000 entries against 10,000, wall and CPU
# time, medians of alternating runs, unpinned and pinned to one processor. Target: <= 11x.
# KITPRESS_BEFORE: another kitpress, timed in the same alternation, its bundles compared byte
# for byte with this build's. KITPRESS_FLAT_RUNS (default 5) timed runs of each;
# KITPRESS_FLAT_CPU (default 5) the processor of the pinned runs.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
kitpress=$build/bin/kitpress
alternate=$build/bench/kit_alternate
before=${KITPRESS_BEFORE:-}
runs=${KITPRESS_FLAT_RUNS:-5}
cpu=${KITPRESS_FLAT_CPU:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
echo "one line" > one.txt
for n in 10000 100000; do
  awk -v n=$n 'BEGIN { print "<blobkits><blobkit prefix=\"/bench\">"
    for (i = 0; i < n; i++) printf "<file alias=\"f%07d\">one.txt</file>\n", i
    print "</blobkit></blobkits>" }' > "flat$n.xml"
  "$kitpress" --target "flat$n.blobkit" "flat$n.xml"
  if [ -n "$before" ]; then
    "$before" --target "before$n.blobkit" "flat$n.xml"
    cmp "before$n.blobkit" "flat$n.blobkit" || { echo "bundles differ at $n entries" >&2; exit 1; }
  fi
done
[ -n "$before" ] && echo "bundles of both builds are byte-identical"
commands="-- $kitpress --target out.blobkit flat10000.xml -- $kitpress --target out.blobkit flat100000.xml"
if [ -n "$before" ]; then
  commands="$commands -- $before --target out.blobkit flat10000.xml -- $before --target out.blobkit flat100000.xml"
fi
. "$here/../common/measure.sh"
# shellcheck disable=SC2086
alternate_modes "$cpu" "$runs" $commands | while read -r mode w1 c1 w2 c2 w3 c3 w4 c4; do
  echo "flat directory, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  scaling_line "this build" 10k 100k "$w1" "$c1" "$w2" "$c2" "(target <= 11x)"
  [ -z "$before" ] || scaling_line before 10k 100k "$w3" "$c3" "$w4" "$c4"
done

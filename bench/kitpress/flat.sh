#!/bin/sh
# bench/kitpress/flat.sh BUILD-DIR
# kitpress on one flat directory, keys in order (the builder's worst case when it kept each
# directory's children sorted by walking them): 100,000 entries against 10,000, wall and CPU
# time, medians of alternating runs, unpinned and pinned to one processor. Target: <= 11x.
# KITPRESS_BEFORE: another kitpress, timed in the same alternation, its bundles compared byte
# for byte with this build's. KITPRESS_FLAT_RUNS (default 5) timed runs of each;
# KITPRESS_FLAT_CPU (default 5) the processor of the pinned runs.
set -eu
build=$1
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for mode in unpinned pinned; do
  pin=""
  [ $mode = pinned ] && pin="taskset -c $cpu"
  # shellcheck disable=SC2086
  set -- $($pin "$alternate" --cpu "$runs" $commands)
  echo "flat directory, $mode, median of $runs alternating runs (wall ms / cpu ms):"
  printf '  this build    10k %8.1f / %8.1f   100k %9.1f / %9.1f   ratio wall %sx cpu %sx (target <= 11x)\n' \
    "$(ratio "$1" 1000)" "$(ratio "$2" 1000)" "$(ratio "$3" 1000)" "$(ratio "$4" 1000)" \
    "$(ratio "$3" "$1")" "$(ratio "$4" "$2")"
  if [ -n "$before" ]; then
    printf '  before        10k %8.1f / %8.1f   100k %9.1f / %9.1f   ratio wall %sx cpu %sx\n' \
      "$(ratio "$5" 1000)" "$(ratio "$6" 1000)" "$(ratio "$7" 1000)" "$(ratio "$8" 1000)" \
      "$(ratio "$7" "$5")" "$(ratio "$8" "$6")"
  fi
done

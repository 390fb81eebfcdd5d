#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/blobkit/run.sh BUILD-DIR [CPU]
# blobkit on large bundles, measured side by side in one run and printed as ratios, in wall and
# in CPU time, unpinned and pinned to one processor (CPU, default 7):
#   one extract from a 100,000-entry bundle against a bare program that only reads the file
#   and opens it as a resource                                                 target <= 1.5x
#   list and details of 100,000 entries against 10,000                        target <= 11x
# The bundles are written by kitpress: 100 or 10 directories of 1,000 entries, every other one
# compressed. BLOBKIT_BEFORE: another blobkit, timed in the same alternation.
# BLOBKIT_BENCH_ROUNDS (default 21): alternating rounds; medians count.
set -eu
build=$1
cpu=${2:-7}
rounds=${BLOBKIT_BENCH_ROUNDS:-21}
before=${BLOBKIT_BEFORE:-}
blobkit=$build/bin/blobkit
kitpress=$build/bin/kitpress
alternate=$build/bench/kit_alternate
bare=$build/bench/blobkit_bare
for p in "$blobkit" "$kitpress" "$alternate" "$bare"; do
  [ -x "$p" ] || { echo "missing $p (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# bundle NAME DIRECTORIES: NAME.blobkit with DIRECTORIES x 1,000 entries.
bundle() {
  awk -v dirs="$2" 'BEGIN {
    print "<blobkits><blobkit prefix=\"/bench\">"
    for (d = 0; d < dirs; d++)
      for (f = 0; f < 1000; f++)
        printf "<file alias=\"d%03d/f%04d.txt\"%s>one.txt</file>\n", d, f,
               (f % 2) ? " compressed=\"true\"" : ""
    print "</blobkit></blobkits>" }' > "$tmp/$1.blobkit.xml"
  "$kitpress" --sourcedir="$tmp" "$tmp/$1.blobkit.xml"
}
printf 'a line of text that every entry holds, long enough to compress a little\n' > "$tmp/one.txt"
bundle small 10
bundle large 100
path=/bench/d050/f0501.txt
# The workloads really work before they are timed.
"$blobkit" extract "$tmp/large.blobkit" "$path" | cmp -s - "$tmp/one.txt"
[ "$("$blobkit" list "$tmp/large.blobkit" | wc -l)" -eq 100000 ]

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# measure PREFIX...: one alternation of every workload (the prefix runs each, e.g. taskset).
measure() {
  prefix="$*"
  # shellcheck disable=SC2086
  cmds="-- $prefix $bare $tmp/large.blobkit"
  cmds="$cmds -- $prefix $blobkit extract $tmp/large.blobkit $path"
  cmds="$cmds -- $prefix $blobkit list $tmp/small.blobkit -- $prefix $blobkit list $tmp/large.blobkit"
  cmds="$cmds -- $prefix $blobkit details $tmp/small.blobkit"
  cmds="$cmds -- $prefix $blobkit details $tmp/large.blobkit"
  if [ -n "$before" ]; then
    cmds="$cmds -- $prefix $before extract $tmp/large.blobkit $path"
    cmds="$cmds -- $prefix $before list $tmp/small.blobkit -- $prefix $before list $tmp/large.blobkit"
    cmds="$cmds -- $prefix $before details $tmp/small.blobkit"
    cmds="$cmds -- $prefix $before details $tmp/large.blobkit"
  fi
  # shellcheck disable=SC2086
  "$alternate" --cpu "$rounds" $cmds
}

report() {  # report TITLE < medians
  echo "$1 (medians of $rounds alternating rounds; wall us / cpu us)"
  set -- $(cat)
  bw=$1 bc=$2 ew=$3 ec=$4 lsw=$5 lsc=$6 llw=$7 llc=$8 dsw=$9 dsc=${10} dlw=${11} dlc=${12}
  printf '  %-40s %9s %9s %7s %7s  %s\n' measurement wall cpu "x wall" "x cpu" target
  printf '  %-40s %9s %9s\n' "bare read + open, 100k bundle" "$bw" "$bc"
  printf '  %-40s %9s %9s %7s %7s  %s\n' "extract one entry, 100k bundle" "$ew" "$ec" \
    "$(ratio "$ew" "$bw")" "$(ratio "$ec" "$bc")" "<= 1.5 (vs bare)"
  printf '  %-40s %9s %9s\n' "list, 10k entries" "$lsw" "$lsc"
  printf '  %-40s %9s %9s %7s %7s  %s\n' "list, 100k entries" "$llw" "$llc" \
    "$(ratio "$llw" "$lsw")" "$(ratio "$llc" "$lsc")" "<= 11 (vs 10k)"
  printf '  %-40s %9s %9s\n' "details, 10k entries" "$dsw" "$dsc"
  printf '  %-40s %9s %9s %7s %7s  %s\n' "details, 100k entries" "$dlw" "$dlc" \
    "$(ratio "$dlw" "$dsw")" "$(ratio "$dlc" "$dsc")" "<= 11 (vs 10k)"
  if [ $# -gt 12 ]; then
    shift 12
    printf '  before: extract %s/%s us (x%s wall vs bare)\n' "$1" "$2" "$(ratio "$1" "$bw")"
    printf '  before: list 10k %s/%s, 100k %s/%s us (x%s wall)\n' "$3" "$4" "$5" "$6" \
      "$(ratio "$5" "$3")"
    printf '  before: details 10k %s/%s, 100k %s/%s us (x%s wall)\n' "$7" "$8" "$9" "${10}" \
      "$(ratio "$9" "$7")"
  fi
}

measure | report "unpinned"
measure taskset -c "$cpu" | report "pinned to processor $cpu (taskset -c $cpu)"

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/markprobe/run.sh BUILD-DIR [SMALL-MB] [BIG-MB]
# markprobe against the bare libxml2 loops it wraps, from one run, side by side:
#   --noout on a SMALL-MB document (100 by default) against xmlReadFile with the same options;
#   --sax --noout against a parse with an empty SAX2 handler;
#   --stream on a BIG-MB document (1024 by default) against a bare xmlTextReaderRead loop, with
#     markprobe's peak memory;
#   --huge --c14n of one element nested DEPTH and 2 x DEPTH levels deep, against the bare
#     libxml2 canonicaliser on the same documents;
#   --repeat --timing on a small file, counting the parser contexts markprobe creates.
# Each pair is run alternately MARKPROBE_BENCH_RUNS times (default 5) by the shared alternating
# timer (bench/common), unpinned and pinned to one processor (MARKPROBE_BENCH_CPU, default 3);
# the medians of wall time and of CPU time (user + system) are compared. MARKPROBE_BEFORE: the
# path of another markprobe build, timed in the same alternation as a third side, so that a
# change is compared on the same machine state. MARKPROBE_BENCH_DEPTH (default 20000) sets
# DEPTH. Data is generated in a temporary directory (MARKPROBE_BENCH_TMP, default the
# system's). When valgrind is installed, the instructions each side executes on a 10 MB document
# are counted too (callgrind): a measure that the load of a shared machine does not move.
set -eu
build=$1
small_mb=${2:-100}
big_mb=${3:-1024}
runs=${MARKPROBE_BENCH_RUNS:-5}
cpu=${MARKPROBE_BENCH_CPU:-3}
depth=${MARKPROBE_BENCH_DEPTH:-20000}
before=${MARKPROBE_BEFORE:-}
markprobe=$build/bin/markprobe
bare=$build/bench/markprobe_bare
gen=$build/bench/markprobe_gen
count=$build/bench/libmarkprobe_ctxtcount.so
alternate=$build/bench/kit_alternate
for f in "$markprobe" "$bare" "$gen" "$count" "$alternate" $before; do
  [ -e "$f" ] || { echo "missing $f (configure with -DKIT_BENCH=ON and build)" >&2; exit 1; }
done
tmp=$(mktemp -d "${MARKPROBE_BENCH_TMP:-${TMPDIR:-/tmp}}/markprobe-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(cd "$(dirname "$0")" && pwd)/../common/measure.sh"

# peak CMD...: the peak memory of one run, in KB.
peak() {
  /usr/bin/time -f "%M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || {
    echo "failed: $*" >&2; cat "$tmp/err" >&2; exit 1; }
  tail -1 "$tmp/time"
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000000 }'; }
# Three decimals: the targets are a few per cent.
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# compare LABEL TARGET BASE-NAME "BASE-CMD" "MARKPROBE-ARGS": the bare command and markprobe
# (and the before build) alternately, unpinned and pinned; one line per side and mode.
compare() {
  label=$1 target=$2 base_name=$3 base_cmd=$4 args=$5
  if [ -n "$before" ]; then
    set -- -- $base_cmd -- "$markprobe" $args -- "$before" $args
  else
    set -- -- $base_cmd -- "$markprobe" $args
  fi
  alternate_modes "$cpu" "$runs" "$@" | while read -r mode bw bc mw mc ow oc; do
    for side in markprobe before; do
      w=$mw c=$mc
      if [ "$side" = before ]; then
        [ -n "$before" ] || continue
        w=$ow c=$oc
      fi
      printf '%-26s %-9s %-9s wall %7ss / %s %7ss = %s  cpu %7ss / %7ss = %s (target <= %s)\n' \
        "$label" "$mode" "$side" "$(seconds "$w")" "$base_name" "$(seconds "$bw")" "$(ratio3 "$w" "$bw")" \
        "$(seconds "$c")" "$(seconds "$bc")" "$(ratio3 "$c" "$bc")" "$target"
    done
  done
}

"$gen" "$small_mb" > "$tmp/small.xml"
"$gen" "$big_mb" > "$tmp/big.xml"
"$gen" depth "$depth" > "$tmp/deep1.xml"
"$gen" depth $((depth * 2)) > "$tmp/deep2.xml"
printf '<a><b x="1">text</b><c/></a>\n' > "$tmp/tiny.xml"
echo "documents: $(du -m "$tmp/small.xml" | cut -f1) MB and $(du -m "$tmp/big.xml" | cut -f1) MB;" \
  "nesting $depth and $((depth * 2)) levels; $runs alternating runs per side"
cat "$tmp/small.xml" "$tmp/big.xml" > /dev/null  # warm the page cache for every side

compare "--noout ${small_mb} MB" 1.02 xmlReadFile "$bare read $tmp/small.xml" \
  "--noout $tmp/small.xml"
compare "--sax --noout ${small_mb} MB" 1.05 "empty SAX" "$bare sax $tmp/small.xml" \
  "--sax --noout $tmp/small.xml"
compare "--stream ${big_mb} MB" 1.03 "reader loop" "$bare reader $tmp/big.xml" \
  "--stream $tmp/big.xml"
printf '%-26s %s KB peak (target < 20480 KB); bare loop %s KB\n' "--stream ${big_mb} MB memory" \
  "$(peak "$markprobe" --stream "$tmp/big.xml")" "$(peak "$bare" reader "$tmp/big.xml")"

# Canonical output is quadratic in the nesting depth inside libxml2's canonicaliser (it
# walks every ancestor's namespace declarations for each element): markprobe adds nothing to
# it, and twice the depth costs about four times as much on both sides.
compare "--huge --c14n ${depth} deep" 1.05 "bare c14n" "$bare c14n $tmp/deep1.xml" \
  "--huge --c14n $tmp/deep1.xml"
compare "--huge --c14n $((depth * 2)) deep" 1.05 "bare c14n" "$bare c14n $tmp/deep2.xml" \
  "--huge --c14n $tmp/deep2.xml"
alternate_modes "$cpu" "$runs" -- "$markprobe" --huge --c14n "$tmp/deep1.xml" \
  -- "$markprobe" --huge --c14n "$tmp/deep2.xml" | while read -r mode w1 c1 w2 c2; do
  scaling_line "$mode" "$depth" "$((depth * 2))" "$w1" "$c1" "$w2" "$c2" \
    "(the library's square: about 4)"
done

# instructions CMD...: the instructions CMD executes, counted by callgrind.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}
if command -v valgrind >/dev/null 2>&1; then
  "$gen" 10 > "$tmp/ten.xml"
  for pair in "read:--noout" "reader:--stream" "sax:--sax --noout"; do
    mode=${pair%%:*} args=${pair#*:}
    b=$(instructions "$bare" "$mode" "$tmp/ten.xml")
    m=$(instructions "$markprobe" $args "$tmp/ten.xml")
    line="markprobe $m / bare $mode $b = $(ratio3 "$m" "$b")"
    if [ -n "$before" ]; then
      o=$(instructions "$before" $args "$tmp/ten.xml")
      line="$line; before $o = $(ratio3 "$o" "$b")"
    fi
    printf '%-26s instructions: %s\n' "$args 10 MB" "$line"
  done
fi

LD_PRELOAD=$count "$markprobe" --repeat --timing --noout "$tmp/tiny.xml" 2>"$tmp/repeat.err"
LD_PRELOAD=$count "$markprobe" --noout "$tmp/tiny.xml" 2>"$tmp/once.err"
printf '%-26s %s; %s\n' "--repeat --timing tiny" "$(head -1 "$tmp/repeat.err")" \
  "$(tail -1 "$tmp/repeat.err")"
printf '%-26s %s\n' "(one run without --repeat)" "$(tail -1 "$tmp/once.err")"

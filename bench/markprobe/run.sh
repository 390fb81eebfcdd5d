#!/bin/sh
# bench/markprobe/run.sh BUILD-DIR [SMALL-MB] [BIG-MB]
# markprobe against the bare libxml2 loops it wraps, from one run, side by side:
#   --noout on a SMALL-MB document (100 by default) against xmlReadFile with the same options;
#   --sax --noout against a parse with an empty SAX2 handler;
#   --stream on a BIG-MB document (1024 by default) against a bare xmlTextReaderRead loop, with
#     markprobe's peak memory;
#   --huge --c14n of one element nested DEPTH and 2 x DEPTH levels deep, against the bare
#     libxml2 canonicaliser on the same documents;
#   --repeat --timing on a small file, counting the parser contexts markprobe creates.
# Each pair is run alternately MARKPROBE_BENCH_RUNS times (default 5), unpinned and pinned to one
# processor (MARKPROBE_BENCH_CPU, default 3); the medians of wall time and of CPU time (user +
# system) are compared. MARKPROBE_BEFORE: the path of another markprobe build, timed in the same
# alternation as a third side, so that a change is compared on the same machine state.
# MARKPROBE_BENCH_DEPTH (default 20000) sets DEPTH. Data is generated in a temporary directory
# (MARKPROBE_BENCH_TMP, default the system's).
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
for f in "$markprobe" "$bare" "$gen" "$count" $before; do
  [ -e "$f" ] || { echo "missing $f (configure with -DKIT_BENCH=ON and build)" >&2; exit 1; }
done
tmp=$(mktemp -d "${MARKPROBE_BENCH_TMP:-${TMPDIR:-/tmp}}/markprobe-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# timed CMD...: one run; appends "wall cpu peak-KB" to $log.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || {
    echo "failed: $*" >&2; cat "$tmp/err" >&2; exit 1; }
  tail -1 "$tmp/time" | awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' >> "$log"
}

median() {  # median of column $1 of file $2
  awk -v c="$1" '{ print $c }' "$2" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# compare LABEL TARGET BASE-NAME "BASE-CMD" "MARKPROBE-ARGS": the bare command and markprobe
# (and the before build) alternately, unpinned and pinned; one line per side and pinning.
compare() {
  label=$1 target=$2 base_name=$3 base_cmd=$4 args=$5
  for pin in "" "taskset -c $cpu"; do
    : > "$tmp/base"; : > "$tmp/mp"; : > "$tmp/before"
    i=0
    while [ "$i" -lt "$runs" ]; do
      log=$tmp/base; timed $pin $base_cmd
      log=$tmp/mp; timed $pin "$markprobe" $args
      if [ -n "$before" ]; then log=$tmp/before; timed $pin "$before" $args; fi
      i=$((i + 1))
    done
    where=${pin:+"pinned to cpu $cpu"}
    where=${where:-unpinned}
    bw=$(median 1 "$tmp/base") bc=$(median 2 "$tmp/base")
    for side in mp before; do
      [ -s "$tmp/$side" ] || continue
      w=$(median 1 "$tmp/$side") c=$(median 2 "$tmp/$side") m=$(median 3 "$tmp/$side")
      name=markprobe
      [ "$side" = before ] && name="before"
      printf '%-26s %-17s %-9s wall %7.3fs / %s %7.3fs = %s  cpu %7.3fs / %7.3fs = %s  peak %s KB (target <= %s)\n' \
        "$label" "$where" "$name" "$w" "$base_name" "$bw" "$(ratio "$w" "$bw")" "$c" "$bc" \
        "$(ratio "$c" "$bc")" "$m" "$target"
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
compare "--stream ${big_mb} MB" "1.03, peak < 20480 KB" "reader loop" \
  "$bare reader $tmp/big.xml" "--stream $tmp/big.xml"

# Canonical output is quadratic in the nesting depth inside libxml2's canonicaliser (it
# walks every ancestor's namespace declarations for each element): markprobe adds nothing to
# it, and twice the depth costs about four times as much on both sides.
compare "--huge --c14n ${depth} deep" 1.05 "bare c14n" "$bare c14n $tmp/deep1.xml" \
  "--huge --c14n $tmp/deep1.xml"
compare "--huge --c14n $((depth * 2)) deep" 1.05 "bare c14n" "$bare c14n $tmp/deep2.xml" \
  "--huge --c14n $tmp/deep2.xml"
log=$tmp/d1; : > "$log"; timed "$markprobe" --huge --c14n "$tmp/deep1.xml"
log=$tmp/d2; : > "$log"; timed "$markprobe" --huge --c14n "$tmp/deep2.xml"
printf '%-26s %s\n' "--huge --c14n depth x2" \
  "cpu $(median 2 "$tmp/d2")s / $(median 2 "$tmp/d1")s = $(ratio "$(median 2 "$tmp/d2")" "$(median 2 "$tmp/d1")") (the library's square: about 4)"

LD_PRELOAD=$count "$markprobe" --repeat --timing --noout "$tmp/tiny.xml" 2>"$tmp/repeat.err"
LD_PRELOAD=$count "$markprobe" --noout "$tmp/tiny.xml" 2>"$tmp/once.err"
printf '%-26s %s; %s\n' "--repeat --timing tiny" "$(head -1 "$tmp/repeat.err")" \
  "$(tail -1 "$tmp/repeat.err")"
printf '%-26s %s\n' "(one run without --repeat)" "$(tail -1 "$tmp/once.err")"

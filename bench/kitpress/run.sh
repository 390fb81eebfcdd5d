#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/kitpress/run.sh BUILD-DIR [TOTAL-MB]
# kitpress bundling 1,000 files (200 MB by default) against plainly concatenating them, and
# compressed against compressing the concatenation at zlib level 9; kitpress's peak memory
# against the input size; blobkit list on 100,000 entries against 10,000. Prints the measured
# numbers and their ratios from this one run. Data is generated in a temporary directory.
# KITPRESS_BENCH_RUNS (default 5), KITPRESS_BENCH_COMPRESSED_RUNS (default 3): timed runs of each
# uncompressed and compressed side; medians count. KITPRESS_BEFORE: the path
# of another kitpress build, timed in the same alternation, so that a change is compared side by
# side on the same machine state.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
total_mb=${2:-200}
runs=${KITPRESS_BENCH_RUNS:-5}
compressed_runs=${KITPRESS_BENCH_COMPRESSED_RUNS:-3}
before=${KITPRESS_BEFORE:-}
files=1000
bin=$build/bench
kitpress=$build/bin/kitpress
blobkit=$build/bin/blobkit
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
median() {  # median of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# fresh_run OUTPUT LOG COMMAND...: one measured run into a fresh OUTPUT (replacing an existing
# file adds an fsync of it, as GLib's safe replace does), after flushing dirty pages (the
# writeback of earlier steps otherwise lands on whoever writes next); appends "ms peak_kb" to LOG.
fresh_run() {
  output=$1
  log=$2
  shift 2
  rm -f "$output"
  sync
  result=$("$bin/kitpress_measure" "$@")
  rm -f "$output"
  echo "$(field "$result" ms) $(field "$result" peak_kb)" >> "$log"
}

# Text-like data (base64 of random bytes), cut into equal files.
mkdir "$tmp/data"
head -c $((total_mb * 1000000 * 3 / 4)) /dev/urandom | base64 -w 76 > "$tmp/all"
(cd "$tmp/data" && split -n $files -a 4 -d ../all f)
rm "$tmp/all"
input_kb=$(du -sk "$tmp/data" | cut -f1)
ls "$tmp/data" | awk 'BEGIN { print "<blobkits><blobkit prefix=\"/bench\">" }
  { print "<file>" $0 "</file>" } END { print "</blobkit></blobkits>" }' > "$tmp/plain.xml"
sed 's/<file>/<file compressed="true">/' "$tmp/plain.xml" > "$tmp/packed.xml"
cat "$tmp"/data/* > /dev/null  # warm the page cache for both sides

cd "$tmp"
# The uncompressed sides alternate, after one untimed run of each, so that every side sees the
# same page cache, the same kind of preceding step and the same machine load; the medians count.
: > concat.log
: > plain.log
: > before.log
i=0
while [ $i -le "$runs" ]; do
  fresh_run concat.out concat.log env ZLIB9_LEVEL=none "$bin/kitpress_zlib9" concat.out data/*
  # The two kitpress builds take turns at coming first, so neither always follows the other.
  if [ -n "$before" ] && [ $((i % 2)) -eq 1 ]; then
    fresh_run before.blobkit before.log "$before" --sourcedir data --target before.blobkit plain.xml
  fi
  fresh_run plain.blobkit plain.log "$kitpress" --sourcedir data --target plain.blobkit plain.xml
  if [ -n "$before" ] && [ $((i % 2)) -eq 0 ]; then
    fresh_run before.blobkit before.log "$before" --sourcedir data --target before.blobkit plain.xml
  fi
  if [ $i -eq 0 ]; then : > concat.log; : > plain.log; : > before.log; fi
  i=$((i + 1))
done
concat_ms=$(cut -d' ' -f1 concat.log | median)
plain_ms=$(cut -d' ' -f1 plain.log | median)
plain_kb=$(cut -d' ' -f2 plain.log | sort -n | tail -1)
# The compressed sides alternate too (the page cache is warm by now; each run takes seconds).
: > zlib.log
: > packed.log
i=0
while [ $i -lt "$compressed_runs" ]; do
  fresh_run concat.z zlib.log "$bin/kitpress_zlib9" concat.z data/*
  fresh_run packed.blobkit packed.log "$kitpress" --sourcedir data --target packed.blobkit packed.xml
  i=$((i + 1))
done
zlib_ms=$(cut -d' ' -f1 zlib.log | median)
packed_ms=$(cut -d' ' -f1 packed.log | median)
packed_kb=$(cut -d' ' -f2 packed.log | sort -n | tail -1)
runs_of() { cut -d' ' -f1 "$1" | tr '\n' ' '; }
echo "input: $files files, $input_kb kB; uncompressed: median of $runs alternating runs"
echo "concatenate:        ms=$concat_ms (runs: $(runs_of concat.log))"
echo "kitpress:           ms=$plain_ms peak_kb=$plain_kb (runs: $(runs_of plain.log))"
if [ -n "$before" ]; then
  before_ms=$(cut -d' ' -f1 before.log | median)
  echo "kitpress before:    ms=$before_ms (runs: $(runs_of before.log))"
  awk -v c="$concat_ms" -v b="$before_ms" 'BEGIN {
    printf "uncompressed kitpress before/concatenate: %.2fx\n", b / c }'
fi
echo "zlib -9 of concat:  ms=$zlib_ms (median of $compressed_runs, runs: $(runs_of zlib.log))"
echo "kitpress compressed: ms=$packed_ms peak_kb=$packed_kb (runs: $(runs_of packed.log))"
awk -v c="$concat_ms" -v p="$plain_ms" -v z="$zlib_ms" -v k="$packed_ms" -v mp="$plain_kb" \
    -v mk="$packed_kb" -v inkb="$input_kb" 'BEGIN {
  printf "uncompressed kitpress/concatenate: %.2fx (target <= 2x)\n", p / c
  printf "compressed kitpress/zlib -9: %.2fx (target <= 1.1x)\n", k / z
  printf "peak memory/input: uncompressed %.2fx, compressed %.2fx (target <= 3x)\n", mp / inkb, mk / inkb }'
rm -rf data

# Listing: the same one-line file under 10,000 and 100,000 keys in directories of 100.
echo "one line" > one.txt
for n in 10000 100000; do
  awk -v n=$n 'BEGIN { print "<blobkits><blobkit prefix=\"/bench\">"
    for (i = 0; i < n; i++) printf "<file alias=\"d%d/f%d\">one.txt</file>\n", i / 100, i
    print "</blobkit></blobkits>" }' > "list$n.xml"
  "$kitpress" --target "list$n.blobkit" "list$n.xml"
done
small=$(MEASURE_STDOUT=/dev/null "$bin/kitpress_measure" "$blobkit" list list10000.blobkit)
large=$(MEASURE_STDOUT=/dev/null "$bin/kitpress_measure" "$blobkit" list list100000.blobkit)
echo "blobkit list  10,000 entries: $small"
echo "blobkit list 100,000 entries: $large"
awk -v s="$(field "$small" ms)" -v l="$(field "$large" ms)" 'BEGIN {
  printf "blobkit list 100,000/10,000: %.2fx (target <= 11x)\n", l / s }'

# One flat directory with keys in order, 100,000 entries against 10,000.
sh "$here/flat.sh" "$build"

#!/bin/sh
# bench/kitpress/run.sh BUILD-DIR [TOTAL-MB]
# kitpress bundling 1,000 files (200 MB by default) against plainly concatenating them, and
# compressed against compressing the concatenation at zlib level 9; kitpress's peak memory
# against the input size; blobkit list on 100,000 entries against 10,000. Prints the measured
# numbers and their ratios from this one run. Data is generated in a temporary directory.
set -eu
build=$1
total_mb=${2:-200}
files=1000
bin=$build/bench
kitpress=$build/bin/kitpress
blobkit=$build/bin/blobkit
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# best_of_two OUTPUT COMMAND...: runs a measured command twice, each time into a fresh OUTPUT
# (replacing an existing file adds an fsync of it, as GLib's safe replace does) and after
# flushing dirty pages (the writeback of earlier steps otherwise lands on whoever writes next),
# and keeps the faster run.
best_of_two() {
  output=$1
  shift
  rm -f "$output"
  sync
  first=$("$bin/kitpress_measure" "$@")
  rm -f "$output"
  sync
  second=$("$bin/kitpress_measure" "$@")
  rm -f "$output"
  if awk -v a="$(field "$first" ms)" -v b="$(field "$second" ms)" 'BEGIN { exit !(a < b) }'; then
    echo "$first"
  else
    echo "$second"
  fi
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
concat=$(best_of_two concat.out env ZLIB9_LEVEL=none "$bin/kitpress_zlib9" concat.out data/*)
plain=$(best_of_two plain.blobkit "$kitpress" --sourcedir data --target plain.blobkit plain.xml)
sync
zlib=$("$bin/kitpress_measure" "$bin/kitpress_zlib9" concat.z data/*)
rm -f concat.z
sync
packed=$("$bin/kitpress_measure" "$kitpress" --sourcedir data --target packed.blobkit packed.xml)
rm -f packed.blobkit
echo "input: $files files, $input_kb kB"
echo "concatenate:        $concat"
echo "kitpress:           $plain"
echo "zlib -9 of concat:  $zlib"
echo "kitpress compressed: $packed"
awk -v c="$(field "$concat" ms)" -v p="$(field "$plain" ms)" -v z="$(field "$zlib" ms)" \
    -v k="$(field "$packed" ms)" -v mp="$(field "$plain" peak_kb)" \
    -v mk="$(field "$packed" peak_kb)" -v inkb="$input_kb" 'BEGIN {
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

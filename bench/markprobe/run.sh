#!/bin/sh
# bench/markprobe/run.sh BUILD-DIR [SMALL-MB] [BIG-MB]
# markprobe against the bare libxml2 loops it wraps, from one run, side by side:
#   --noout on a SMALL-MB document (100 by default) against xmlReadFile with the same options;
#   --stream on a BIG-MB document (1024 by default) against a bare xmlTextReaderRead loop, with
#     markprobe's peak memory;
#   --sax --noout against a parse with an empty SAX2 handler;
#   --repeat --timing on a small file, counting the parser contexts markprobe creates.
# Each timing is the best of five runs (a 100 MB tree costs about a gigabyte of allocations,
# whose cost varies from run to run). Data is generated in a temporary directory.
set -eu
build=$1
small_mb=${2:-100}
big_mb=${3:-1024}
markprobe=$build/bin/markprobe
bare=$build/bench/markprobe_bare
gen=$build/bench/markprobe_gen
count=$build/bench/libmarkprobe_ctxtcount.so
for f in "$markprobe" "$bare" "$gen" "$count"; do
  [ -e "$f" ] || { echo "missing $f (configure with -DKIT_BENCH=ON and build)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# best CMD...: prints "seconds peak-KB" of the fastest of five runs.
best() {
  result=""
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || {
      echo "failed: $*" >&2; cat "$tmp/err" >&2; exit 1; }
    line=$(tail -1 "$tmp/time")
    if [ -z "$result" ] || awk -v a="${line% *}" -v b="${result% *}" 'BEGIN { exit !(a < b) }'; then
      result=$line
    fi
  done
  echo "$result"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

"$gen" "$small_mb" > "$tmp/small.xml"
"$gen" "$big_mb" > "$tmp/big.xml"
printf '<a><b x="1">text</b><c/></a>\n' > "$tmp/tiny.xml"
echo "documents: $(du -m "$tmp/small.xml" | cut -f1) MB and $(du -m "$tmp/big.xml" | cut -f1) MB"

m=$(best "$markprobe" --noout "$tmp/small.xml")
b=$(best "$bare" read "$tmp/small.xml")
printf '%-34s %8ss  bare xmlReadFile %8ss  ratio %s (target <= 1.05)\n' \
  "--noout ${small_mb} MB" "${m% *}" "${b% *}" "$(ratio "${m% *}" "${b% *}")"

m=$(best "$markprobe" --sax --noout "$tmp/small.xml")
b=$(best "$bare" sax "$tmp/small.xml")
printf '%-34s %8ss  bare empty SAX   %8ss  ratio %s (target <= 1.05)\n' \
  "--sax --noout ${small_mb} MB" "${m% *}" "${b% *}" "$(ratio "${m% *}" "${b% *}")"

m=$(best "$markprobe" --stream "$tmp/big.xml")
b=$(best "$bare" reader "$tmp/big.xml")
printf '%-34s %8ss  bare reader loop %8ss  ratio %s (target <= 1.10)\n' \
  "--stream ${big_mb} MB" "${m% *}" "${b% *}" "$(ratio "${m% *}" "${b% *}")"
printf '%-34s %8s KB peak (target < 20480 KB); bare loop %s KB\n' \
  "--stream ${big_mb} MB memory" "${m#* }" "${b#* }"

LD_PRELOAD=$count "$markprobe" --repeat --timing --noout "$tmp/tiny.xml" 2>"$tmp/repeat.err"
LD_PRELOAD=$count "$markprobe" --noout "$tmp/tiny.xml" 2>"$tmp/once.err"
printf '%-34s %s; %s\n' "--repeat --timing tiny file" "$(head -1 "$tmp/repeat.err")" \
  "$(tail -1 "$tmp/repeat.err")"
printf '%-34s %s\n' "(one run without --repeat)" "$(tail -1 "$tmp/once.err")"

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/prefcast/compare.sh BEFORE-BUILD AFTER-BUILD
# Runs two builds' prefcast over the same inputs and requires the same caches byte for byte, the
# same standard output and error and the same exit status: the system's schemas, the example,
# every fuzz corpus file alone (plain, --strict, --allow-any-name), and both benchmark sets.
# kitpress (which writes through the same gvdb builder) is compared the same way over the
# example manifest, as a bundle and as generated C.
set -eu
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../..
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failed=0
cases=0

# same LABEL PROGRAM-NAME OUTPUT ARGS...: OUTPUT (a path under $work/SIDE) and the run's streams
# and status must match between the builds.
same() {
  label=$1 program=$2 output=$3
  shift 3
  for side in before after; do
    build=$before
    [ "$side" = before ] || build=$after
    rm -rf "$work/$side" && mkdir "$work/$side"
    status=0
    (cd "$work/$side" && "$build/bin/$program" "$@" >stdout 2>stderr) || status=$?
    echo "$status" >"$work/$side/status"
  done
  cases=$((cases + 1))
  for f in status stdout stderr "$output"; do
    if [ -e "$work/before/$f" ] || [ -e "$work/after/$f" ]; then
      if ! cmp -s "$work/before/$f" "$work/after/$f"; then
        echo "DIFFERS: $label: $f"
        failed=1
      fi
    fi
  done
}

schemas() { # label dir [options]
  label=$1 dir=$2
  shift 2
  same "$label" prefcast gschemas.compiled --targetdir . "$@" "$dir"
}

[ -d /usr/share/glib-2.0/schemas ] && schemas "system schemas" /usr/share/glib-2.0/schemas
schemas "example" "$src/examples/prefcast"
mkdir "$work/one"
for file in "$src"/prefcast/fuzz/corpus/*; do
  rm -f "$work/one"/*
  cp "$file" "$work/one/$(basename "$file")"
  for option in "" --strict --allow-any-name; do
    # shellcheck disable=SC2086
    schemas "$(basename "$file") $option" "$work/one" $option
  done
done
mkdir "$work/present" "$work/small"
"$after/bench/prefcast_bench" gen "$work/present" 2000 40
"$after/bench/prefcast_bench" gen-small "$work/small" 2000 100
schemas "present set" "$work/present"
schemas "small set" "$work/small"

manifest=$src/examples/kitpress/demo.blobkit.xml
same "kitpress bundle" kitpress out.bundle --sourcedir "$src/examples/kitpress/data" \
  --target out.bundle "$manifest"
same "kitpress C" kitpress out.c --sourcedir "$src/examples/kitpress/data" --c-name demo \
  --generate-source --target out.c "$manifest"

echo "$cases cases compared"
[ "$failed" = 0 ] && echo "all identical"
exit "$failed"

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# run.sh BUILD-DIR
# vektoc's cost, measured side by side in one run (medians of alternating runs, wall and CPU
# time, unpinned and pinned to one processor):
#   a 2,000-kernel file against a 200-kernel file, implementation mode        target <= 11x
#   implementation mode against parse-only mode on the 2,000-kernel file     target <= 3x
set -eu
build=$1
vektoc="$build/bin/vektoc"
alternate="$build/bench/kit_alternate"
[ -x "$vektoc" ] || { echo "no vektoc in $build/bin" >&2; exit 1; }
[ -x "$alternate" ] || { echo "no kit_alternate in $build/bench (configure with -DKIT_BENCH=ON)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=${VEKTOC_BENCH_RUNS:-9}
cpu=${VEKTOC_BENCH_CPU:-0}

# N kernels of the shapes real files have: 1-D with a parameter and a temporary, 2-D with a
# constant n, an accumulator.
generate() {
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      if (i % 3 == 0)
        printf ".function scale%d\n.dest 2 d int16_t\n.source 2 s\n.param 2 k\n.temp 2 t\nmullw t, s, k\naddw d, d, t\n\n", i
      else if (i % 3 == 1)
        printf ".function blend%d\n.flags 2d\n.n 16\n.dest 1 d\n.source 1 a\n.source 1 b\navgub d, a, b\n\n", i
      else
        printf ".function sum%d\n.accumulator 4 acc\n.source 1 a\n.source 1 b\naccsadubl acc, a, b\n\n", i
    }
  }' > "$2"
}
generate 200 "$tmp/k200.vekto"
generate 2000 "$tmp/k2000.vekto"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

measure() { # measure LABEL PREFIX...
  label=$1
  shift
  out=$("$@" "$alternate" --cpu "$runs" \
    -- "$vektoc" -o "$tmp/out.c" "$tmp/k200.vekto" \
    -- "$vektoc" -o "$tmp/out.c" "$tmp/k2000.vekto" \
    -- "$vektoc" --parse-only "$tmp/k2000.vekto")
  set -- $out
  echo "$label: 200 kernels ${1}us wall ${2}us cpu; 2,000 kernels ${3}us wall ${4}us cpu; parse-only ${5}us wall ${6}us cpu"
  echo "$label:   2,000 / 200 kernels (target <= 11x): wall $(ratio "$3" "$1"), cpu $(ratio "$4" "$2")"
  echo "$label:   implementation / parse-only (target <= 3x): wall $(ratio "$3" "$5"), cpu $(ratio "$4" "$6")"
}
measure unpinned env
measure "pinned to cpu $cpu" taskset -c "$cpu"

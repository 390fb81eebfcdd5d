#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# bench/vekto/run.sh BUILD-DIR [ROUNDS]: every opcode's native kernel against the emulator, six
# kernels against plain C, and the cost of compiling, unpinned and pinned to processor 9
# (taskset -c 9) side by side. Rounds of each setting alternate (ROUNDS of each, 7 by default,
# about 6 s a round); within a round the compared sides alternate. Every number is a median.
set -eu
build=$1
rounds=${2:-7}
bench=$build/bench/vekto_bench
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
r=1
while [ "$r" -le "$rounds" ]; do
  if [ $((r % 2)) -eq 1 ]; then
    "$bench" --round "$r" >"$dir/unpinned.$r"
    taskset -c 9 "$bench" --round "$r" >"$dir/pinned.$r"
  else
    taskset -c 9 "$bench" --round "$r" >"$dir/pinned.$r"
    "$bench" --round "$r" >"$dir/unpinned.$r"
  fi
  r=$((r + 1))
done
"$bench" --report "$dir"/unpinned.* "$dir"/pinned.*

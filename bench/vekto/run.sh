#!/bin/sh
# bench/vekto/run.sh BUILD-DIR: native kernels against the emulator and against plain C, and the
# cost of compiling, unpinned and pinned to processor 9. Every number is a median of runs that
# alternate the compared sides.
set -eu
build=$1
echo "-- unpinned"
"$build/bench/vekto_bench"
echo "-- taskset -c 9"
taskset -c 9 "$build/bench/vekto_bench"

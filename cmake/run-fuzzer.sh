#!/bin/sh
# run-fuzzer.sh FUZZER SECONDS [SEED-CORPUS]
# Runs a libFuzzer target for a bounded time. New inputs go to a scratch directory, so the
# committed seed corpus is only read.
set -eu
fuzzer=$1
seconds=$2
seeds=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
if [ -n "$seeds" ] && [ -d "$seeds" ]; then
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch" "$seeds"
else
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch"
fi

#!/bin/sh
# run-fuzzer.sh FUZZER SECONDS [SEED-CORPUS]
# Runs a libFuzzer target for a bounded time. New inputs go to a scratch directory, so the
# committed seed corpus is only read; with KIT_FUZZ_GROW_CORPUS set (make fuzz-long) they are
# added to the seed corpus itself, and crash inputs are kept beside the fuzzer.
set -eu
fuzzer=$1
seconds=$2
seeds=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
if [ -n "${KIT_FUZZ_GROW_CORPUS:-}" ] && [ -n "$seeds" ] && [ -d "$seeds" ]; then
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$(dirname "$fuzzer")/" "$seeds"
elif [ -n "$seeds" ] && [ -d "$seeds" ]; then
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch" "$seeds"
else
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch"
fi

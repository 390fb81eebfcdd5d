#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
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
  # A seed corpus that is a test's fixtures (not under a fuzz/ directory) stays as it is; what
  # the run finds is kept beside the fuzzer instead.
  grow=$seeds
  case $seeds in
  */fuzz/*) ;;
  *) grow="$(dirname "$fuzzer")/corpus-$(basename "$fuzzer")" && mkdir -p "$grow" ;;
  esac
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$(dirname "$fuzzer")/" "$grow" "$seeds"
elif [ -n "$seeds" ] && [ -d "$seeds" ]; then
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch" "$seeds"
else
  "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch"
fi

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs every room's benchmark against one build; each prints its own side-by-side ratios.
set -u
build=$1
status=0
for script in "$(dirname "$0")"/*/run.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  sh "$script" "$build" || status=1
done
exit $status

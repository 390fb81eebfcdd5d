#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# run-demo.sh SDK-PREFIX WORK-DIR
# The kit's demonstration: a small application built the way the kit's users build theirs,
# with nothing but the installed SDK. Each tool first shows its own step, in build order;
# then the application in app/ uses them all together.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
ran=0
for tool in flagvine prefcast markprobe kitpress vekto weftlens; do
  step="$here/$tool/step.sh"
  [ -f "$step" ] || continue
  echo "== $tool"
  mkdir -p "$work/$tool"
  sh "$step" "$sdk" "$work/$tool"
  ran=$((ran + 1))
done
# Last, the application that uses every tool at once.
echo "== app"
sh "$here/app/build.sh" "$sdk" "$work/app"
echo "demo: $ran tool steps and the application passed"

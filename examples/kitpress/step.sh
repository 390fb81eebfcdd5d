#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Compiles the demo's resources into C with kitpress, builds a program that reads them through
# GIO at run time, and writes the same resources as a bundle that blobkit lists.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cd "$work"

manifest="$here/demo.blobkit.xml"
# The menu is stored with its ignorable blanks stripped by the kit's own XML checker.
if [ -x "$sdk/bin/markprobe" ]; then
  MARKPROBE="$sdk/bin/markprobe"
  export MARKPROBE
fi
"$sdk/bin/kitpress" --sourcedir "$here/data" --c-name demo --generate-source \
  --target demo-resources.c "$manifest"
"$sdk/bin/kitpress" --sourcedir "$here/data" --c-name demo --generate-header \
  --target demo-resources.h "$manifest"

cc -Wall -o demo -I. "$here/main.c" demo-resources.c \
  -I/usr/include/glib-2.0 -I/usr/lib/x86_64-linux-gnu/glib-2.0/include \
  -lgio-2.0 -lgobject-2.0 -lglib-2.0
./demo > demo.out
cat demo.out
grep -q "read back through GIO" demo.out
grep -q "font-weight: bold" demo.out

"$sdk/bin/kitpress" --sourcedir "$here/data" --target demo.blobkit "$manifest"
"$sdk/bin/blobkit" list demo.blobkit | sort > listing.txt
cat listing.txt
printf '/org/kit/demo/css/style.css\n/org/kit/demo/greeting.txt\n/org/kit/demo/menu.xml\n' |
  cmp -s - listing.txt
"$sdk/bin/blobkit" details demo.blobkit | sort
"$sdk/bin/blobkit" extract demo.blobkit /org/kit/demo/menu.xml
echo "kitpress: demo resources compiled, linked and listed"

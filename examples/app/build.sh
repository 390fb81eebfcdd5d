#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# build.sh SDK-PREFIX WORK-DIR
# Builds and runs the demonstration application with nothing but the installed SDK, CMake and
# the system's C compiler, the way a user's build would.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
bin="$sdk/bin"
mkdir -p "$work"
cd "$work"

# 1. The menu must be valid before it is embedded.
"$bin/markprobe" --nonet --noout --relaxng "$here/data/menu.rng" "$here/data/menu.xml"

# 2. Settings, resources and a kernel through the SDK's CMake package: find_package(Kit) with
#    kit_compile_schemas (prefcast), kit_add_resources (kitpress, markprobe for the menu) and
#    kit_add_kernels (vektoc).
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
cmake --build "$work/build" >/dev/null

# 3. The same resources as a bundle, listed by the inspector.
MARKPROBE="$bin/markprobe"
export MARKPROBE
"$bin/kitpress" --sourcedir "$here/data" --target app.blobkit "$here/app.blobkit.xml"
"$bin/blobkit" list app.blobkit | sort > listing.txt
printf '/org/kit/app/menu.xml\n/org/kit/app/welcome.txt\n' | cmp -s - listing.txt
# ... and embedded in the program.
[ "$("$bin/blobkit" sections build/app)" = .blobkit.app ]

# 4. Run it: settings from our cache, resources from the embedded bundle, the welcome text's
#    byte sum from the kernel.
GSETTINGS_SCHEMA_DIR="$work/build/schemas" ./build/app > app.out
cat app.out
expected='Welcome to the kit demo.
<?xml version="1.0" encoding="UTF-8"?>
<menu id="main"><item action="app.open"><label>Open</label></item><item action="app.quit"><label>Quit</label></item></menu>

/org/kit/app/welcome.txt: 25 bytes, byte sum 2197 (plain C: 2197)'
printf '%s\n' "$expected" | cmp - app.out
echo "app: built from the SDK and ran"

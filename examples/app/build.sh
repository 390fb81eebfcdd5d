#!/bin/sh
# build.sh SDK-PREFIX WORK-DIR
# Builds and runs the demonstration application with nothing but the installed SDK and the
# system's C compiler, the way a user's build script would.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
bin="$sdk/bin"
mkdir -p "$work/schemas"
cd "$work"

# 1. The menu must be valid before it is embedded.
"$bin/markprobe" --nonet --noout --relaxng "$here/data/menu.rng" "$here/data/menu.xml"

# 2. Settings schema -> gschemas.compiled.
"$bin/prefcast" --strict --targetdir "$work/schemas" "$here/schemas"

# 3. Resources -> C source and header (the child checker strips the menu's blanks).
MARKPROBE="$bin/markprobe"
export MARKPROBE
"$bin/kitpress" --sourcedir "$here/data" --generate-source --target app-resources.c \
  "$here/app.blobkit.xml"
"$bin/kitpress" --sourcedir "$here/data" --generate-header --target app-resources.h \
  "$here/app.blobkit.xml"

# 4. The same resources as a bundle, listed by the inspector.
"$bin/kitpress" --sourcedir "$here/data" --target app.blobkit "$here/app.blobkit.xml"
"$bin/blobkit" list app.blobkit | sort > listing.txt
printf '/org/kit/app/menu.xml\n/org/kit/app/welcome.txt\n' | cmp -s - listing.txt

# 5. Compile and link with the flags flagvine reports for this machine's GIO.
FLAGVINE_PATH="$here/../flagvine/descriptors"
export FLAGVINE_PATH
flags=$("$bin/flagvine" --cflags --libs gio-2.0)
# shellcheck disable=SC2086
cc -Wall -o app -I. "$here/app.c" app-resources.c $flags

# 6. Run it: settings from our cache, resources from the embedded bundle.
GSETTINGS_SCHEMA_DIR="$work/schemas" ./app > app.out
cat app.out
expected='Welcome to the kit demo.
<?xml version="1.0" encoding="UTF-8"?>
<menu id="main"><item action="app.open"><label>Open</label></item><item action="app.quit"><label>Quit</label></item></menu>'
printf '%s\n\n' "$expected" | cmp - app.out
echo "app: built from the SDK and ran"

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Compiles the demo's settings schema and vendor overrides with prefcast, then reads the
# defaults back through GSettings in a small C program.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/schemas"
cp "$here/org.kit.demo.gschema.xml" "$here/10_demo.gschema.override" "$work/schemas/"

"$sdk/bin/prefcast" --strict --targetdir "$work" "$work/schemas"
test -f "$work/gschemas.compiled"

cc -Wall -o "$work/read-settings" "$here/read-settings.c" \
  -I/usr/include/glib-2.0 -I/usr/lib/x86_64-linux-gnu/glib-2.0/include \
  -lgio-2.0 -lgobject-2.0 -lglib-2.0

GSETTINGS_SCHEMA_DIR=$work XDG_CURRENT_DESKTOP=Other "$work/read-settings" > "$work/plain.txt"
cat "$work/plain.txt"
printf "greeting: Hello from the kit\nwindow-width: 800\ntheme: light\n" | cmp -s - "$work/plain.txt"

# The per-desktop override applies on GNOME only.
GSETTINGS_SCHEMA_DIR=$work XDG_CURRENT_DESKTOP=GNOME "$work/read-settings" > "$work/gnome.txt"
grep -qx "theme: dark" "$work/gnome.txt"
echo "on GNOME: $(grep theme "$work/gnome.txt")"

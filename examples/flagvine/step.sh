#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Builds a small GLib program with nothing but the compiler and the flags the SDK's flagvine
# reports for this machine's GLib, then runs it.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
flagvine="$sdk/bin/flagvine"
export FLAGVINE_PATH="$here/descriptors"

"$flagvine" --exists --print-errors 'glib-2.0 >= 2.74'
echo "glib-2.0 $("$flagvine" --modversion glib-2.0), gio-2.0 $("$flagvine" --modversion gio-2.0)"
flags=$("$flagvine" --cflags --libs glib-2.0)
echo "cc flags: $flags"
# The flags are a word list for the shell, as build scripts use them.
# shellcheck disable=SC2086
cc -o "$work/hello-glib" "$here/hello-glib.c" $flags
"$work/hello-glib"

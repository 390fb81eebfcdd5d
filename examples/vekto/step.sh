#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Turns a kernel file into C with the SDK's vektoc, builds it against libvekto with the flags the
# SDK's flagvine reports for vekto-0.4, and runs it: the kernels are compiled for this processor
# when the program first calls them.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
flagvine="$sdk/bin/flagvine"

"$sdk/bin/vektoc" --implementation -o "$work/brighten.c" "$here/brighten.vekto"
"$sdk/bin/vektoc" --header -o "$work/brighten.h" "$here/brighten.vekto"
flags=$("$flagvine" --cflags --libs vekto-0.4)
libdir=$("$flagvine" --variable=libdir vekto-0.4)
echo "vekto-0.4 $("$flagvine" --modversion vekto-0.4)"
# The flags are a word list for the shell, as build scripts use them.
# shellcheck disable=SC2086
cc -Wall -Werror -o "$work/brighten" -I"$work" "$here/main.c" "$work/brighten.c" $flags \
  -Wl,-rpath,"$libdir"
"$work/brighten"

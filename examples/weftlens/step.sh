#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Builds a plugin of our own against the SDK's Mediaweft (flags from the SDK's flagvine), then
# lets weftlens find it, show it and answer for its element.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
weftlens="$sdk/bin/weftlens"
# GLib's descriptors for this machine, beside the SDK's own.
export FLAGVINE_PATH="$here/../flagvine/descriptors"
flags=$("$sdk/bin/flagvine" --cflags --libs mediaweft-1.0)
mkdir -p "$work/plugins"
# shellcheck disable=SC2086
cc -shared -fPIC -o "$work/plugins/libdemo.so" "$here/demo-plugin.c" $flags
export MWF_PLUGIN_PATH="$work/plugins" MWF_REGISTRY="$work/registry.cache"
"$weftlens" demo
"$weftlens" --exists --atleast-version=1.0 democounter
echo "democounter exists in version 1.0 or later"
"$weftlens" democounter | sed -n '/^Pad Templates/,/^Element Properties/p'
"$weftlens" | tail -n 1

#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# generate.sh PLUGIN-MODULE DIR N
# Writes N numbered copies of the benchmark plugin module into DIR, each with its own plugin,
# feature and type names (the mark QQQQQ in the module's strings becomes 00001, 00002, ...).
set -eu
module=$1
dir=$2
n=$3
mkdir -p "$dir"
perl -e '
  my ($module, $dir, $n) = @ARGV;
  open(my $in, "<:raw", $module) or die "$module: $!";
  local $/; my $bytes = <$in>; close $in;
  for my $i (1 .. $n) {
    my $mark = sprintf("%05d", $i);
    (my $copy = $bytes) =~ s/QQQQQ/$mark/g;
    my $out = sprintf("%s/libwlbench%05d.so", $dir, $i);
    open(my $fh, ">:raw", $out) or die "$out: $!";
    print $fh $copy; close $fh;
  }' "$module" "$dir" "$n"

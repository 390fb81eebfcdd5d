#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# generate.sh DIR COUNT tree|dag
# Writes COUNT synthetic descriptors p0 ... p<COUNT-1> into DIR.
#   tree: p<i> requires its two children p<2i+1> and p<2i+2> (a binary tree under p0)
#   dag:  p<i> requires p<i+1>, p<i+2> and one farther package, so requirements are shared
#         widely and p0's closure is every package
set -eu
dir=$1
count=$2
shape=$3
mkdir -p "$dir"
awk -v dir="$dir" -v n="$count" -v shape="$shape" 'BEGIN {
  for (i = 0; i < n; i++) {
    f = dir "/p" i ".vine"
    req = ""
    if (shape == "tree") {
      if (2 * i + 1 < n) req = "p" (2 * i + 1)
      if (2 * i + 2 < n) req = req ", p" (2 * i + 2) " >= 1.0"
    } else {
      if (i + 1 < n) req = "p" (i + 1)
      if (i + 2 < n) req = req ", p" (i + 2) " >= 1.0"
      far = i + 3 + (i * 7919) % 40
      if (far < n) req = req " p" far
    }
    print "prefix=/opt/p" i > f
    print "exec_prefix=${prefix}" > f
    print "libdir=${exec_prefix}/lib" > f
    print "includedir=${prefix}/include" > f
    print "" > f
    print "Name: p" i > f
    print "Description: synthetic package " i > f
    print "Version: 1." (i % 10) "." i > f
    if (req != "") print "Requires: " req > f
    print "Cflags: -I${includedir} -DP" i "=1" > f
    print "Libs: -L${libdir} -lp" i > f
    print "Libs.private: -lm -pthread" > f
    close(f)
  }
}'

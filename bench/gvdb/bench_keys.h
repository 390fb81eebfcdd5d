/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The benchmark key set: resource-like paths of a realistic length.
#pragma once

#include <cstdio>
#include <string>

inline std::string bench_key(long i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/org/kit/bench/data/key-%08ld", i);
  return buf;
}

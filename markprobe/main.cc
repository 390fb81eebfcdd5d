// SPDX-License-Identifier: LGPL-2.1-or-later
// Process entry of markprobe.
#include <cstdio>

#include <sys/resource.h>

#include "markprobe/markprobe.h"

namespace {

// libxml2 copies and canonicalises trees recursively; a document nested
// 100,000 levels deep (accepted with --huge) needs more than the usual 8 MB.
void growStack() {
  constexpr rlim_t kWanted = 256UL * 1024 * 1024;
  struct rlimit lim;
  if (getrlimit(RLIMIT_STACK, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      lim.rlim_cur >= kWanted)
    return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > kWanted ? kWanted : lim.rlim_max;
  setrlimit(RLIMIT_STACK, &lim);
}

} // namespace

int main(int argc, char **argv) {
  growStack();
  return markprobeMain(argc, argv, stderr, nullptr);
}

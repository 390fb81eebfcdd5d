// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/platform.h"
#include "weftlens/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  int status = real_main(argc, argv);
  // Build scripts read the report: one that never arrived must not pass for success.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "Could not write to standard output: %s\n", strerror(errno));
    status = -1;
  }
  return status < 0 ? KIT_EXIT_MINUS_ONE : status;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto-tools/vektocheck.h"

// Passes the command line to vektocheck_main and returns its status.
int main(int argc, char **argv) {
  return vektocheck_main(argc, argv);
}

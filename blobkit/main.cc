// SPDX-License-Identifier: LGPL-2.1-or-later
#include "blobkit/commands.h"

// Passes the command line to blobkit_main and returns its result as the exit status.
int main(int argc, char **argv) {
  return blobkit_main(argc, argv);
}

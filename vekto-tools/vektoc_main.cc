// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto-tools/vektoc.h"

// Hands the arguments to vektoc_main and exits with its status.
int main(int argc, char **argv) {
  return vektoc_main(argc, argv);
}

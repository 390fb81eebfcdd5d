// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/output_check.h"
#include "kitpress/driver.h"

// Passes kitpress's result through kit_finish_stdout, whose value becomes the exit status.
int main(int argc, char **argv) {
  return kit_finish_stdout("kitpress", kitpress_main(argc, argv));
}

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/output_check.h"
#include "flagvine/driver.h"

// Passes the driver's status through kit_finish_stdout, whose result becomes the exit status.
int main(int argc, char **argv) {
  return kit_finish_stdout("flagvine", flagvine_main(argc, argv));
}

#include "common/platform.h"
#include "weftlens/driver.h"

int main(int argc, char **argv) {
  int status = real_main(argc, argv);
  return status < 0 ? KIT_EXIT_MINUS_ONE : status;
}

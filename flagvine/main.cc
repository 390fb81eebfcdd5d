#include "flagvine/driver.h"

int main(int argc, char **argv) {
  return flagvine_main(argc, argv);
}

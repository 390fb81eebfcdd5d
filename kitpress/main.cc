#include "kitpress/driver.h"

int main(int argc, char **argv) {
  return kitpress_main(argc, argv);
}

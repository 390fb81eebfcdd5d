#include "vekto-tools/vektoc.h"

int main(int argc, char **argv) {
  return vektoc_main(argc, argv);
}

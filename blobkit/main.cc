#include "blobkit/commands.h"

int main(int argc, char **argv) {
  return blobkit_main(argc, argv);
}

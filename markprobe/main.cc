// Process entry of markprobe.
#include <cstdio>

#include "markprobe/markprobe.h"

int main(int argc, char **argv) { return markprobeMain(argc, argv, stderr, nullptr); }

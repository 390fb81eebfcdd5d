// SPDX-License-Identifier: LGPL-2.1-or-later
// generate TEMPLATE.so DIR COUNT
// Writes COUNT copies of the template plugin into DIR, the n-th with the number n in place of
// every "mwfbenchplugin_000000", so each copy is a plugin (and features) of its own name.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: generate TEMPLATE.so DIR COUNT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string bytes = buf.str(), marker = "mwfbenchplugin_000000";
  if (bytes.find(marker) == std::string::npos) {
    fprintf(stderr, "generate: %s has no %s\n", argv[1], marker.c_str());
    return 1;
  }
  const long count = std::stol(argv[3]);
  for (long n = 0; n < count; n++) {
    char name[40];
    snprintf(name, sizeof name, "mwfbenchplugin_%06ld", n);
    std::string copy = bytes;
    for (size_t at = copy.find(marker); at != std::string::npos; at = copy.find(marker, at + 1))
      copy.replace(at, marker.size(), name);
    char path[4096];
    snprintf(path, sizeof path, "%s/lib%06ld.so", argv[2], n);
    std::ofstream out(path, std::ios::binary);
    out << copy;
    if (!out) {
      fprintf(stderr, "generate: cannot write %s\n", path);
      return 1;
    }
  }
  return 0;
}

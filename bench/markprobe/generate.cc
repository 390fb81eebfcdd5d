// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes a well-formed XML document to stdout:
//   markprobe_gen MEGABYTES     a catalogue of records with attributes, nested elements, text
//                               and entities, of about that size
//   markprobe_gen depth LEVELS  one element nested LEVELS deep (parse it with --huge)
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "depth") == 0) {
    const long levels = atol(argv[2]);
    for (long i = 0; i < levels; i++)
      fputs("<a>", stdout);
    for (long i = 0; i < levels; i++)
      fputs("</a>", stdout);
    fputs("\n", stdout);
    return 0;
  }
  if (argc != 2)
    return 2;
  const long long target = atoll(argv[1]) * 1024 * 1024;
  long long written = printf("<?xml version=\"1.0\"?>\n<catalog>\n");
  for (long long i = 0; written < target; i++) {
    written += printf("  <record id=\"r%lld\" kind=\"%s\" price=\"%lld.%02lld\">\n"
                      "    <title>Record number %lld &amp; friends</title>\n"
                      "    <tags><tag>alpha</tag><tag>beta</tag><tag>gamma</tag></tags>\n"
                      "    <note>Lorem ipsum dolor sit amet, consectetur adipiscing elit, "
                      "sed do eiusmod tempor incididunt ut labore.</note>\n"
                      "  </record>\n",
                      i, i % 3 ? "book" : "disc", i % 997, i % 100, i);
  }
  printf("</catalog>\n");
  return 0;
}

// Writes a well-formed XML document of about the requested size to stdout:
// a catalogue of records with attributes, nested elements, text and entities.
//   markprobe_gen MEGABYTES
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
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

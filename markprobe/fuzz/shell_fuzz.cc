// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer entry: the --shell command loop over a small document. The input
// is a flag byte (bit 0 HTML, bit 1 entity substitution, bit 2 DTD loading
// with default attributes, bit 3 recovery), the document, a NUL byte and the
// command script. Commands that name a file are pointed at files of a
// scratch directory, so a script never writes or reads outside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "markprobe/shell.h"

namespace {

constexpr const char *kOther = "<other><leaf>one</leaf><leaf>two</leaf></other>\n";
constexpr size_t kMaxLine = 400; // below the shell's line size: no line is cut in pieces

void quiet(void *, const char *, ...) {}
void quietStructured(void *, xmlErrorPtr) {}

void writeFile(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

struct Scratch {
  std::string dir;
  FILE *sink;
  Scratch() {
    char tmpl[] = "/tmp/markprobe-shell-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      abort();
    dir = tmpl;
    writeFile(dir + "/any.rng",
              "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"><start><ref name=\"e\"/>"
              "</start><define name=\"e\"><element><anyName/><zeroOrMore><choice><attribute>"
              "<anyName/></attribute><text/><ref name=\"e\"/></choice></zeroOrMore></element>"
              "</define></grammar>");
    writeFile(dir + "/r.dtd", "<!ELEMENT r ANY>\n");
    sink = fopen("/dev/null", "w");
    // The prompt goes to standard output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlSetStructuredErrorFunc(nullptr, quietStructured);
  }
};

// The file a command that names one gets instead, or null for the others.
const char *fileFor(const std::string &word) {
  if (word == "write" || word == "save")
    return "out.xml";
  if (word == "load")
    return "other.xml";
  if (word == "relaxng")
    return "any.rng";
  if (word == "validate")
    return "r.dtd";
  return nullptr;
}

// The script with each line cut where the shell would stop reading it and
// file names replaced by the scratch files.
std::string confine(const Scratch &s, const char *data, size_t size) {
  std::string script;
  size_t pos = 0;
  while (pos < size) {
    const char *end = static_cast<const char *>(memchr(data + pos, '\n', size - pos));
    size_t len = end != nullptr ? end - (data + pos) : size - pos;
    std::string line(data + pos, len);
    pos += len + 1;
    line = line.substr(0, std::min(line.find('\0'), kMaxLine));
    size_t start = line.find_first_not_of(" \t");
    std::string word;
    if (start != std::string::npos)
      word = line.substr(start, line.find_first_of(" \t\r", start) - start);
    if (const char *file = fileFor(word))
      line = word + " " + s.dir + "/" + file;
    script += line + "\n";
  }
  return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Scratch scratch;
  if (size < 1)
    return 0;
  int flags = data[0];
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t rest = size - 1;
  const char *nul = static_cast<const char *>(memchr(text, '\0', rest));
  size_t docSize = nul != nullptr ? nul - text : rest;
  std::string script =
      nul != nullptr ? confine(scratch, nul + 1, rest - docSize - 1) : std::string("ls\n");
  if (script.empty())
    script = "\n";
  // A script may have saved over the document it loads.
  writeFile(scratch.dir + "/other.xml", kOther);

  std::string path = scratch.dir + "/doc.xml";
  writeFile(path, std::string(text, docSize));
  xmlDocPtr doc;
  if (flags & 1) {
    doc = htmlReadMemory(text, static_cast<int>(docSize), path.c_str(), nullptr,
                         HTML_PARSE_NONET | HTML_PARSE_RECOVER);
  } else {
    int options = XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
    if (flags & 2)
      options |= XML_PARSE_NOENT;
    if (flags & 4)
      options |= XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    if (flags & 8)
      options |= XML_PARSE_RECOVER;
    doc = xmlReadMemory(text, static_cast<int>(docSize), path.c_str(), nullptr, options);
  }
  if (doc == nullptr)
    return 0;
  xmlXPathOrderDocElems(doc);
  FILE *input = fmemopen(script.data(), script.size(), "r");
  if (input != nullptr) {
    markprobeShellFrom(doc, path.c_str(), input, scratch.sink);
    fclose(input);
  }
  xmlFreeDoc(doc);
  return 0;
}

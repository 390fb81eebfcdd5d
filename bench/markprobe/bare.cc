// SPDX-License-Identifier: LGPL-2.1-or-later
// The minimal programs markprobe's modes are compared with, using the same
// parser options markprobe passes by default (compact text, big line numbers).
//   markprobe_bare read FILE     xmlReadFile, then free the tree (--noout)
//   markprobe_bare reader FILE   xmlTextReaderRead until the end (--stream)
//   markprobe_bare sax FILE      parse with an empty SAX2 handler (--sax --noout)
//   markprobe_bare c14n FILE     xmlReadFile with XML_PARSE_HUGE and the options of --c14n,
//                                canonical XML 1.0 to standard output (--huge --c14n)
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s read|reader|sax|c14n FILE\n", argv[0]);
    return 2;
  }
  const int options = XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
  const char *mode = argv[1];
  const char *file = argv[2];
  int status = 0;
  if (strcmp(mode, "read") == 0) {
    xmlDocPtr doc = xmlReadFile(file, nullptr, options);
    status = doc == nullptr;
    xmlFreeDoc(doc);
  } else if (strcmp(mode, "reader") == 0) {
    xmlTextReaderPtr reader = xmlReaderForFile(file, nullptr, options);
    if (reader == nullptr)
      return 1;
    int ret;
    while ((ret = xmlTextReaderRead(reader)) == 1) {
    }
    status = ret != 0;
    xmlFreeTextReader(reader);
  } else if (strcmp(mode, "sax") == 0) {
    xmlSAXHandler empty;
    memset(&empty, 0, sizeof(empty));
    empty.initialized = XML_SAX2_MAGIC;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    *ctxt->sax = empty;
    ctxt->userData = nullptr;
    xmlDocPtr doc = xmlCtxtReadFile(ctxt, file, nullptr, options);
    status = !ctxt->wellFormed;
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
  } else if (strcmp(mode, "c14n") == 0) {
    const int c14nOptions =
        options | XML_PARSE_HUGE | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    xmlDocPtr doc = xmlReadFile(file, nullptr, c14nOptions);
    xmlChar *text = nullptr;
    int size =
        doc != nullptr ? xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &text) : -1;
    status = size < 0 || write(1, text, size) != size;
    xmlFree(text);
    xmlFreeDoc(doc);
  } else {
    return 2;
  }
  xmlCleanupParser();
  return status;
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// markprobe: the parsed options, the run state, and the entry points shared by
// the driver, the pipeline, the stream reader, the SAX tracing and the shell.
#pragma once

#include <cstdint>
#include <cstdio>

#include <libxml/parser.h>
#include <libxml/pattern.h>
#include <libxml/relaxng.h>
#include <libxml/schematron.h>
#include <libxml/xmlschemas.h>

#include "markprobe/compat.h"

enum markprobeReturnCode {
  MARKPROBE_RETURN_OK = 0,
  MARKPROBE_ERR_UNCLASS = 1,
  MARKPROBE_ERR_DTD = 2,
  MARKPROBE_ERR_VALID = 3,
  MARKPROBE_ERR_RDFILE = 4,
  MARKPROBE_ERR_SCHEMACOMP = 5,
  MARKPROBE_ERR_OUT = 6,
  MARKPROBE_ERR_SCHEMAPAT = 7,
  MARKPROBE_ERR_MEM = 9,
  MARKPROBE_ERR_XPATH = 10,
  MARKPROBE_ERR_XPATH_EMPTY = 11,
};

typedef int64_t xmlSeconds;

struct xmlTime {
  xmlSeconds sec;
  int usec;
};

constexpr int MAX_PATHS = 64;

// What the command line asked for (markprobeParseOptions). Values point into
// the argument vector; the run may still adjust a few (repeat in shell mode,
// schema names dropped after a failure in stream mode, implied parser bits).
struct markprobeOptions {
  int version = 0;
  int maxmem = 0;
  int nowrap = 0;
  int sax = 0;
  int shell = 0;
  int debugent = 0;
  int debug = 0;
  int copy = 0;
  int noout = 0;
  const char *output = nullptr;
  int format = 0;
  const char *encoding = nullptr;
  int compress = 0;
  int postvalid = 0;
  const char *dtdvalid = nullptr;
  const char *dtdvalidfpi = nullptr;
  int insert = 0;
  const char *relaxng = nullptr;
  const char *schema = nullptr;
  const char *schematron = nullptr;
  int repeat = 1;
  int html = 0;
  int xmlout = 0;
  int htmlout = 0;
  int push = 0;
  int testIO = 0;
  int xinclude = 0;
  int quiet = 0;
  int timing = 0;
  int generate = 0;
  int dropdtd = 0;
  int canonical = 0;
  int canonical_11 = 0;
  int exc_canonical = 0;
  int stream = 0;
  int walker = 0;
  const char *pattern = nullptr;
  const char *xpathquery = nullptr;
  int catalogs = 0;
  int nocatalogs = 0;
  int options = XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
  unsigned int maxAmpl = 0;
  char *paths[MAX_PATHS + 1] = {}; // owned (malloc), released at the end of the run
  int nbpaths = 0;
  int load_trace = 0;
};

// One instance per run (markprobeMain), passed to every unit of the tool; the
// SAX handlers and the resource loader get it as their user data.
struct markprobeState {
  FILE *errStream = nullptr;
  xmlParserCtxtPtr ctxt = nullptr; // context of the file being processed
  xmlResourceLoader defaultResourceLoader = nullptr;
  markprobeOptions opt;

  int callbacks = 0; // SAX callbacks of the current document
  xmlRelaxNGPtr relaxngschemas = nullptr;
  xmlSchemaPtr wxschemas = nullptr;
  xmlSchematronPtr wxschematron = nullptr;
  markprobeReturnCode progresult = MARKPROBE_RETURN_OK;
  xmlPatternPtr patternc = nullptr;
  xmlStreamCtxtPtr patstream = nullptr;
  char *htmlBuf = nullptr; // the HTML error formatter's buffer (--htmlout)
  int htmlBufLen = 0;
  xmlTime begin{}, end{};
};

// The whole run; returns its markprobeReturnCode.
int markprobeMain(int argc, char **argv, FILE *errStream, xmlResourceLoader loader);

// Timing messages: "<label> took N ms".
void startTimer(markprobeState *state);
void endTimer(markprobeState *state, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Per-step timings are taken only when each file is processed once.
inline bool stepTiming(const markprobeState *state) {
  return state->opt.timing && state->opt.repeat == 1;
}

// The resource loader installed on everything that fetches resources.
int markprobeResourceLoader(void *ctxt, const char *URL, const char *ID, xmlResourceType type,
                            xmlParserInputFlags flags, xmlParserInputPtr *out);

// Structured error handler of --htmlout (its data is the parser context,
// whose _private is the state), and its message buffer (false: no memory).
void xmlHTMLError(void *ctx, compatErrorPtr error);
bool markprobeHtmlBufAlloc(markprobeState *state);

// A printable form of a possibly null string.
inline const char *nameOrNull(const char *s) {
  return s != nullptr ? s : "(null)";
}

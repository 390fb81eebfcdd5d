// markprobe: the run state and the entry points shared by the driver, the
// pipeline, the SAX tracing handlers and the shell.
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

// One instance per run, zero-filled at start (markprobeInit).
struct markprobeState {
    FILE *errStream;
    xmlParserCtxtPtr ctxt;
    xmlResourceLoader defaultResourceLoader;

    int version;
    int maxmem;
    int nowrap;
    int sax;
    int callbacks;
    int shell;
    int debugent;
    int debug;
    int copy;
    int noout;
    const char *output;
    int format;
    const char *encoding;
    int compress;
    int postvalid;
    const char *dtdvalid;
    const char *dtdvalidfpi;
    int insert;
    const char *relaxng;
    xmlRelaxNGPtr relaxngschemas;
    const char *schema;
    xmlSchemaPtr wxschemas;
    const char *schematron;
    xmlSchematronPtr wxschematron;
    int repeat;
    int html;
    int xmlout;
    int htmlout;
    int push;
    int testIO;
    int xinclude;
    markprobeReturnCode progresult;
    int quiet;
    int timing;
    int generate;
    int dropdtd;
    int canonical;
    int canonical_11;
    int exc_canonical;
    int stream;
    int walker;
    const char *pattern;
    xmlPatternPtr patternc;
    xmlStreamCtxtPtr patstream;
    const char *xpathquery;
    int catalogs;
    int nocatalogs;
    int options;
    unsigned int maxAmpl;
    char *paths[MAX_PATHS + 1];  // owned (malloc), released at the end of the run
    int nbpaths;
    int load_trace;
    char *htmlBuf;
    int htmlBufLen;
    xmlTime begin, end;
};

// The whole run; returns its markprobeReturnCode.
int markprobeMain(int argc, char **argv, FILE *errStream, xmlResourceLoader loader);

void startTimer(markprobeState *state);
void endTimer(markprobeState *state, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Per-file entry points of the file loop.
void parseAndPrintFile(markprobeState *state, const char *filename);
void streamFile(markprobeState *state, const char *filename);
void testSAX(markprobeState *state, const char *filename);

// Reading one document with the parser context in state->ctxt.
xmlDocPtr parseXml(markprobeState *state, const char *filename);
xmlDocPtr parseHtml(markprobeState *state, const char *filename);

// Structured error handler of --htmlout.
void xmlHTMLError(void *ctx, compatErrorPtr error);

// The resource loader installed on everything that fetches resources.
int markprobeResourceLoader(void *ctxt, const char *URL, const char *ID, xmlResourceType type,
                            xmlParserInputFlags flags, xmlParserInputPtr *out);

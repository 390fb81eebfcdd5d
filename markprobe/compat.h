/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The one place that knows which libxml2 release we build against. The tool
// is written to the 2.14 interface; on older releases (2.9.x) the calls that
// do not exist there are provided here with the nearest equivalent.
#pragma once

#include <cstdio>

#include <libxml/parser.h>
#include <libxml/pattern.h>
#include <libxml/xinclude.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>

#if LIBXML_VERSION < 21400
// 2.14's resource loader interface, declared here so that the run state and
// the loader keep their shape on older releases.
typedef enum {
  XML_RESOURCE_UNKNOWN = 0,
  XML_RESOURCE_MAIN_DOCUMENT,
  XML_RESOURCE_DTD,
  XML_RESOURCE_GENERAL_ENTITY,
  XML_RESOURCE_PARAMETER_ENTITY,
  XML_RESOURCE_XINCLUDE,
  XML_RESOURCE_XINCLUDE_TEXT
} xmlResourceType;
typedef int xmlParserInputFlags;
typedef int (*xmlResourceLoader)(void *ctxt, const char *url, const char *publicId,
                                 xmlResourceType type, xmlParserInputFlags flags,
                                 xmlParserInputPtr *out);
#define MARKPROBE_PROCESS_LOADER 1
#endif

// Transparent decompression of file input is a parser option from 2.14 on;
// older releases always decompress, so the bit means nothing there.
#ifdef XML_PARSE_UNZIP
constexpr int kParseUnzip = XML_PARSE_UNZIP;
#else
constexpr int kParseUnzip = 0;
#endif

// Feature identifier of RelaxNG support; before 2.14 it came with the
// schemas support and had no identifier of its own.
#if LIBXML_VERSION >= 21400
constexpr xmlFeature kFeatureRelaxng = XML_WITH_RELAXNG;
#else
constexpr xmlFeature kFeatureRelaxng = XML_WITH_SCHEMAS;
#endif

// Answer of a loader for a resource that does not exist.
constexpr int kIoEnoent = XML_IO_ENOENT;

// Loader flag: refuse network resources.
constexpr int kInputNonet = 1 << 30;

// Loads url the way libxml2 would without our loader (catalogs included);
// with kInputNonet in flags a network URL is refused. 0 on success, else an
// xmlParserErrors code: kIoEnoent, reported by nobody yet, when the file does
// not exist.
int compatNewInputFromUrl(const char *url, const char *publicId, int flags, xmlParserInputPtr *out);

// Installs `loader` with `data` as its first argument for every resource the
// library fetches while `active` is set; on 2.9.x this is one process-wide
// external entity loader.
void compatInstallLoader(xmlResourceLoader loader, void *data);
// Path search and tracing are suspended while a caller that gets no loader of
// ours runs (Schematron compilation, the shell); nonet stays enforced.
void compatLoaderSuspend(bool suspended);
// Whether the state's --nonet applies to everything the process loads.
void compatLoaderNonet(bool nonet);

void compatCtxtSetMaxAmplification(xmlParserCtxtPtr ctxt, unsigned maxAmpl);
void compatReaderSetMaxAmplification(xmlTextReaderPtr reader, unsigned maxAmpl);

// The error record handed to structured error handlers (const from 2.12 on).
#if LIBXML_VERSION >= 21200
typedef const xmlError *compatErrorPtr;
#else
typedef xmlError *compatErrorPtr;
#endif

// Structured error handler of one parser context; `data` is handed to it.
void compatCtxtSetErrorHandler(xmlParserCtxtPtr ctxt, void (*handler)(void *, compatErrorPtr),
                               void *data);

// Bracket the read calls on a context given a structured error handler:
// before 2.14 a handler record marked SAX1 never consults its serror slot,
// so during the read the handler is the process-wide structured one instead.
void compatReadBegin(xmlParserCtxtPtr ctxt);
void compatReadEnd();

// Compiles a pattern; returns 0 or a negative value for out-of-memory, with
// *out null when the pattern does not compile.
int compatPatternCompile(const xmlChar *pattern, xmlDictPtr dict, int flags,
                         const xmlChar **namespaces, xmlPatternPtr *out);

// Option bits for a read call on a context already set up with `options`:
// before 2.14 a read call with the SAX1 bit puts the tree builder's SAX1
// element handlers back over whatever handler the context was given (the
// tracing handler, or the error handler of --htmlout); the context already
// knows it is SAX1.
int compatReadOptions(int options);

// libxml2's indentation string of formatted output.
void compatSetTreeIndentString(const char *indent);

// Size of a block handed out by the memory hooks. Releases without
// xmlMemSize get it from a record the hooks keep (compatMemRecord/Forget).
size_t compatMemSize(void *mem);
void compatMemRecord(void *mem, size_t size);
void compatMemForget(void *mem);

// Push contexts decide SAX1 or SAX2 delivery when they are created; after the
// handler or the SAX1 option changes, make that decision again.
void compatRedetectSax2(xmlParserCtxtPtr ctxt);

// xmlSaveFile / htmlSaveFile. Before 2.10 a compressed save to "-" opened
// standard output for reading and wrote nothing; that case is written here.
int compatSaveFile(const char *filename, xmlDocPtr doc, bool html);

// Adds the catalogs of a $SGML_CATALOG_FILES value to those libxml2 activates
// by itself (before 2.10 loading them first would keep the default catalog
// from ever being read).
void compatLoadCatalogs(const char *paths);

// Whether a URL names a network resource (refused with --nonet).
bool compatIsNetworkUrl(const char *url);

// XInclude processing of a document node: negative when the processor
// failed or reported an error (before 2.11 a recursion is reported but
// not returned). Before 2.11 the processor also drops the text node and
// the input of a parse="text" inclusion that holds an invalid character;
// those are released here.
int compatXIncludeProcessNode(xmlXIncludeCtxtPtr xinc, xmlNodePtr node);
// The same around the reads of a stream reader that processes XInclude;
// compatXIncludeEnd tells whether an XInclude error was reported.
void compatXIncludeBegin();
bool compatXIncludeEnd();

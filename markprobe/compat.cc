// SPDX-License-Identifier: LGPL-2.1-or-later
// libxml2 release differences (see compat.h).
#include "markprobe/compat.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include <unistd.h>
#include <zlib.h>

#include <libxml/HTMLtree.h>
#include <libxml/catalog.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

namespace {

xmlResourceLoader gLoader;
void *gLoaderData;
bool gSuspended;
bool gNonet;
xmlExternalEntityLoader gPrevious;
// Parser context of the load in progress (the 2.9 loader receives it, the
// 2.14-shaped loader interface does not).
xmlParserCtxtPtr gCurrentCtxt;

bool ctxtNonet(xmlParserCtxtPtr ctxt) {
  return gNonet || (ctxt != nullptr && (ctxt->options & XML_PARSE_NONET) != 0);
}

// What libxml2 itself does for a URL: its own loader, or the one that refuses
// the network.
xmlParserInputPtr libraryLoad(const char *url, const char *id, xmlParserCtxtPtr ctxt, bool nonet) {
  if (nonet)
    return xmlNoNetExternalEntityLoader(url, id, ctxt);
  return gPrevious(url, id, ctxt);
}

bool catalogResolves(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
  xmlCatalogAllow allow = xmlCatalogGetDefaults();
  const auto *xid = reinterpret_cast<const xmlChar *>(id);
  const auto *xurl = reinterpret_cast<const xmlChar *>(url);
  xmlChar *found = nullptr;
  if ((allow & XML_CATA_ALLOW_DOCUMENT) && ctxt != nullptr && ctxt->catalogs != nullptr) {
    found = xmlCatalogLocalResolve(ctxt->catalogs, xid, xurl);
    if (found == nullptr)
      found = xmlCatalogLocalResolveURI(ctxt->catalogs, xurl);
  }
  if (found == nullptr && (allow & XML_CATA_ALLOW_GLOBAL)) {
    found = xmlCatalogResolve(xid, xurl);
    if (found == nullptr)
      found = xmlCatalogResolveURI(xurl);
  }
  if (found == nullptr)
    return false;
  xmlFree(found);
  return true;
}

// A local file URL or path that does not exist and that no catalog maps.
bool localMissing(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
  if (compatIsNetworkUrl(url))
    return false;
  const char *path = url;
  bool escaped = false;
  if (strncasecmp(url, "file://localhost/", 17) == 0) {
    path = url + 16;
    escaped = true;
  } else if (strncasecmp(url, "file:///", 8) == 0) {
    path = url + 7;
    escaped = true;
  } else if (strncasecmp(url, "file:/", 6) == 0) {
    path = url + 5;
    escaped = true;
  } else if (strstr(url, "://") != nullptr) {
    return false; // a scheme libxml2 may know better
  }
  char *unescaped = escaped ? xmlURIUnescapeString(path, 0, nullptr) : nullptr;
  struct stat st;
  bool missing = stat(unescaped != nullptr ? unescaped : path, &st) != 0 &&
                 (errno == ENOENT || errno == ENOTDIR);
  xmlFree(unescaped);
  return missing && !catalogResolves(url, id, ctxt);
}

// What XInclude processing loads and creates, while it runs (see
// compatXIncludeProcessNode).
struct XIncludeInput {
  xmlParserInputPtr input;
  void *buf;
  bool bufFreed;
};
struct XIncludeTracking {
  std::vector<XIncludeInput> inputs;
  std::unordered_set<xmlNodePtr> texts;
  xmlFreeFunc free;
  FILE *messages; // where libxml2's messages went before
  bool error;
};
XIncludeTracking *gXInclude;
// libxml2's own message printer (it writes to its context, a FILE, or stderr).
xmlGenericErrorFunc gDefaultMessage;

xmlParserInputPtr processLoad(const char *URL, const char *ID, xmlParserCtxtPtr ctxt);

void trackInput(xmlParserInputPtr input) {
  if (gXInclude != nullptr && input != nullptr)
    gXInclude->inputs.push_back({input, input->buf, false});
}

xmlParserInputPtr processLoader(const char *URL, const char *ID, xmlParserCtxtPtr ctxt) {
  xmlParserInputPtr input = processLoad(URL, ID, ctxt);
  trackInput(input);
  return input;
}

xmlParserInputPtr processLoad(const char *URL, const char *ID, xmlParserCtxtPtr ctxt) {
  bool nonet = ctxtNonet(ctxt);
  if (gLoader == nullptr || gSuspended)
    return libraryLoad(URL, ID, ctxt, nonet);
  xmlParserCtxtPtr saved = gCurrentCtxt;
  gCurrentCtxt = ctxt;
  xmlParserInputPtr input = nullptr;
  int rc = gLoader(gLoaderData, URL, ID, XML_RESOURCE_UNKNOWN, nonet ? kInputNonet : 0, &input);
  gCurrentCtxt = saved;
  if (rc == 0 && input != nullptr)
    return input;
  // A missing file has not been reported yet: libxml2 says what it could
  // not load, in its own words.
  if (rc == kIoEnoent && input == nullptr)
    return libraryLoad(URL, ID, ctxt, nonet);
  return input;
}

[[maybe_unused]] std::unordered_map<void *, size_t> &blockSizes() {
  static auto *sizes = new std::unordered_map<void *, size_t>(); // lives to exit
  return *sizes;
}

} // namespace

bool compatIsNetworkUrl(const char *url) {
  return url != nullptr &&
         (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0 ||
          strncasecmp(url, "ftp://", 6) == 0);
}

int compatNewInputFromUrl(const char *url, const char *publicId, int flags,
                          xmlParserInputPtr *out) {
  *out = nullptr;
  xmlParserCtxtPtr ctxt = gCurrentCtxt;
  if (url != nullptr && localMissing(url, publicId, ctxt))
    return kIoEnoent;
  *out = libraryLoad(url, publicId, ctxt, (flags & kInputNonet) != 0);
  return *out != nullptr ? 0 : XML_IO_LOAD_ERROR;
}

void compatInstallLoader(xmlResourceLoader loader, void *data) {
  if (gDefaultMessage == nullptr)
    gDefaultMessage = xmlGenericError;
  if (gPrevious == nullptr)
    gPrevious = xmlGetExternalEntityLoader();
  gLoader = loader;
  gLoaderData = data;
  xmlSetExternalEntityLoader(processLoader);
}

void compatLoaderSuspend(bool suspended) {
  gSuspended = suspended;
}
void compatLoaderNonet(bool nonet) {
  gNonet = nonet;
}

// 2.9 has no amplification limit setting; the value is checked and kept only.
void compatCtxtSetMaxAmplification(xmlParserCtxtPtr, unsigned) {}
void compatReaderSetMaxAmplification(xmlTextReaderPtr, unsigned) {}

namespace {
void (*gErrorHandler)(void *, compatErrorPtr);
void *gErrorData;

void errorTrampoline(void *, xmlErrorPtr error) {
  if (gErrorHandler != nullptr)
    gErrorHandler(gErrorData, error);
}
} // namespace

void compatCtxtSetErrorHandler(xmlParserCtxtPtr ctxt, void (*handler)(void *, compatErrorPtr),
                               void *data) {
  // Structured errors of a parser context reach the handler record's serror;
  // one context is in use at a time, so one slot for the target suffices.
  gErrorHandler = handler;
  gErrorData = data;
  if (ctxt->sax == nullptr)
    return;
  ctxt->sax->serror = handler != nullptr ? errorTrampoline : nullptr;
  // serror is only consulted in a handler marked SAX2. The HTML parser's
  // handler is not, and it delivers its events the same either way; an
  // XML SAX1 handler would lose its element events, so it keeps its mark
  // and its reads are bracketed by compatReadBegin/End instead.
  if (handler != nullptr && ctxt->html)
    ctxt->sax->initialized = XML_SAX2_MAGIC;
}

namespace {
bool gReadHooked;
xmlStructuredErrorFunc gSavedStructured;
void *gSavedStructuredCtx;
} // namespace

void compatReadBegin(xmlParserCtxtPtr ctxt) {
#if LIBXML_VERSION < 21400
  if (gErrorHandler == nullptr || gReadHooked || ctxt == nullptr || ctxt->sax == nullptr ||
      ctxt->sax->initialized == XML_SAX2_MAGIC)
    return;
  gSavedStructured = xmlStructuredError;
  gSavedStructuredCtx = xmlStructuredErrorContext;
  xmlSetStructuredErrorFunc(nullptr, errorTrampoline);
  gReadHooked = true;
#else
  (void)ctxt;
#endif
}

void compatReadEnd() {
  if (!gReadHooked)
    return;
  xmlSetStructuredErrorFunc(gSavedStructuredCtx, gSavedStructured);
  gReadHooked = false;
}

int compatPatternCompile(const xmlChar *pattern, xmlDictPtr dict, int flags,
                         const xmlChar **namespaces, xmlPatternPtr *out) {
  *out = xmlPatterncompile(pattern, dict, flags, namespaces);
  return 0;
}

int compatReadOptions(int options) {
#if LIBXML_VERSION < 21400
  return options & ~XML_PARSE_SAX1;
#else
  return options;
#endif
}

void compatSetTreeIndentString(const char *indent) {
  xmlTreeIndentString = indent;
}

#if LIBXML_VERSION >= 21400
size_t compatMemSize(void *mem) {
  return xmlMemSize(mem);
}
void compatMemRecord(void *, size_t) {}
void compatMemForget(void *) {}
#else
size_t compatMemSize(void *mem) {
  auto it = blockSizes().find(mem);
  return it == blockSizes().end() ? 0 : it->second;
}

void compatMemRecord(void *mem, size_t size) {
  if (mem != nullptr)
    blockSizes()[mem] = size;
}

void compatMemForget(void *mem) {
  blockSizes().erase(mem);
}
#endif

void compatRedetectSax2(xmlParserCtxtPtr ctxt) {
  xmlSAXHandlerPtr sax = ctxt->sax;
  if (sax == nullptr)
    return;
  ctxt->sax2 = sax->initialized == XML_SAX2_MAGIC &&
               (sax->startElementNs != nullptr || sax->endElementNs != nullptr ||
                (sax->startElement == nullptr && sax->endElement == nullptr));
}

namespace {
int gzWrite(void *context, const char *buffer, int len) {
  if (len <= 0)
    return 0;
  return gzwrite(static_cast<gzFile>(context), buffer, static_cast<unsigned>(len)) == len ? len
                                                                                          : -1;
}

int gzClose(void *context) {
  return gzclose(static_cast<gzFile>(context)) == Z_OK ? 0 : -1;
}
} // namespace

int compatSaveFile(const char *filename, xmlDocPtr doc, bool html) {
#if LIBXML_VERSION < 21000
  if (strcmp(filename, "-") == 0 && doc->compression > 0) {
    fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    if (fd < 0)
      return -1;
    char mode[] = "wb9";
    mode[2] = static_cast<char>('0' + (doc->compression > 9 ? 9 : doc->compression));
    gzFile gz = gzdopen(fd, mode);
    if (gz == nullptr) {
      close(fd);
      return -1;
    }
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(gzWrite, gzClose, gz, nullptr);
    if (buf == nullptr) {
      gzclose(gz);
      return -1;
    }
    if (html) {
      htmlDocContentDumpOutput(buf, doc, nullptr);
      return xmlOutputBufferClose(buf);
    }
    return xmlSaveFileTo(buf, doc, nullptr);
  }
#endif
  return html ? htmlSaveFile(filename, doc) : xmlSaveFile(filename, doc);
}

void compatLoadCatalogs(const char *paths) {
  xmlInitializeCatalog();
  xmlLoadCatalogs(paths);
}

namespace {

void xincludeFree(void *mem) {
  for (auto it = gXInclude->inputs.begin(); it != gXInclude->inputs.end(); ++it) {
    if (it->input == mem) {
      gXInclude->inputs.erase(it);
      break;
    }
    if (it->buf == mem)
      it->bufFreed = true;
  }
  gXInclude->free(mem);
}

void xincludeNewNode(xmlNodePtr node) {
  if (node->type == XML_TEXT_NODE && node->doc == nullptr)
    gXInclude->texts.insert(node);
}

void xincludeFreeNode(xmlNodePtr node) {
  gXInclude->texts.erase(node);
}

// The messages pass through unchanged; an XInclude error among them is noted.
ssize_t xincludeMessage(void *, const char *buf, size_t size) {
  const xmlError *last = xmlGetLastError();
  if (last != nullptr && last->domain == XML_FROM_XINCLUDE && last->level >= XML_ERR_ERROR)
    gXInclude->error = true;
  return static_cast<ssize_t>(fwrite(buf, 1, size, gXInclude->messages));
}

} // namespace

// XInclude processing reports some errors (a recursion) without failing, and
// 2.9.14 drops the text node and the input of a parse="text" inclusion that
// holds an invalid character. While it runs, the inputs the loader hands out
// and the detached text nodes are tracked, and libxml2's messages pass
// through a stream that notes XInclude errors: libxml2 formats its messages
// itself only for its default printer or fprintf, so fprintf it is.
namespace {
struct XIncludeWatch {
  XIncludeTracking tracking;
  xmlMallocFunc mallocFunc;
  xmlReallocFunc reallocFunc;
  xmlStrdupFunc strdupFunc;
  xmlRegisterNodeFunc oldNew;
  xmlDeregisterNodeFunc oldFree;
  xmlGenericErrorFunc oldMessage;
  void *oldMessageCtx;
  FILE *watch;
};
XIncludeWatch gWatch;
} // namespace

void compatXIncludeBegin() {
  XIncludeWatch &w = gWatch;
  w = XIncludeWatch{};
  gXInclude = &w.tracking;
  xmlResetLastError();
  xmlMemGet(&w.tracking.free, &w.mallocFunc, &w.reallocFunc, &w.strdupFunc);
  xmlMemSetup(xincludeFree, w.mallocFunc, w.reallocFunc, w.strdupFunc);
  w.oldNew = xmlRegisterNodeDefault(xincludeNewNode);
  w.oldFree = xmlDeregisterNodeDefault(xincludeFreeNode);
  w.oldMessage = xmlGenericError;
  w.oldMessageCtx = xmlGenericErrorContext;
  if (w.oldMessage == gDefaultMessage) {
    w.tracking.messages =
        w.oldMessageCtx != nullptr ? static_cast<FILE *>(w.oldMessageCtx) : stderr;
    cookie_io_functions_t io{nullptr, xincludeMessage, nullptr, nullptr};
    w.watch = fopencookie(nullptr, "w", io);
    if (w.watch != nullptr) {
      setvbuf(w.watch, nullptr, _IONBF, 0);
      xmlSetGenericErrorFunc(
          w.watch, reinterpret_cast<xmlGenericErrorFunc>(reinterpret_cast<void (*)()>(fprintf)));
    }
  }
}

bool compatXIncludeEnd() {
  XIncludeWatch &w = gWatch;
  if (w.watch != nullptr) {
    xmlSetGenericErrorFunc(w.oldMessageCtx, w.oldMessage);
    fclose(w.watch);
  }
  xmlRegisterNodeDefault(w.oldNew);
  xmlDeregisterNodeDefault(w.oldFree);
  xmlMemSetup(w.tracking.free, w.mallocFunc, w.reallocFunc, w.strdupFunc);
  gXInclude = nullptr;
  for (xmlNodePtr text : w.tracking.texts)
    if (text->parent == nullptr && text->doc == nullptr)
      xmlFreeNode(text);
  for (const XIncludeInput &in : w.tracking.inputs) {
    if (in.bufFreed) {
      in.input->buf = nullptr;
      xmlFreeInputStream(in.input);
    }
  }
  bool error = w.tracking.error;
  w = XIncludeWatch{};
  return error;
}

int compatXIncludeProcessNode(xmlXIncludeCtxtPtr xinc, xmlNodePtr node) {
  compatXIncludeBegin();
  int ret = xmlXIncludeProcessNode(xinc, node);
  return compatXIncludeEnd() && ret >= 0 ? -1 : ret;
}

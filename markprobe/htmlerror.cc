// SPDX-License-Identifier: LGPL-2.1-or-later
// The error formatter of --htmlout: each parser message as an HTML paragraph
// on the error stream.
#include <cstdarg>
#include <cstring>

#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include "markprobe/markprobe.h"

namespace {

// Turns parser diagnostics into escaped HTML on the error stream. For the length of one call,
// xmlHTMLError redirects libxml2's generic error output into a fixed buffer in the shared state,
// then has that text escaped and sent between tags it writes directly. The buffer must be
// allocated before the first message, the state must sit in the context's private pointer, and the
// previous error function is put back at the end.
constexpr int kHtmlBufSize = 50000;

void xmlHTMLBufCat(void *data, const char *msg, ...) {
  auto *state = static_cast<markprobeState *>(data);
  va_list ap;
  va_start(ap, msg);
  int n = vsnprintf(state->htmlBuf + state->htmlBufLen, kHtmlBufSize - state->htmlBufLen, msg, ap);
  va_end(ap);
  if (n > 0) {
    // vsnprintf returns the length the whole text needed, so a long message could push the count
    // beyond the buffer; a 60000-byte text into an empty buffer is counted as 49999.
    state->htmlBufLen += n;
    if (state->htmlBufLen > kHtmlBufSize - 1)
      state->htmlBufLen = kHtmlBufSize - 1;
  }
}

void xmlHTMLEncodeSend(markprobeState *state) {
  // A multi-byte character cut at the end must not run past the buffer.
  memset(state->htmlBuf + kHtmlBufSize - 4, 0, 4);
  if (state->htmlBufLen > 0) {
    xmlChar *escaped =
        xmlEncodeEntitiesReentrant(nullptr, reinterpret_cast<xmlChar *>(state->htmlBuf));
    if (escaped != nullptr) {
      fprintf(state->errStream, "%s", reinterpret_cast<char *>(escaped));
      xmlFree(escaped);
    }
  }
  state->htmlBuf[0] = 0;
  state->htmlBufLen = 0;
}

} // namespace

bool markprobeHtmlBufAlloc(markprobeState *state) {
  state->htmlBuf = static_cast<char *>(xmlMalloc(kHtmlBufSize));
  if (state->htmlBuf == nullptr)
    return false;
  state->htmlBuf[0] = 0;
  state->htmlBufLen = 0;
  return true;
}

void xmlHTMLError(void *ctx, compatErrorPtr error) {
  auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto *state = static_cast<markprobeState *>(ctxt->_private);
  xmlParserInputPtr input = ctxt->input;
  if (input != nullptr && input->filename == nullptr && ctxt->inputNr > 1)
    input = ctxt->inputTab[ctxt->inputNr - 2];

  xmlGenericErrorFunc oldFunc = xmlGenericError;
  void *oldCtx = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(state, xmlHTMLBufCat);

  fprintf(state->errStream, "<p>");
  xmlParserPrintFileInfo(input);
  xmlHTMLEncodeSend(state);
  bool validity = error->domain == XML_FROM_VALID || error->domain == XML_FROM_DTD;
  fprintf(state->errStream, "<b>%s%s</b>: ", validity ? "validity " : "",
          error->level == XML_ERR_WARNING ? "warning" : "error");
  // Passing the message as an argument keeps a percent sign in it from being read as a conversion.
  xmlHTMLBufCat(state, "%s", error->message != nullptr ? error->message : "");
  xmlHTMLEncodeSend(state);
  fprintf(state->errStream, "</p>\n");
  if (input != nullptr) {
    fprintf(state->errStream, "<pre>\n");
    xmlParserPrintFileContext(input);
    xmlHTMLEncodeSend(state);
    fprintf(state->errStream, "</pre>");
  }
  xmlSetGenericErrorFunc(oldCtx, oldFunc);
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// SAX event tracing: one line on standard output per parser event.

#include "markprobe/sax.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

#include "markprobe/markprobe.h"
#include "markprobe/pipeline.h"

namespace {

// Character data is never copied beyond this many bytes.
constexpr int kTextPreview = 30;

// The cast holds only if the parser's user data is a markprobeState, which is why testSAX passes
// state to the schema stream. Every callback in the tables below comes through here once per
// event, so the field ends up as the event count.
void countCallback(void *ctx) {
  static_cast<markprobeState *>(ctx)->callbacks++;
}

// Printable form of a possibly null string (glibc's "%s" convention, made
// explicit so a null never reaches the C library).
const char *str(const xmlChar *s) {
  return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)";
}

// A missing identifier prints as a blank so that the commas keep their places: name doc with only
// the system identifier d.dtd gives SAX.internalSubset(doc, , d.dtd).
void printSubset(const char *what, const xmlChar *name, const xmlChar *ExternalID,
                 const xmlChar *SystemID) {
  fprintf(stdout, "SAX.%s(%s,", what, str(name));
  if (ExternalID == nullptr)
    fprintf(stdout, " ,");
  else
    fprintf(stdout, " %s,", str(ExternalID));
  if (SystemID == nullptr)
    fprintf(stdout, " )\n");
  else
    fprintf(stdout, " %s)\n", str(SystemID));
}

// Character events pass a slice with no terminator, so the text is copied by length before %s can
// print it. The line ends with the full len: a run of 45 bytes shows its first 30, then 45.
void printText(const char *what, const xmlChar *ch, int len) {
  char output[kTextPreview + 1];
  // The lower bound keeps a negative len from reaching memcpy, which would take it as a huge
  // unsigned size. The upper bound leaves the last byte of output for the terminator.
  int n = std::clamp(len, 0, kTextPreview);
  if (ch != nullptr)
    memcpy(output, ch, n);
  else
    n = 0;
  output[n] = '\0';
  fprintf(stdout, "SAX.%s(%s, %d)\n", what, output, len);
}

// This and the two subset queries below answer 0, meaning no, whatever the document declares:
// these handlers build no tree that could hold the real answer.
int isStandaloneDebug(void *ctx) {
  countCallback(ctx);
  fprintf(stdout, "SAX.isStandalone()\n");
  return 0;
}

int hasInternalSubsetDebug(void *ctx) {
  countCallback(ctx);
  fprintf(stdout, "SAX.hasInternalSubset()\n");
  return 0;
}

int hasExternalSubsetDebug(void *ctx) {
  countCallback(ctx);
  fprintf(stdout, "SAX.hasExternalSubset()\n");
  return 0;
}

void internalSubsetDebug(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                         const xmlChar *SystemID) {
  countCallback(ctx);
  printSubset("internalSubset", name, ExternalID, SystemID);
}

void externalSubsetDebug(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                         const xmlChar *SystemID) {
  countCallback(ctx);
  printSubset("externalSubset", name, ExternalID, SystemID);
}

// The null result gives the parser no input to read, so an external entity is traced but its
// content is not loaded through this callback.
xmlParserInputPtr resolveEntityDebug(void *ctx, const xmlChar *publicId, const xmlChar *systemId) {
  countCallback(ctx);
  fprintf(stdout, "SAX.resolveEntity(");
  if (publicId != nullptr)
    fprintf(stdout, "%s", str(publicId));
  else
    fprintf(stdout, " ");
  if (systemId != nullptr)
    fprintf(stdout, ", %s)\n", str(systemId));
  else
    fprintf(stdout, ", )\n");
  return nullptr;
}

// entityDeclDebug stores nothing, so there is no entity to return. On null the parser finds no
// declaration for the name, even if one was traced earlier.
xmlEntityPtr getEntityDebug(void *ctx, const xmlChar *name) {
  countCallback(ctx);
  fprintf(stdout, "SAX.getEntity(%s)\n", str(name));
  return nullptr;
}

xmlEntityPtr getParameterEntityDebug(void *ctx, const xmlChar *name) {
  countCallback(ctx);
  fprintf(stdout, "SAX.getParameterEntity(%s)\n", str(name));
  return nullptr;
}

void entityDeclDebug(void *ctx, const xmlChar *name, int type, const xmlChar *publicId,
                     const xmlChar *systemId, xmlChar *content) {
  countCallback(ctx);
  fprintf(stdout, "SAX.entityDecl(%s, %d, %s, %s, %s)\n", str(name), type, str(publicId),
          str(systemId), str(content));
}

void attributeDeclDebug(void *ctx, const xmlChar *elem, const xmlChar *name, int type, int def,
                        const xmlChar *defaultValue, xmlEnumerationPtr tree) {
  countCallback(ctx);
  if (defaultValue == nullptr)
    fprintf(stdout, "SAX.attributeDecl(%s, %s, %d, %d, NULL, ...)\n", str(elem), str(name), type,
            def);
  else
    fprintf(stdout, "SAX.attributeDecl(%s, %s, %d, %d, %s, ...)\n", str(elem), str(name), type, def,
            str(defaultValue));
  // The handler owns the enumeration of allowed values.
  xmlFreeEnumeration(tree);
}

// Unlike the enumeration in attributeDeclDebug, the content model stays with the parser, which
// frees it after this call unless a handler has linked it into a tree. Freeing it here would free
// it twice.
void elementDeclDebug(void *ctx, const xmlChar *name, int type, xmlElementContentPtr /*content*/) {
  countCallback(ctx);
  fprintf(stdout, "SAX.elementDecl(%s, %d, ...)\n", str(name), type);
}

void notationDeclDebug(void *ctx, const xmlChar *name, const xmlChar *publicId,
                       const xmlChar *systemId) {
  countCallback(ctx);
  fprintf(stdout, "SAX.notationDecl(%s, %s, %s)\n", str(name), str(publicId), str(systemId));
}

void unparsedEntityDeclDebug(void *ctx, const xmlChar *name, const xmlChar *publicId,
                             const xmlChar *systemId, const xmlChar *notationName) {
  countCallback(ctx);
  fprintf(stdout, "SAX.unparsedEntityDecl(%s, %s, %s, %s)\n", str(name), str(publicId),
          str(systemId), str(notationName));
}

void setDocumentLocatorDebug(void *ctx, xmlSAXLocatorPtr /*loc*/) {
  countCallback(ctx);
  fprintf(stdout, "SAX.setDocumentLocator()\n");
}

void startDocumentDebug(void *ctx) {
  countCallback(ctx);
  fprintf(stdout, "SAX.startDocument()\n");
}

void endDocumentDebug(void *ctx) {
  countCallback(ctx);
  fprintf(stdout, "SAX.endDocument()\n");
}

void startElementDebug(void *ctx, const xmlChar *name, const xmlChar **atts) {
  countCallback(ctx);
  fprintf(stdout, "SAX.startElement(%s", str(name));
  if (atts != nullptr) {
    // atts is a flat list of names and values that ends at a null name, hence the step of two: the
    // list a, 1, b, 2, null prints a='1' and b='2' and stops at index 4.
    for (int i = 0; atts[i] != nullptr; i += 2) {
      fprintf(stdout, ", %s='", str(atts[i]));
      if (atts[i + 1] != nullptr)
        fprintf(stdout, "%s'", str(atts[i + 1]));
    }
  }
  fprintf(stdout, ")\n");
}

void endElementDebug(void *ctx, const xmlChar *name) {
  countCallback(ctx);
  fprintf(stdout, "SAX.endElement(%s)\n", str(name));
}

void charactersDebug(void *ctx, const xmlChar *ch, int len) {
  countCallback(ctx);
  printText("characters", ch, len);
}

void referenceDebug(void *ctx, const xmlChar *name) {
  countCallback(ctx);
  fprintf(stdout, "SAX.reference(%s)\n", str(name));
}

void ignorableWhitespaceDebug(void *ctx, const xmlChar *ch, int len) {
  countCallback(ctx);
  printText("ignorableWhitespace", ch, len);
}

void processingInstructionDebug(void *ctx, const xmlChar *target, const xmlChar *data) {
  countCallback(ctx);
  if (data != nullptr)
    fprintf(stdout, "SAX.processingInstruction(%s, %s)\n", str(target), str(data));
  else
    fprintf(stdout, "SAX.processingInstruction(%s, NULL)\n", str(target));
}

void cdataBlockDebug(void *ctx, const xmlChar *value, int len) {
  countCallback(ctx);
  // In push mode the block is a slice of the input: stay within len.
  int n = value != nullptr ? std::clamp(len, 0, 20) : 6;
  // The precision replaces a terminator, so at most 20 bytes of value are read. For a null value
  // it is 6, the length of the text (null) that str supplies. len itself is printed unshortened.
  fprintf(stdout, "SAX.pcdata(%.*s, %d)\n", n, str(value), len);
}

void commentDebug(void *ctx, const xmlChar *value) {
  countCallback(ctx);
  fprintf(stdout, "SAX.comment(%s)\n", str(value));
}

// The parser's messages carry their own line end.
void traceMessage(void *ctx, const char *label, const char *msg, va_list args) {
  countCallback(ctx);
  fputs(label, stdout);
  vfprintf(stdout, msg, args);
}

// A variadic function cannot pass its own ... on to another, so this and the two error callbacks
// turn it into a va_list for traceMessage. va_start and va_end must pair up in one function, so
// the helper calls neither.
void warningDebug(void *ctx, const char *msg, ...) {
  va_list args;
  va_start(args, msg);
  traceMessage(ctx, "SAX.warning: ", msg, args);
  va_end(args);
}

void errorDebug(void *ctx, const char *msg, ...) {
  va_list args;
  va_start(args, msg);
  traceMessage(ctx, "SAX.error: ", msg, args);
  va_end(args);
}

void fatalErrorDebug(void *ctx, const char *msg, ...) {
  va_list args;
  va_start(args, msg);
  traceMessage(ctx, "SAX.fatalError: ", msg, args);
  va_end(args);
}

// The two arrays have no null end mark, so the loops rely on the counts: namespaces holds two
// pointers per declaration, attributes five per attribute.
void startElementNsDebug(void *ctx, const xmlChar *localname, const xmlChar *prefix,
                         const xmlChar *URI, int nb_namespaces, const xmlChar **namespaces,
                         int nb_attributes, int nb_defaulted, const xmlChar **attributes) {
  countCallback(ctx);
  fprintf(stdout, "SAX.startElementNs(%s", str(localname));
  if (prefix == nullptr)
    fprintf(stdout, ", NULL");
  else
    fprintf(stdout, ", %s", str(prefix));
  if (URI == nullptr)
    fprintf(stdout, ", NULL");
  else
    fprintf(stdout, ", '%s'", str(URI));
  fprintf(stdout, ", %d", nb_namespaces);

  if (namespaces != nullptr) {
    for (int i = 0; i < nb_namespaces * 2; i += 2) {
      fprintf(stdout, ", xmlns");
      if (namespaces[i] != nullptr)
        fprintf(stdout, ":%s", str(namespaces[i]));
      fprintf(stdout, "='%s'", str(namespaces[i + 1]));
    }
  }
  fprintf(stdout, ", %d, %d", nb_attributes, nb_defaulted);
  if (attributes != nullptr) {
    // Offsets 0 to 4 are local name, prefix, namespace URI, value start and value end. The URI is
    // not printed.
    for (int i = 0; i < nb_attributes * 5; i += 5) {
      if (attributes[i + 1] != nullptr)
        fprintf(stdout, ", %s:%s='", str(attributes[i + 1]), str(attributes[i]));
      else
        fprintf(stdout, ", %s='", str(attributes[i]));
      // The value is a slice of the parser's buffer, not terminated at
      // its end: print only bytes that belong to it.
      int len = static_cast<int>(attributes[i + 4] - attributes[i + 3]);
      // A value of 10 bytes shows its first 4, the dots and the length 10; a value of 2 bytes
      // shows both, followed by the same dots.
      fprintf(stdout, "%.*s...', %d", std::min(len, 4),
              reinterpret_cast<const char *>(attributes[i + 3]), len);
    }
  }
  fprintf(stdout, ")\n");
}

void endElementNsDebug(void *ctx, const xmlChar *localname, const xmlChar *prefix,
                       const xmlChar *URI) {
  countCallback(ctx);
  fprintf(stdout, "SAX.endElementNs(%s", str(localname));
  if (prefix == nullptr)
    fprintf(stdout, ", NULL");
  else
    fprintf(stdout, ", %s", str(prefix));
  if (URI == nullptr)
    fprintf(stdout, ", NULL)\n");
  else
    fprintf(stdout, ", '%s')\n", str(URI));
}

} // namespace

// Entries are positional and must follow the field order of xmlSAXHandler; swapping two callbacks
// of the same signature would still compile and print wrong labels. XML_SAX2_MAGIC makes the
// parser use the two Ns callbacks, so the SAX1 element slots can be null. With serror null,
// messages go to the printf-style callbacks.
const xmlSAXHandler debugSAX2Handler = {
    internalSubsetDebug,
    isStandaloneDebug,
    hasInternalSubsetDebug,
    hasExternalSubsetDebug,
    resolveEntityDebug,
    getEntityDebug,
    entityDeclDebug,
    notationDeclDebug,
    attributeDeclDebug,
    elementDeclDebug,
    unparsedEntityDeclDebug,
    setDocumentLocatorDebug,
    startDocumentDebug,
    endDocumentDebug,
    nullptr, // startElement
    nullptr, // endElement
    referenceDebug,
    charactersDebug,
    ignorableWhitespaceDebug,
    processingInstructionDebug,
    commentDebug,
    warningDebug,
    errorDebug,
    fatalErrorDebug,
    getParameterEntityDebug,
    cdataBlockDebug,
    externalSubsetDebug,
    XML_SAX2_MAGIC,
    nullptr, // _private
    startElementNsDebug,
    endElementNsDebug,
    nullptr, // serror
};

// Differs from the SAX2 table in the element callbacks and the initialized value. Without the
// magic number the parser calls startElement and endElement, and names arrive unsplit: p:item is
// one string, and xmlns declarations come as ordinary attributes.
const xmlSAXHandler debugSAXHandler = {
    internalSubsetDebug,
    isStandaloneDebug,
    hasInternalSubsetDebug,
    hasExternalSubsetDebug,
    resolveEntityDebug,
    getEntityDebug,
    entityDeclDebug,
    notationDeclDebug,
    attributeDeclDebug,
    elementDeclDebug,
    unparsedEntityDeclDebug,
    setDocumentLocatorDebug,
    startDocumentDebug,
    endDocumentDebug,
    startElementDebug,
    endElementDebug,
    referenceDebug,
    charactersDebug,
    ignorableWhitespaceDebug,
    processingInstructionDebug,
    commentDebug,
    warningDebug,
    errorDebug,
    fatalErrorDebug,
    getParameterEntityDebug,
    cdataBlockDebug,
    externalSubsetDebug,
    1,       // a SAX1 handler
    nullptr, // _private
    nullptr, // startElementNs
    nullptr, // endElementNs
    nullptr, // serror
};

// The magic has to be the 28th entry, the initialized field, after 27 callback slots. Parsing
// still runs with this table, but delivers no events.
const xmlSAXHandler emptySAXHandler = {
    nullptr, nullptr, nullptr, nullptr,        nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,        nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,        nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, XML_SAX2_MAGIC, nullptr, nullptr, nullptr, nullptr,
};

// SAX-mode processing of one file: the events of its parse go to the tracing
// handler installed in the context; a compiled W3C XML Schema validates them.
void testSAX(markprobeState *state, const char *filename) {
  state->callbacks = 0;
  if (state->wxschemas != nullptr) {
    // This buffer is opened by the I/O layer directly, past the entity
    // loader that enforces --nonet elsewhere.
    xmlParserInputBufferPtr buf = nullptr;
    // Standard input is read from descriptor 0. A network name under XML_PARSE_NONET opens nothing
    // and leaves buf null, so it ends in the same error as an unreadable file.
    if (isStdin(filename))
      buf = xmlParserInputBufferCreateFd(0, XML_CHAR_ENCODING_NONE);
    else if (!((state->opt.options & XML_PARSE_NONET) && compatIsNetworkUrl(filename)))
      buf = xmlParserInputBufferCreateFilename(filename, XML_CHAR_ENCODING_NONE);
    if (buf == nullptr) {
      // An input that cannot be read is an error, as in the other modes.
      fprintf(state->errStream, "Can't open %s\n", filename);
      state->progresult = MARKPROBE_ERR_RDFILE;
      return;
    }
    xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(state->wxschemas);
    if (vctxt == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      // The buffer still belongs to this function here. Once xmlSchemaValidateStream has taken it,
      // it is released with the parser's input instead.
      xmlFreeParserInputBuffer(buf);
      return;
    }
    xmlSchemaValidateSetFilename(vctxt, filename);
    // Parses and validates in one pass without building a tree. The handler in the context
    // receives the events too, with state as its user data.
    int ret = xmlSchemaValidateStream(vctxt, buf, XML_CHAR_ENCODING_NONE, state->ctxt->sax, state);
    // Zero means valid, a positive value invalid, and a negative one a failure of the validator
    // itself. With a repeat count other than 1, no verdict is printed and no result code is set
    // from it.
    if (state->opt.repeat == 1) {
      if (ret > 0) {
        fprintf(state->errStream, "%s fails to validate\n", filename);
        state->progresult = MARKPROBE_ERR_VALID;
      } else if (ret < 0) {
        fprintf(state->errStream, "%s validation generated an internal error\n", filename);
        state->progresult = MARKPROBE_ERR_VALID;
      } else if (!state->opt.quiet) {
        fprintf(state->errStream, "%s validates\n", filename);
      }
    }
    xmlSchemaFreeValidCtxt(vctxt);
    return;
  }
  if (state->opt.html) {
    xmlDocPtr doc = parseHtml(state, filename);
    xmlFreeDoc(doc); // the tracing handler builds none; never leak one
    return;
  }
  // parseXml may record a result of its own. The saved value lets the check below add a code only
  // when progresult has not changed.
  markprobeReturnCode before = state->progresult;
  xmlDocPtr doc = parseXml(state, filename);
  xmlFreeDoc(doc);
  // A document that cannot be read or is not well-formed is an error in SAX
  // mode too, unless recovery was asked for. A read call that could not
  // open its input leaves no input on the context.
  xmlParserCtxtPtr ctxt = state->ctxt;
  bool unread = ctxt->inputNr == 0;
  // Under XML_PARSE_RECOVER a malformed input is accepted, while an unread one still fails.
  // Without it, either wellFormed being 0 or a last error at fatal level is enough.
  if (state->progresult == before &&
      (unread || (!(state->opt.options & XML_PARSE_RECOVER) &&
                  (!ctxt->wellFormed || ctxt->lastError.level == XML_ERR_FATAL))))
    state->progresult = ctxt->errNo == XML_ERR_NO_MEMORY ? MARKPROBE_ERR_MEM : MARKPROBE_ERR_RDFILE;
}

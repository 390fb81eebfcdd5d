// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-document pipeline: reading one document, then the steps applied to
// its tree (DTD removal, XInclude, the shell, XPath, copy, insertion report,
// walker, output, validations, entity dump).
#include "markprobe/pipeline.h"

#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/debugXML.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xinclude.h>
#include <libxml/xmlIO.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "markprobe/memory.h"
#include "markprobe/output.h"
#include "markprobe/reader.h"
#include "markprobe/shell.h"

namespace {

// Sizes the array that insertReport keeps on its stack. xmlValidGetValidElements is given the same
// figure and stops collecting there, so a content model that allows more names is reported in
// part.
constexpr int kMaxElementNames = 256;
constexpr int kPushChunk = 4096;

// The read half of the test-I/O callbacks. A count of 0, which fread gives at the end of the file,
// is how libxml2 learns that the input is over.
int myRead(void *stream, char *buffer, int len) {
  return static_cast<int>(fread(buffer, 1, len, static_cast<FILE *>(stream)));
}

// libxml2 calls this when it is done with the input given to xmlCtxtReadIO, which is why parseXml
// does not close that stream itself. Standard input is left open because it belongs to the
// process, not to one document.
int myClose(void *stream) {
  auto *f = static_cast<FILE *>(stream);
  if (f == stdin)
    return 0;
  return fclose(f);
}

// Opens the input of push and test-I/O modes.
FILE *openInput(markprobeState *state, const char *filename) {
  // A failure sets both message and result here, so the callers only have to return null. For HTML
  // this code survives in parseAndPrintFile, which fills in its own only while the result is still
  // OK.
  FILE *f = isStdin(filename) ? stdin : fopen(filename, "rb");
  if (f == nullptr) {
    fprintf(state->errStream, "Can't open %s\n", filename);
    state->progresult = MARKPROBE_ERR_RDFILE;
  }
  return f;
}

// Options of the read calls on the context the file loop prepared.
int readOptions(const markprobeState *state) {
  return compatReadOptions(state->opt.options);
}

// The per-context error handler stays in force for the whole of one read.
struct ReadScope {
  // Ending the read in the destructor covers every return of parseXml, including the early ones
  // for an input that cannot be opened. Copying is barred because a copy would end the same read
  // twice.
  explicit ReadScope(xmlParserCtxtPtr ctxt) { compatReadBegin(ctxt); }
  ~ReadScope() { compatReadEnd(); }
  ReadScope(const ReadScope &) = delete;
  ReadScope &operator=(const ReadScope &) = delete;
};

} // namespace

xmlDocPtr parseHtml(markprobeState *state, const char *filename) {
  xmlParserCtxtPtr ctxt = state->ctxt;
  if (!state->opt.push) {
    if (isStdin(filename))
      return htmlCtxtReadFd(ctxt, 0, "-", nullptr, readOptions(state));
    return htmlCtxtReadFile(ctxt, filename, nullptr, readOptions(state));
  }
  FILE *f = openInput(state, filename);
  if (f == nullptr)
    return nullptr;
  char chars[kPushChunk];
  size_t res;
  // The input goes to the parser in pieces of at most kPushChunk bytes: 10000 bytes from a file
  // arrive as 4096, 4096 and 1808.
  while ((res = fread(chars, 1, sizeof(chars), f)) > 0)
    htmlParseChunk(ctxt, chars, static_cast<int>(res), 0);
  // A call without data and with the terminate flag set tells the parser that nothing more
  // follows. Without it the parser would go on waiting for input and not finish the document.
  htmlParseChunk(ctxt, chars, 0, 1);
  // The tree is taken out of the context and the field cleared, so the caller alone owns it and
  // the context keeps no pointer to a document that the pipeline frees later.
  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (f != stdin)
    fclose(f);
  // Unlike parseXml in push mode, this does not consult wellFormed: a tree built from faulty HTML
  // is returned as it stands.
  return doc;
}

xmlDocPtr parseXml(markprobeState *state, const char *filename) {
  xmlParserCtxtPtr ctxt = state->ctxt;
  ReadScope scope(ctxt);
  // The chunk calls take no options argument, so push mode works with whatever options the context
  // already carries, while the other modes pass theirs with the read call.
  if (state->opt.push) {
    FILE *f = openInput(state, filename);
    if (f == nullptr)
      return nullptr;
    char chars[kPushChunk];
    size_t res;
    while ((res = fread(chars, 1, sizeof(chars), f)) > 0)
      xmlParseChunk(ctxt, chars, static_cast<int>(res), 0);
    xmlParseChunk(ctxt, chars, 0, 1);
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (f != stdin)
      fclose(f);
    if (!ctxt->wellFormed) {
      xmlFreeDoc(doc);
      doc = nullptr;
    }
    return doc;
  }
  if (state->opt.testIO) {
    FILE *f = openInput(state, filename);
    if (f == nullptr)
      return nullptr;
    // Ownership of f passes to this call, which closes it through myClose, so an fclose here would
    // be a second one. The filename only serves as the document's URL.
    return xmlCtxtReadIO(ctxt, myRead, myClose, f, filename, nullptr, readOptions(state));
  }
  // kParseUnzip is added only where libxml2 reads the file or descriptor itself. Push and test-I/O
  // modes hand the parser the bytes just as fread delivers them.
  int options = readOptions(state) | kParseUnzip;
  if (isStdin(filename))
    return xmlCtxtReadFd(ctxt, 0, "-", nullptr, options);
  return xmlCtxtReadFile(ctxt, filename, nullptr, options);
}

namespace {

// A null filename builds a document without any parser: an info element holding the text abc.
// Until xmlDocSetRootElement links the element into the document, freeing the document does not
// reach it, so a failure before that point has to free both.
xmlDocPtr parseFile(markprobeState *state, const char *filename) {
  if (filename == nullptr) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (doc == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      return nullptr;
    }
    xmlNodePtr n = xmlNewDocNode(doc, nullptr, BAD_CAST "info", nullptr);
    if (n == nullptr) {
      xmlFreeDoc(doc);
      state->progresult = MARKPROBE_ERR_MEM;
      return nullptr;
    }
    xmlNodeSetContent(n, BAD_CAST "abc");
    // The outcome of xmlNodeSetContent is read from the tree: with non-empty text, a missing child
    // means that the text node could not be allocated.
    if (n->children == nullptr) {
      xmlFreeNode(n);
      xmlFreeDoc(doc);
      state->progresult = MARKPROBE_ERR_MEM;
      return nullptr;
    }
    xmlDocSetRootElement(doc, n);
    return doc;
  }
  if (state->opt.html)
    return parseHtml(state, filename);
  return parseXml(state, filename);
}

/* ------------------------------------------------------------- XPath */

void doXPathDump(markprobeState *state, xmlXPathObjectPtr cur) {
  switch (cur->type) {
  case XPATH_NODESET: {
    // An empty set has a result code of its own, which is set under quiet too; quiet only drops
    // the message.
    if (cur->nodesetval == nullptr || cur->nodesetval->nodeNr <= 0) {
      state->progresult = MARKPROBE_ERR_XPATH_EMPTY;
      if (!state->opt.quiet)
        fprintf(state->errStream, "XPath set is empty\n");
      break;
    }
    // The buffer writes through stdio, and closing it flushes stdout without closing it, so later
    // steps can still print there.
    xmlOutputBufferPtr buf = xmlOutputBufferCreateFile(stdout, nullptr);
    if (buf == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      break;
    }
    for (int i = 0; i < cur->nodesetval->nodeNr; i++) {
      xmlNodeDumpOutput(buf, nullptr, cur->nodesetval->nodeTab[i], 0, 0, nullptr);
      xmlOutputBufferWrite(buf, 1, "\n");
    }
    xmlOutputBufferClose(buf);
    break;
  }
  case XPATH_BOOLEAN:
    fprintf(stdout, cur->boolval ? "true\n" : "false\n");
    break;
  case XPATH_NUMBER:
    // Infinities and NaN are spelled out the XPath way, because printf would write inf and nan.
    // Other numbers keep the six significant digits of the g format: 3 prints as 3, but 1234567
    // prints as 1.23457e+06.
    switch (xmlXPathIsInf(cur->floatval)) {
    case 1:
      fprintf(stdout, "Infinity\n");
      break;
    case -1:
      fprintf(stdout, "-Infinity\n");
      break;
    default:
      if (xmlXPathIsNaN(cur->floatval))
        fprintf(stdout, "NaN\n");
      else
        fprintf(stdout, "%0g\n", cur->floatval);
    }
    break;
  case XPATH_STRING:
    fprintf(stdout, "%s\n", nameOrNull(reinterpret_cast<const char *>(cur->stringval)));
    break;
  case XPATH_UNDEFINED:
    fprintf(state->errStream, "XPath Object is uninitialized\n");
    state->progresult = MARKPROBE_ERR_XPATH;
    break;
  default:
    fprintf(state->errStream, "XPath object of unexpected type\n");
    state->progresult = MARKPROBE_ERR_XPATH;
    break;
  }
}

void doXPathQuery(markprobeState *state, xmlDocPtr doc, const char *query) {
  // Numbers the elements in document order beforehand, so that sorting a node set can compare
  // numbers instead of walking the tree for each pair.
  xmlXPathOrderDocElems(doc);
  xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
  if (ctxt == nullptr) {
    state->progresult = MARKPROBE_ERR_MEM;
    return;
  }
  xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, BAD_CAST query);
  if (comp == nullptr) {
    fprintf(state->errStream, "XPath compilation failure\n");
    state->progresult = MARKPROBE_ERR_XPATH;
    xmlXPathFreeContext(ctxt);
    return;
  }
  if (state->opt.debug) {
    xmlXPathDebugDumpCompExpr(stdout, comp, 0);
    fprintf(stdout, "\n");
  }
  // Evaluation starts at the document node, above the root element. With a root named a, the
  // relative query a/b therefore finds the same nodes as /a/b.
  ctxt->node = reinterpret_cast<xmlNodePtr>(doc);
  xmlXPathObjectPtr res = xmlXPathCompiledEval(comp, ctxt);
  if (res == nullptr) {
    fprintf(state->errStream, "XPath evaluation failure\n");
    state->progresult = MARKPROBE_ERR_XPATH;
  } else {
    doXPathDump(state, res);
    xmlXPathFreeObject(res);
  }
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctxt);
}

// The three schema engines share one convention: 0 is valid, a positive value invalid, a negative
// one an internal failure. The last two set the same result code, so only the message tells them
// apart.
void reportSchemaOutcome(markprobeState *state, const char *filename, int ret) {
  if (ret == 0) {
    if (!state->opt.quiet)
      fprintf(state->errStream, "%s validates\n", nameOrNull(filename));
  } else if (ret > 0) {
    fprintf(state->errStream, "%s fails to validate\n", nameOrNull(filename));
    state->progresult = MARKPROBE_ERR_VALID;
  } else {
    fprintf(state->errStream, "%s validation generated an internal error\n", nameOrNull(filename));
    state->progresult = MARKPROBE_ERR_VALID;
  }
}

void insertReport(markprobeState *state, xmlDocPtr doc) {
  // Finds the first top-level element that has content. A root without children ends the report
  // silently, since there is no last child to insert after.
  xmlNodePtr node = doc->children;
  while (node != nullptr && !(node->type == XML_ELEMENT_NODE && node->last != nullptr))
    node = node->next;
  if (node == nullptr)
    return;
  const xmlChar *list[kMaxElementNames];
  // With the last child as left neighbour and null as right one, libxml2 works out which elements
  // the DTD would accept at the end of the root's content.
  int nb = xmlValidGetValidElements(node->last, nullptr, list, kMaxElementNames);
  if (nb < 0) {
    fprintf(state->errStream, "could not get valid list of elements\n");
  } else if (nb == 0) {
    fprintf(state->errStream, "No element can be inserted under root\n");
  } else {
    fprintf(state->errStream, "%d element types can be inserted under root:\n", nb);
    for (int i = 0; i < nb; i++)
      fprintf(state->errStream, "%s\n", reinterpret_cast<const char *>(list[i]));
  }
}

// Step 9: DTD validation after parsing; false when the pipeline must end.
bool validateDtd(markprobeState *state, xmlDocPtr doc, const char *filename) {
  // A DTD given on the command line takes precedence over postvalid, and a file over a public
  // identifier. xmlParseDTD expects the public identifier first and the system identifier second,
  // hence the null that changes places between the two calls.
  if (state->opt.dtdvalid != nullptr || state->opt.dtdvalidfpi != nullptr) {
    const char *name =
        state->opt.dtdvalid != nullptr ? state->opt.dtdvalid : state->opt.dtdvalidfpi;
    if (stepTiming(state))
      startTimer(state);
    xmlDtdPtr dtd = state->opt.dtdvalid != nullptr
                        ? xmlParseDTD(nullptr, BAD_CAST state->opt.dtdvalid)
                        : xmlParseDTD(BAD_CAST state->opt.dtdvalidfpi, nullptr);
    if (stepTiming(state))
      endTimer(state, "Parsing DTD");
    if (dtd == nullptr) {
      fprintf(state->errStream, "Could not parse DTD %s\n", name);
      state->progresult = MARKPROBE_ERR_DTD;
      // An unreadable DTD sets the result but returns true, so the schema validations still run.
      // False is kept for a validation context that cannot be made.
      return true;
    }
    xmlValidCtxtPtr cvp = xmlNewValidCtxt();
    if (cvp == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      xmlFreeDtd(dtd);
      return false;
    }
    if (stepTiming(state))
      startTimer(state);
    if (!xmlValidateDtd(cvp, doc, dtd)) {
      fprintf(state->errStream, "Document %s does not validate against %s\n", nameOrNull(filename),
              name);
      state->progresult = MARKPROBE_ERR_VALID;
    }
    if (stepTiming(state))
      endTimer(state, "Validating against DTD");
    xmlFreeValidCtxt(cvp);
    xmlFreeDtd(dtd);
  } else if (state->opt.postvalid) {
    // Here the document is checked against the DTD it declares itself, so nothing has to be loaded
    // or freed besides the context.
    xmlValidCtxtPtr cvp = xmlNewValidCtxt();
    if (cvp == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      return false;
    }
    if (stepTiming(state))
      startTimer(state);
    if (!xmlValidateDocument(cvp, doc)) {
      fprintf(state->errStream, "Document %s does not validate\n", nameOrNull(filename));
      state->progresult = MARKPROBE_ERR_VALID;
    }
    if (stepTiming(state))
      endTimer(state, "Validating");
    xmlFreeValidCtxt(cvp);
  }
  return true;
}

// One schema engine's validation of doc, timed as a step; false when its context cannot be made.
template <typename Ctxt>
bool validateWith(markprobeState *state, xmlDocPtr doc, const char *filename, Ctxt ctxt,
                  int (*validate)(Ctxt, xmlDocPtr), void (*freeCtxt)(Ctxt)) {
  // The caller creates the context in the argument list, so a failed creation first shows here as
  // null. Otherwise this function owns the context and frees it. An invalid document still returns
  // true, which lets the next engine run.
  if (ctxt == nullptr) {
    state->progresult = MARKPROBE_ERR_MEM;
    return false;
  }
  if (stepTiming(state))
    startTimer(state);
  reportSchemaOutcome(state, filename, validate(ctxt, doc));
  freeCtxt(ctxt);
  if (stepTiming(state))
    endTimer(state, "Validating");
  return true;
}

// Steps 10 to 12; false when a validation context cannot be made.
bool validateSchemas(markprobeState *state, xmlDocPtr doc, const char *filename) {
  if (state->wxschematron != nullptr) {
    // Debug selects the XML form of the Schematron report and noout adds the quiet flag to either
    // form.
    int flags = state->opt.debug ? XML_SCHEMATRON_OUT_XML : XML_SCHEMATRON_OUT_TEXT;
    if (state->opt.noout)
      flags |= XML_SCHEMATRON_OUT_QUIET;
    if (!validateWith(state, doc, filename, xmlSchematronNewValidCtxt(state->wxschematron, flags),
                      xmlSchematronValidateDoc, xmlSchematronFreeValidCtxt))
      return false;
  }
  if (state->relaxngschemas != nullptr &&
      !validateWith(state, doc, filename, xmlRelaxNGNewValidCtxt(state->relaxngschemas),
                    xmlRelaxNGValidateDoc, xmlRelaxNGFreeValidCtxt))
    return false;
  if (state->wxschemas != nullptr &&
      !validateWith(state, doc, filename, xmlSchemaNewValidCtxt(state->wxschemas),
                    xmlSchemaValidateDoc, xmlSchemaFreeValidCtxt))
    return false;
  return true;
}

void freeDoc(markprobeState *state, xmlDocPtr doc) {
  if (stepTiming(state))
    startTimer(state);
  xmlFreeDoc(doc);
  if (stepTiming(state))
    endTimer(state, "Freeing");
}

} // namespace

void parseAndPrintFile(markprobeState *state, const char *filename) {
  if (stepTiming(state))
    startTimer(state);
  // The count of refused allocations is noted before the parse, so a changed count afterwards is
  // due to this document. It catches memory failures that the context's errNo does not show.
  unsigned long refusals = markprobeMemoryRefusals();
  xmlDocPtr doc = parseFile(state, filename);
  if (doc == nullptr) {
    if (filename == nullptr)
      return; // the generated document: result already set
    if (state->opt.html) {
      if (state->progresult == MARKPROBE_RETURN_OK)
        state->progresult = MARKPROBE_ERR_UNCLASS;
    } else if ((state->ctxt != nullptr && state->ctxt->errNo == XML_ERR_NO_MEMORY) ||
               markprobeMemoryRefusals() != refusals) {
      state->progresult = MARKPROBE_ERR_MEM;
    } else {
      state->progresult = MARKPROBE_ERR_RDFILE;
    }
    return;
  }
  if (stepTiming(state))
    endTimer(state, "Parsing");
  // The parser records DTD validity in the context while it reads. An invalid document still has a
  // tree, so only the result changes and the pipeline goes on.
  if (filename != nullptr && !state->opt.html && (state->opt.options & XML_PARSE_DTDVALID) &&
      state->ctxt != nullptr && state->ctxt->valid == 0)
    state->progresult = MARKPROBE_ERR_VALID;

  if (state->opt.dropdtd) {
    xmlDtdPtr dtd = xmlGetIntSubset(doc);
    if (dtd != nullptr) {
      // Unlinking takes the DTD out of the document's child list and clears doc->intSubset as
      // well, which is why the pointer must be put back afterwards.
      xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
      doc->intSubset = dtd; // not serialised, still freed with the document
    }
  }

  // Inclusion runs before the shell, query, copy and output, so all of them see the included
  // content. The parser options are passed on for the documents being included.
  if (state->opt.xinclude) {
    if (stepTiming(state))
      startTimer(state);
    xmlXIncludeCtxtPtr xinc = xmlXIncludeNewContext(doc);
    if (xinc == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      freeDoc(state, doc);
      return;
    }
    xmlXIncludeSetFlags(xinc, state->opt.options);
    // A failed inclusion sets the result but does not end the pipeline; later steps work on the
    // tree as it was left.
    if (compatXIncludeProcessNode(xinc, reinterpret_cast<xmlNodePtr>(doc)) < 0)
      state->progresult = MARKPROBE_ERR_UNCLASS;
    xmlXIncludeFreeContext(xinc);
    if (stepTiming(state))
      endTimer(state, "Xinclude processing");
  }

  // The shell takes the place of all later steps: once it returns, the document is freed without
  // query, output or validation.
  if (state->opt.shell) {
    xmlXPathOrderDocElems(doc);
    // The shell loads what it opens itself, with libxml2's own loader.
    compatLoaderSuspend(true);
    fflush(stdout);
    markprobeShell(doc, filename, stdout);
    fflush(stdout);
    compatLoaderSuspend(false);
    freeDoc(state, doc);
    return;
  }

  if (state->opt.xpathquery != nullptr)
    doXPathQuery(state, doc, state->opt.xpathquery);

  // From here on doc is the copy and the original is freed, so no pointer into the old tree may be
  // kept across this block.
  if (state->opt.copy) {
    if (state->opt.timing)
      startTimer(state);
    xmlDocPtr copy = xmlCopyDoc(doc, 1);
    if (state->opt.timing)
      endTimer(state, "Copying");
    if (copy == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      xmlFreeDoc(doc);
      return;
    }
    if (state->opt.timing)
      startTimer(state);
    xmlFreeDoc(doc);
    if (state->opt.timing)
      endTimer(state, "Freeing original");
    doc = copy;
  }

  // For XML, insert wins when walker is set too. For HTML, insert counts as not given, so the
  // walker can still run.
  if (state->opt.insert && !state->opt.html)
    insertReport(state, doc);
  else if (state->opt.walker)
    walkDoc(state, doc);

  // Output comes before the DTD and schema validations that follow, so a document failing those is
  // still written, and the failure shows in the message and the result code.
  if (state->opt.noout == 0)
    outputDoc(state, doc);

  // A false from validateDtd also skips the schemas. Either failure leaves out the entity dump,
  // and the document is freed here because this function owns it.
  if (!validateDtd(state, doc, filename) || !validateSchemas(state, doc, filename)) {
    xmlFreeDoc(doc);
    return;
  }

  if (state->opt.debugent && !state->opt.html)
    xmlDebugDumpEntities(state->errStream, doc);

  freeDoc(state, doc);
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader modes: --stream reads a file through the streaming reader and
// builds no tree; --walker walks a parsed tree with a reader. Both hand their
// nodes to processNode (--debug lines, --pattern matches).
#include "markprobe/reader.h"

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>

#include "markprobe/pipeline.h"

namespace {

// Clearing the pointer makes a second call harmless, and a null patstream is also how processNode
// knows that stream matching is switched off.
void releasePatstream(markprobeState *state) {
  if (state->patstream != nullptr) {
    xmlFreeStreamCtxt(state->patstream);
    state->patstream = nullptr;
  }
}

void processNode(markprobeState *state, xmlTextReaderPtr reader) {
  int type = xmlTextReaderNodeType(reader);
  int empty = xmlTextReaderIsEmptyElement(reader);
  // The columns are depth, node type, name, empty flag, has-value flag and, if there is one, the
  // value. An empty root element a prints as 0 1 a 1 0.
  if (state->opt.debug) {
    const xmlChar *name = xmlTextReaderConstName(reader);
    if (name == nullptr)
      name = BAD_CAST "--";
    const xmlChar *value = xmlTextReaderConstValue(reader);
    printf("%d %d %s %d %d", xmlTextReaderDepth(reader), type, reinterpret_cast<const char *>(name),
           empty, xmlTextReaderHasValue(reader));
    if (value == nullptr)
      printf("\n");
    else
      printf(" %s\n", reinterpret_cast<const char *>(value));
  }
  if (state->patternc == nullptr)
    return;
  // The stream keeps one level per open element, so a failed pop leaves it out of step with the
  // reader. It is dropped then, and the remaining nodes are matched by xmlPatternMatch alone.
  auto pop = [state]() {
    if (xmlStreamPop(state->patstream) < 0) {
      fprintf(state->errStream, "xmlStreamPop() failure\n");
      releasePatstream(state);
    }
  };
  if (type == XML_READER_TYPE_ELEMENT) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    // The pattern is tested in two ways, on the tree node here and through the stream below, and
    // the two answers are compared. Only this one decides whether a match is printed.
    int match = xmlPatternMatch(state->patternc, node);
    xmlChar *path = nullptr;
    if (match) {
      path = xmlGetNodePath(node);
      printf("Node %s matches pattern %s\n", nameOrNull(reinterpret_cast<char *>(path)),
             state->opt.pattern);
    }
    if (state->patstream != nullptr) {
      int ret = xmlStreamPush(state->patstream, xmlTextReaderConstLocalName(reader),
                              xmlTextReaderConstNamespaceUri(reader));
      if (ret < 0) {
        fprintf(state->errStream, "xmlStreamPush() failure\n");
        releasePatstream(state);
      } else if (ret != match) {
        // The path may already exist from the match message; it is computed here only when
        // xmlPatternMatch found nothing but the stream did. If that fails too, the element's name
        // is shown instead.
        if (path == nullptr)
          path = xmlGetNodePath(node);
        fprintf(state->errStream, "xmlPatternMatch and xmlStreamPush disagree\n");
        const xmlChar *shown = path != nullptr ? path : xmlTextReaderConstName(reader);
        fprintf(state->errStream, "  pattern %s node %s\n", state->opt.pattern,
                nameOrNull(reinterpret_cast<const char *>(shown)));
      }
      // The reader gives no end event for an empty element, so its level is popped at once. For an
      // element a holding only an empty b, the order is push a, push b, pop b, then pop a at its
      // end event. The pointer is tested again because a failed push has just released the stream.
      if (empty && state->patstream != nullptr)
        pop();
    }
    xmlFree(path);
  } else if (type == XML_READER_TYPE_END_ELEMENT && state->patstream != nullptr) {
    pop();
  }
}

// Reads to the end; returns the last read's result. Only --debug and a
// pattern look at the nodes: without them this is the bare reader loop.
int readAll(markprobeState *state, xmlTextReaderPtr reader) {
  int ret;
  if (state->opt.debug || state->patternc != nullptr) {
    // A read gives 1 for a node, 0 at the end and a negative value on error. The last value is
    // handed back, so callers treat anything but 0 as a failure.
    while ((ret = xmlTextReaderRead(reader)) == 1)
      processNode(state, reader);
  } else {
    while ((ret = xmlTextReaderRead(reader)) == 1) {
    }
  }
  return ret;
}

} // namespace

void walkDoc(markprobeState *state, xmlDocPtr doc) {
  if (state->opt.pattern != nullptr) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
      fprintf(state->errStream, "Document does not have a root element");
      state->progresult = MARKPROBE_ERR_UNCLASS;
      return;
    }
    // Holds pairs of URI and prefix: up to ten declarations fill 20 slots and the closing null
    // pair takes the last two. With three declarations the pairs occupy slots 0 to 5 and the nulls
    // 6 and 7. Only declarations on the root element are collected, so a prefix declared deeper is
    // unknown to the pattern.
    const xmlChar *namespaces[22];
    int i = 0;
    for (xmlNsPtr ns = root->nsDef; ns != nullptr && i < 20; ns = ns->next) {
      namespaces[i++] = ns->href;
      namespaces[i++] = ns->prefix;
    }
    namespaces[i++] = nullptr;
    namespaces[i] = nullptr;
    int ret = compatPatternCompile(BAD_CAST state->opt.pattern, doc->dict, 0, namespaces,
                                   &state->patternc);
    // Without a compiled pattern, a negative return means memory ran out; any other value means
    // the pattern itself was not accepted.
    if (state->patternc == nullptr) {
      if (ret < 0) {
        state->progresult = MARKPROBE_ERR_MEM;
      } else {
        fprintf(state->errStream, "Pattern %s failed to compile\n", state->opt.pattern);
        state->progresult = MARKPROBE_ERR_SCHEMAPAT;
      }
      return;
    }
    state->patstream = xmlPatternGetStreamCtxt(state->patternc);
    if (state->patstream == nullptr) {
      // The push with two nulls enters the document node, the level above the root element. It has
      // to come before the first element is pushed, so that patterns anchored at the document can
      // match.
      state->progresult = MARKPROBE_ERR_MEM;
    } else if (xmlStreamPush(state->patstream, nullptr, nullptr) < 0) {
      fprintf(state->errStream, "xmlStreamPush() failure\n");
      state->progresult = MARKPROBE_ERR_MEM;
    } else {
      goto walk;
    }
    // A failed setup takes back both stream and pattern, so the state holds neither when the
    // pipeline goes on to its next step.
    releasePatstream(state);
    xmlFreePattern(state->patternc);
    state->patternc = nullptr;
    return;
  }
walk : {
  // The reader only walks the tree and does not own it: the pipeline still uses and frees doc
  // after this function returns.
  xmlTextReaderPtr reader = xmlReaderWalker(doc);
  if (reader == nullptr) {
    fprintf(state->errStream, "Failed to create a reader from the document\n");
    state->progresult = MARKPROBE_ERR_UNCLASS;
  } else {
    if (stepTiming(state))
      startTimer(state);
    int ret = readAll(state, reader);
    if (stepTiming(state))
      endTimer(state, "walking through the doc");
    xmlFreeTextReader(reader);
    if (ret != 0) {
      fprintf(state->errStream, "failed to walk through the doc\n");
      state->progresult = MARKPROBE_ERR_UNCLASS;
    }
  }
}
  releasePatstream(state);
  // The pattern was compiled with this document's namespaces and dictionary, so it is released
  // along with the walk.
  if (state->patternc != nullptr) {
    xmlFreePattern(state->patternc);
    state->patternc = nullptr;
  }
}

void streamFile(markprobeState *state, const char *filename) {
  FILE *errStream = state->errStream;
  int options = state->opt.options | kParseUnzip;
  // Clears any earlier error, so that the one examined after a failed open belongs to this file.
  xmlResetLastError();
  xmlTextReaderPtr reader = nullptr;
  if (isStdin(filename))
    reader = xmlReaderForFd(0, "-", nullptr, options);
  else if (!((options & XML_PARSE_NONET) && compatIsNetworkUrl(filename)))
    reader = xmlReaderForFile(filename, nullptr, options);
  if (reader == nullptr) {
    const xmlError *err = xmlGetLastError();
    if (err != nullptr && err->code == XML_ERR_NO_MEMORY) {
      state->progresult = MARKPROBE_ERR_MEM;
    } else {
      fprintf(errStream, "Unable to open %s\n", filename);
      state->progresult = MARKPROBE_ERR_RDFILE;
    }
    return;
  }
  // The pattern is already compiled in the state and is left there; only the stream is made and
  // released for each file. If no stream can be had, matching goes on without the comparison.
  if (state->patternc != nullptr) {
    state->patstream = xmlPatternGetStreamCtxt(state->patternc);
    if (state->patstream != nullptr && xmlStreamPush(state->patstream, nullptr, nullptr) < 0) {
      fprintf(errStream, "xmlStreamPush() failure\n");
      releasePatstream(state);
    }
  }
  if (state->opt.maxAmpl != 0)
    compatReaderSetMaxAmplification(reader, state->opt.maxAmpl);
  // Schemas must be attached before the first read, because the reader accepts them only in its
  // initial state.
  if (state->opt.relaxng != nullptr) {
    if (stepTiming(state))
      startTimer(state);
    if (xmlTextReaderRelaxNGValidate(reader, state->opt.relaxng) < 0) {
      fprintf(errStream, "Relax-NG schema %s failed to compile\n", state->opt.relaxng);
      state->progresult = MARKPROBE_ERR_SCHEMACOMP;
      // Clearing the name keeps the verdict at the end from being given for a schema that was not
      // loaded. The change is made in the shared options, so it outlasts this file.
      state->opt.relaxng = nullptr;
    }
    if (stepTiming(state))
      endTimer(state, "Compiling the schemas");
  }
  if (state->opt.schema != nullptr) {
    if (stepTiming(state))
      startTimer(state);
    if (xmlTextReaderSchemaValidate(reader, state->opt.schema) < 0) {
      fprintf(errStream, "XSD schema %s failed to compile\n", state->opt.schema);
      state->progresult = MARKPROBE_ERR_SCHEMACOMP;
      state->opt.schema = nullptr;
    }
    if (stepTiming(state))
      endTimer(state, "Compiling the schemas");
  }

  if (stepTiming(state))
    startTimer(state);
  if (state->opt.xinclude)
    compatXIncludeBegin();
  // The whole parse happens in this call, with any inclusion failures collected between the begin
  // and end calls around it.
  int ret = readAll(state, reader);
  if (state->opt.xinclude && compatXIncludeEnd())
    state->progresult = MARKPROBE_ERR_UNCLASS;
  if (stepTiming(state)) {
    if (state->opt.relaxng != nullptr || (state->opt.options & XML_PARSE_DTDVALID))
      endTimer(state, "Parsing and validating");
    else
      endTimer(state, "Parsing");
  }
  // The validity questions have to be asked before the reader is freed, since the verdict is kept
  // in it.
  if (state->opt.options & XML_PARSE_DTDVALID) {
    if (xmlTextReaderIsValid(reader) != 1) {
      fprintf(errStream, "Document %s does not validate\n", filename);
      state->progresult = MARKPROBE_ERR_VALID;
    }
  }
  if (state->opt.relaxng != nullptr || state->opt.schema != nullptr) {
    if (xmlTextReaderIsValid(reader) != 1) {
      fprintf(errStream, "%s fails to validate\n", filename);
      state->progresult = MARKPROBE_ERR_VALID;
    } else if (!state->opt.quiet) {
      fprintf(errStream, "%s validates\n", filename);
    }
  }
  xmlFreeTextReader(reader);
  // This check comes last, so a failed parse replaces a validation code set just above.
  if (ret != 0) {
    fprintf(errStream, "%s : failed to parse\n", filename);
    state->progresult = MARKPROBE_ERR_UNCLASS;
  }
  releasePatstream(state);
}

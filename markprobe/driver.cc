// SPDX-License-Identifier: LGPL-2.1-or-later
// The run driver: set-up (memory hooks, catalogs, schemas, pattern), the file
// loop with one parser context per file, clean-up and the exit status.
#include <cstdlib>
#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/catalog.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include "markprobe/memory.h"
#include "markprobe/options.h"
#include "markprobe/pipeline.h"
#include "markprobe/reader.h"
#include "markprobe/sax.h"

namespace {

// Compiles the run's schemas; false (result set) when one fails.
bool compileSchemas(markprobeState *state) {
  FILE *errStream = state->errStream;
  // With --sax or --stream this step and the Relax-NG one are skipped without an error, even when
  // a schema was named.
  if (state->opt.schematron != nullptr && !state->opt.sax && !state->opt.stream) {
    // The flag goes into the run's shared options, so it has to be set before processFile hands
    // them to each parser context.
    state->opt.options |= XML_PARSE_DTDLOAD;
    if (state->opt.timing)
      startTimer(state);
    // Schematron gets no loader of ours.
    compatLoaderSuspend(true);
    xmlSchematronParserCtxtPtr ctxt = xmlSchematronNewParserCtxt(state->opt.schematron);
    if (ctxt == nullptr) {
      compatLoaderSuspend(false);
      state->progresult = MARKPROBE_ERR_MEM;
      return false;
    }
    // The schema is read and compiled inside this call, so the loader stays suspended until it
    // returns. The parser context is freed before the result is tested, which releases it on
    // success and on failure alike.
    state->wxschematron = xmlSchematronParse(ctxt);
    xmlSchematronFreeParserCtxt(ctxt);
    compatLoaderSuspend(false);
    if (state->wxschematron == nullptr) {
      fprintf(errStream, "Schematron schema %s failed to compile\n", state->opt.schematron);
      state->progresult = MARKPROBE_ERR_SCHEMACOMP;
      return false;
    }
    if (state->opt.timing)
      endTimer(state, "Compiling the schemas");
  }
  if (state->opt.relaxng != nullptr && !state->opt.sax && !state->opt.stream) {
    state->opt.options |= XML_PARSE_DTDLOAD;
    if (state->opt.timing)
      startTimer(state);
    xmlRelaxNGParserCtxtPtr ctxt = xmlRelaxNGNewParserCtxt(state->opt.relaxng);
    if (ctxt == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      return false;
    }
    state->relaxngschemas = xmlRelaxNGParse(ctxt);
    xmlRelaxNGFreeParserCtxt(ctxt);
    if (state->relaxngschemas == nullptr) {
      fprintf(errStream, "Relax-NG schema %s failed to compile\n", state->opt.relaxng);
      state->progresult = MARKPROBE_ERR_SCHEMACOMP;
      return false;
    }
    if (state->opt.timing)
      endTimer(state, "Compiling the schemas");
  }
  // Unlike the two steps above, this one also runs with --sax, and it leaves the parse options as
  // they are.
  if (state->opt.schema != nullptr && !state->opt.stream) {
    if (state->opt.timing)
      startTimer(state);
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewParserCtxt(state->opt.schema);
    if (ctxt == nullptr) {
      state->progresult = MARKPROBE_ERR_MEM;
      return false;
    }
    state->wxschemas = xmlSchemaParse(ctxt);
    xmlSchemaFreeParserCtxt(ctxt);
    if (state->wxschemas == nullptr) {
      fprintf(errStream, "WXS schema %s failed to compile\n", state->opt.schema);
      state->progresult = MARKPROBE_ERR_SCHEMACOMP;
      return false;
    }
    if (state->opt.timing)
      endTimer(state, "Compiling the schemas");
  }
  return true;
}

// One parser context serves every repetition of one file; false when none
// could be made (result 9).
bool processFile(markprobeState *state, const char *filename) {
  xmlParserCtxtPtr ctxt;
  // Push contexts start with no data, only a file name for messages and base URL. Their
  // constructors take no option bits, so both kinds get the options in a separate call.
  if (state->opt.html) {
    ctxt = state->opt.push ? htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, filename,
                                                      XML_CHAR_ENCODING_NONE)
                           : htmlNewParserCtxt();
    if (ctxt != nullptr)
      htmlCtxtUseOptions(ctxt, state->opt.options);
  } else {
    ctxt = state->opt.push ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, filename)
                           : xmlNewParserCtxt();
    if (ctxt != nullptr)
      xmlCtxtUseOptions(ctxt, state->opt.options);
  }
  if (ctxt == nullptr) {
    state->progresult = MARKPROBE_ERR_MEM;
    return false;
  }
  if (state->opt.sax) {
    // The first match wins: --noout with --sax1 still gets the empty handler. The table is copied
    // into the context's own handler, so the shared tables stay unchanged and the context can free
    // what it owns.
    const xmlSAXHandler *handler = state->opt.noout                        ? &emptySAXHandler
                                   : (state->opt.options & XML_PARSE_SAX1) ? &debugSAXHandler
                                                                           : &debugSAX2Handler;
    *ctxt->sax = *handler;
    // SAX callbacks receive userData as their first argument; from here on that is the run state,
    // no longer the parser context.
    ctxt->userData = state;
  }
  if (state->opt.maxAmpl != 0)
    compatCtxtSetMaxAmplification(ctxt, state->opt.maxAmpl);
  if (state->opt.htmlout) {
    // The error handler is given the context as its data, so _private is the way from there back
    // to the run state.
    ctxt->_private = state;
    compatCtxtSetErrorHandler(ctxt, xmlHTMLError, ctxt);
  }
  // Has to follow both the option call and the handler copy above, since either can change the
  // outcome.
  if (state->opt.push)
    compatRedetectSax2(ctxt);
  state->ctxt = ctxt;
  for (int j = 0; j < state->opt.repeat; j++) {
    // A fresh push context is ready for its first document; later rounds need a reset. With a
    // repeat count of 3, rounds 1 and 2 reset it and round 0 does not.
    if (state->opt.push && j > 0) {
      xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, nullptr);
      compatRedetectSax2(ctxt);
    }
    if (state->opt.sax)
      testSAX(state, filename);
    else
      parseAndPrintFile(state, filename);
  }
  // The state only borrows the context during the loop; clearing the pointer before the free keeps
  // it from dangling between files.
  state->ctxt = nullptr;
  if (state->opt.htmlout)
    compatCtxtSetErrorHandler(ctxt, nullptr, nullptr);
  xmlFreeParserCtxt(ctxt);
  return true;
}

// Also runs after a set-up that stopped halfway, hence the null tests. The paths are released with
// free, not xmlFree, so they must come from malloc or its kin. xmlCleanupParser goes last because
// the calls before it still use the library.
void markprobeCleanup(markprobeState *state) {
  if (state->opt.htmlout && state->htmlBuf != nullptr)
    xmlFree(state->htmlBuf);
  if (state->wxschematron != nullptr)
    xmlSchematronFree(state->wxschematron);
  if (state->relaxngschemas != nullptr)
    xmlRelaxNGFree(state->relaxngschemas);
  if (state->wxschemas != nullptr)
    xmlSchemaFree(state->wxschemas);
  if (state->patternc != nullptr)
    xmlFreePattern(state->patternc);
  for (int i = 0; i < state->opt.nbpaths; i++)
    free(state->opt.paths[i]);
  xmlCleanupParser();
}

// Memory hooks, catalogs, indentation, the HTML page head, the schemas and
// the pattern; false (result set) when the run cannot go on.
bool setUp(markprobeState *state, const char *program) {
  markprobeOptions &opt = state->opt;
  FILE *errStream = state->errStream;
  if (opt.shell)
    opt.repeat = 1;
  // Hooks go in before the version check below initialises the library, since a block must be
  // freed by the same allocator that made it.
  if (opt.maxmem != 0)
    markprobeInstallMemoryHooks(opt.maxmem);
  LIBXML_TEST_VERSION
  compatInstallLoader(markprobeResourceLoader, state);
  compatLoaderNonet((opt.options & XML_PARSE_NONET) != 0);

  // --nocatalogs wins over --catalogs. An unset variable is only reported, and the run goes on.
  if (opt.nocatalogs == 0 && opt.catalogs) {
    const char *catal = getenv("SGML_CATALOG_FILES");
    if (catal != nullptr)
      compatLoadCatalogs(catal);
    else
      fprintf(errStream, "Variable $SGML_CATALOG_FILES not set\n");
  }
  if (const char *indent = getenv("MARKPROBE_INDENT"))
    compatSetTreeIndentString(indent);

  if (opt.htmlout) {
    if (!markprobeHtmlBufAlloc(state)) {
      state->progresult = MARKPROBE_ERR_MEM;
      return false;
    }
    if (!opt.nowrap) {
      fprintf(errStream, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"\n");
      fprintf(errStream, "\t\"http://www.w3.org/TR/REC-html40/loose.dtd\">\n");
      fprintf(errStream, "<html><head><title>%s output</title></head>\n", program);
      fprintf(errStream, "<body bgcolor=\"#ffffff\"><h1 align=\"center\">%s output</h1>\n",
              program);
    }
  }

  // Comes after the page head, so that with --htmlout a compile message lands inside the page
  // body.
  if (!compileSchemas(state))
    return false;

  if (opt.pattern != nullptr && !opt.walker) {
    int res = compatPatternCompile(BAD_CAST opt.pattern, nullptr, 0, nullptr, &state->patternc);
    // The null pointer decides failure and res only tells the kind: null with 0 is a bad pattern,
    // null with -1 is lack of memory.
    if (state->patternc == nullptr) {
      if (res < 0) {
        state->progresult = MARKPROBE_ERR_MEM;
      } else {
        fprintf(errStream, "Pattern %s failed to compile\n", opt.pattern);
        state->progresult = MARKPROBE_ERR_SCHEMAPAT;
      }
      return false;
    }
  }
  return true;
}

// Every file of the command line, then the --auto document; false when a
// parser context could not be made (the run stops there).
bool runFiles(markprobeState *state, int argc, char **argv) {
  const markprobeOptions &opt = state->opt;
  int files = 0;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // A lone "-" counts as a file. Values must be skipped exactly as the option parser consumed
    // them: in "--pattern a/b doc.xml" the step over a/b keeps it from being opened as a document.
    if (arg[0] == '-' && arg[1] != 0) {
      if (optionTakesValue(arg))
        i++;
      continue;
    }
    if (opt.timing && opt.repeat > 1)
      startTimer(state);
    // Streaming bypasses processFile, so no parser context is made here. In either branch a result
    // recorded for one file does not end the loop; only a missing context does.
    if (opt.stream) {
      for (int j = 0; j < opt.repeat; j++)
        streamFile(state, arg);
    } else if (!processFile(state, arg)) {
      return false;
    }
    if (opt.timing && opt.repeat > 1)
      endTimer(state, "%d iterations", opt.repeat);
    files++;
  }
  if (opt.generate)
    parseAndPrintFile(state, nullptr);
  if (opt.htmlout && !opt.nowrap)
    fprintf(state->errStream, "</body></html>\n");
  // Options alone, such as a bare --noout, end in the usage text, and this status replaces any
  // earlier one.
  if (files == 0 && !opt.generate && !opt.version) {
    usage(state->errStream, argv[0]);
    state->progresult = MARKPROBE_ERR_UNCLASS;
  }
  return true;
}

} // namespace

int markprobeMain(int argc, char **argv, FILE *errStream, xmlResourceLoader loader) {
  markprobeState state;
  state.errStream = errStream;
  state.defaultResourceLoader = loader;

  // This path reaches markprobeCleanup too, so a new state must start with null pointers and no
  // paths.
  if (argc < 2) {
    usage(errStream, argv[0]);
    state.progresult = MARKPROBE_ERR_UNCLASS;
  } else {
    OptionsOutcome outcome =
        markprobeParseOptions(&state.opt, argc, argv, errStream, &state.progresult);
    if (outcome == OptionsOutcome::exitNow)
      exit(MARKPROBE_ERR_UNCLASS); // as the value was read: nothing to clean up yet
    // The return value of runFiles can be dropped: when it is false, processFile has already
    // stored the out-of-memory status.
    if (outcome == OptionsOutcome::ok && setUp(&state, argv[0]))
      runFiles(&state, argc, argv);
  }

  markprobeCleanup(&state);
  // Results written through standard output must have arrived.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(errStream, "Can't write data\n");
    // Overrides whatever status the run had, so an earlier out-of-memory result no longer prints
    // its message below.
    state.progresult = MARKPROBE_ERR_OUT;
  }
  if (state.opt.maxmem != 0 && markprobeMaxmemReached)
    fprintf(errStream, "Maximum memory exceeded (%d bytes)\n", markprobeMaxmem);
  else if (state.progresult == MARKPROBE_ERR_MEM)
    fprintf(errStream, "Out-of-memory error reported\n");
  return state.progresult;
}

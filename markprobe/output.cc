// SPDX-License-Identifier: LGPL-2.1-or-later
// Step 8 of the pipeline: writing the document (serialised, canonical,
// compressed, HTML) or its debug dump.
#include "markprobe/output.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

#include <libxml/HTMLtree.h>
#include <libxml/c14n.h>
#include <libxml/debugXML.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlsave.h>

#include "markprobe/output_file.h"

namespace {

// The stream of the debug dump and the plain HTML dump: standard output, or
// the named file ("-" included, as fopen would), opened as a replacement.
// Null after writing "failed to open".
FILE *openOutputStream(markprobeState *state, OutputFile *out) {
  const char *name = state->opt.output;
  if (name == nullptr)
    return stdout;
  FILE *f = out->open(name) ? out->stream() : nullptr;
  if (f == nullptr) {
    fprintf(state->errStream, "failed to open %s\n", name);
    state->progresult = MARKPROBE_ERR_OUT;
  }
  return f;
}

// A save call that writes a file by name: "-" is the library's standard
// output, anything else goes through a replacement file. False when the save
// or the replacement failed.
bool saveByName(const char *target, const std::function<int(const char *)> &save) {
  if (strcmp(target, "-") == 0)
    return save(target) >= 0;
  OutputFile out;
  return out.open(target) && save(out.path()) >= 0 && out.commit();
}

bool writeAll(int fd, const xmlChar *data, int size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<int>(n);
  }
  return true;
}

void saveXml(markprobeState *state, xmlDocPtr doc) {
  if (state->opt.canonical || state->opt.canonical_11 || state->opt.exc_canonical) {
    int mode = state->opt.canonical      ? XML_C14N_1_0
               : state->opt.canonical_11 ? XML_C14N_1_1
                                         : XML_C14N_EXCLUSIVE_1_0;
    xmlChar *result = nullptr;
    int size = xmlC14NDocDumpMemory(doc, nullptr, mode, nullptr, 1, &result);
    if (size >= 0) {
      fflush(stdout);
      if (!writeAll(1, result, size)) {
        fprintf(state->errStream, "Can't write data\n");
        state->progresult = MARKPROBE_ERR_OUT; // a lost output is no success
      }
      xmlFree(result);
    } else {
      fprintf(state->errStream, "Failed to canonicalize\n");
      state->progresult = MARKPROBE_ERR_OUT;
    }
    return;
  }
  if (state->opt.compress) {
    const char *target = state->opt.output != nullptr ? state->opt.output : "-";
    if (!saveByName(target, [doc](const char *f) { return compatSaveFile(f, doc, false); }))
      state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  int saveOpts = 0;
  if (state->opt.format == 1)
    saveOpts |= XML_SAVE_FORMAT;
  else if (state->opt.format == 2)
    saveOpts |= XML_SAVE_WSNONSIG;
  if (state->opt.xmlout)
    saveOpts |= XML_SAVE_AS_XML;
  OutputFile out;
  int fd = 1;
  if (state->opt.output == nullptr ||
      strcmp(state->opt.output, "-") == 0) { // "-": the library's stdout
    fflush(stdout);
  } else if (out.open(state->opt.output)) {
    fd = out.fd();
  } else {
    state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  // Written through a descriptor of our own: the library's file streams
  // would hide write errors that only show when the stream is closed.
  xmlSaveCtxtPtr ctxt = xmlSaveToFd(fd, state->opt.encoding, saveOpts);
  if (ctxt == nullptr) {
    state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  bool failed = xmlSaveDoc(ctxt, doc) < 0;
  if (failed)
    fprintf(state->errStream, "failed save to %s\n",
            state->opt.output != nullptr ? state->opt.output : "-");
  // Closing flushes: a write error shows only here.
  if (xmlSaveClose(ctxt) < 0 && !failed) {
    fprintf(state->errStream, "failed save to %s\n",
            state->opt.output != nullptr ? state->opt.output : "-");
    failed = true;
  }
  if (failed || (fd != 1 && !out.commit()))
    state->progresult = MARKPROBE_ERR_OUT;
}

void saveHtml(markprobeState *state, xmlDocPtr doc) {
  const markprobeOptions &opt = state->opt;
  if (opt.compress || opt.encoding != nullptr || opt.format == 1) {
    const char *target = opt.output != nullptr ? opt.output : "-";
    bool saved = saveByName(target, [doc, &opt](const char *f) {
      if (opt.compress)
        return compatSaveFile(f, doc, true);
      return htmlSaveFileFormat(f, doc, opt.encoding, opt.format == 1);
    });
    if (!saved)
      state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  OutputFile out;
  FILE *f = openOutputStream(state, &out);
  if (f == nullptr)
    return;
  bool ok = htmlDocDump(f, doc) >= 0;
  if (f != stdout)
    ok = out.commit() && ok;
  else
    fflush(stdout);
  if (!ok)
    state->progresult = MARKPROBE_ERR_OUT;
}

} // namespace

void outputDoc(markprobeState *state, xmlDocPtr doc) {
  if (state->opt.compress)
    xmlSetDocCompressMode(doc, 9);
  if (state->opt.debug) {
    OutputFile out;
    FILE *f = openOutputStream(state, &out);
    if (f == nullptr)
      return;
    xmlDebugDumpDocument(f, doc);
    if (f != stdout && !out.commit())
      state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  if (stepTiming(state))
    startTimer(state);
  if (!state->opt.html || state->opt.xmlout)
    saveXml(state, doc);
  else
    saveHtml(state, doc);
  if (stepTiming(state))
    endTimer(state, "Saving");
}

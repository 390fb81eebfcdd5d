// Step 8 of the pipeline: writing the document (serialised, canonical,
// compressed, HTML) or its debug dump.
#include "markprobe/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/HTMLtree.h>
#include <libxml/c14n.h>
#include <libxml/debugXML.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlsave.h>

namespace {

// Writes to a named file go to a temporary file beside it that replaces the
// target only when everything was written, so a failed save never leaves a
// truncated file behind. Special files (devices, pipes, links, "-") are
// written in place.
class OutputFile {
public:
  explicit OutputFile(const char *target) : target_(target) {
    if (target == nullptr || strcmp(target, "-") == 0)
      return;
    struct stat st;
    bool exists = lstat(target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
      return;
    std::string tmpl = std::string(target) + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
      failed_ = true;
      return;
    }
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    temp_ = tmpl;
  }
  ~OutputFile() {
    if (!temp_.empty())
      unlink(temp_.c_str());
  }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // The name to hand to the library's save call; null when no temporary
  // file could be made next to the target.
  const char *path() const {
    if (failed_)
      return nullptr;
    return temp_.empty() ? target_ : temp_.c_str();
  }
  // Moves the written file into place; false when that fails.
  bool commit() {
    if (temp_.empty())
      return true;
    bool ok = rename(temp_.c_str(), target_) == 0;
    if (ok)
      temp_.clear();
    return ok;
  }

private:
  const char *target_;
  std::string temp_;
  bool failed_ = false;
};

// fopen for the debug dump and the plain HTML dump; "wb" like the library.
FILE *openOutputStream(const char *path) {
  return path != nullptr ? fopen(path, "wb") : nullptr;
}

// The written size of a stream closed after output, or a failure.
bool closeStream(FILE *f) {
  bool ok = fflush(f) == 0 && !ferror(f);
  return fclose(f) == 0 && ok;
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
    OutputFile out(state->opt.output != nullptr ? state->opt.output : "-");
    if (out.path() == nullptr || compatSaveFile(out.path(), doc, false) < 0 || !out.commit())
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
  OutputFile out(state->opt.output);
  int fd = 1;
  if (state->opt.output == nullptr ||
      strcmp(state->opt.output, "-") == 0) { // "-": the library's stdout
    fflush(stdout);
  } else if (out.path() == nullptr ||
             (fd = open(out.path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
    state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  // Written through a descriptor of our own: the library's file streams
  // would hide write errors that only show when the stream is closed.
  xmlSaveCtxtPtr ctxt = xmlSaveToFd(fd, state->opt.encoding, saveOpts);
  if (ctxt == nullptr) {
    if (fd != 1)
      close(fd);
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
  if (fd != 1 && close(fd) != 0)
    failed = true;
  if (failed || !out.commit())
    state->progresult = MARKPROBE_ERR_OUT;
}

void saveHtml(markprobeState *state, xmlDocPtr doc) {
  const char *target = state->opt.output != nullptr ? state->opt.output : "-";
  if (state->opt.compress || state->opt.encoding != nullptr || state->opt.format == 1) {
    OutputFile out(target);
    if (out.path() == nullptr) {
      state->progresult = MARKPROBE_ERR_OUT;
      return;
    }
    int ret;
    if (state->opt.compress)
      ret = compatSaveFile(out.path(), doc, true);
    else
      ret = htmlSaveFileFormat(out.path(), doc, state->opt.encoding, state->opt.format == 1);
    if (ret < 0 || !out.commit())
      state->progresult = MARKPROBE_ERR_OUT;
    return;
  }
  OutputFile out(state->opt.output);
  FILE *f = stdout;
  if (state->opt.output != nullptr) {
    f = openOutputStream(out.path());
    if (f == nullptr) {
      fprintf(state->errStream, "failed to open %s\n", state->opt.output);
      state->progresult = MARKPROBE_ERR_OUT;
      return;
    }
  }
  bool ok = htmlDocDump(f, doc) >= 0;
  if (f != stdout)
    ok = closeStream(f) && ok && out.commit();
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
    OutputFile out(state->opt.output);
    FILE *f = stdout;
    if (state->opt.output != nullptr) {
      f = openOutputStream(out.path());
      if (f == nullptr) {
        fprintf(state->errStream, "failed to open %s\n", state->opt.output);
        state->progresult = MARKPROBE_ERR_OUT;
        return;
      }
    }
    xmlDebugDumpDocument(f, doc);
    if (f != stdout) {
      if (!closeStream(f) || !out.commit())
        state->progresult = MARKPROBE_ERR_OUT;
    }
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

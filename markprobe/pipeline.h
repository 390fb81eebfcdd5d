/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The per-document pipeline and the reading calls the SAX mode shares.
#pragma once

#include <cstring>

#include "markprobe/markprobe.h"

// The whole pipeline for one document (null: the --auto document).
void parseAndPrintFile(markprobeState *state, const char *filename);

// Reading one document with the parser context in state->ctxt ("-" is
// standard input).
xmlDocPtr parseXml(markprobeState *state, const char *filename);
xmlDocPtr parseHtml(markprobeState *state, const char *filename);

inline bool isStdin(const char *filename) {
  return strcmp(filename, "-") == 0;
}

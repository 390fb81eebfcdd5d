/* SPDX-License-Identifier: LGPL-2.1-or-later */
// SAX event tracing handler sets of markprobe --sax.
#pragma once

#include <libxml/parser.h>

// Each callback takes the run state (markprobeState) as its user data and
// counts itself in its `callbacks` field. Copy a whole set over the parser
// context's handler record; the tables themselves are never modified.
extern const xmlSAXHandler debugSAX2Handler; // namespace-aware element events
extern const xmlSAXHandler debugSAXHandler;  // SAX1 element events (initialized = 1)
extern const xmlSAXHandler emptySAXHandler;  // no callbacks, SAX2 magic only

struct markprobeState;
// SAX-mode processing of one file with the handler set the driver installed.
void testSAX(markprobeState *state, const char *filename);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The reader modes: --stream over a file, --walker over a parsed tree.
#pragma once

#include "markprobe/markprobe.h"

void streamFile(markprobeState *state, const char *filename);
void walkDoc(markprobeState *state, xmlDocPtr doc);

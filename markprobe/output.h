/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Writing the document of the pipeline (unless --noout).
#pragma once

#include "markprobe/markprobe.h"

void outputDoc(markprobeState *state, xmlDocPtr doc);

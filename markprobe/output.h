// Writing the document of the pipeline (unless --noout).
#pragma once

#include "markprobe/markprobe.h"

void outputDoc(markprobeState *state, xmlDocPtr doc);

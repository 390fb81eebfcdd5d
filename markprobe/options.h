/* SPDX-License-Identifier: LGPL-2.1-or-later */
// markprobe's command line: one table of options that the parser, the file
// loop's value lookup and the usage text all read.
#pragma once

#include <cstdio>

#include "markprobe/markprobe.h"

enum class OptionsOutcome {
  ok,      // go on (the result may hold 1 for too many paths)
  stop,    // the run ends: result set, message written
  exitNow, // a bad numeric value: the process ends at once with status 1
};

// Parses argv[1..] into opts; messages go to errStream, a failure code to
// *result. --version prints its report as it is met.
OptionsOutcome markprobeParseOptions(markprobeOptions *opts, int argc, char **argv, FILE *errStream,
                                     markprobeReturnCode *result);

// Whether arg is an option spelling whose value is the next argument.
bool optionTakesValue(const char *arg);

// The usage text, name being argv[0].
void usage(FILE *f, const char *name);
// The libxml2 version report.
void showVersion(FILE *errStream, const char *name);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Interactive document shell of markprobe --shell.
#pragma once

#include <cstdio>

#include <libxml/tree.h>

// Runs the line-oriented shell on doc: prompt on stdout, commands from stdin,
// command output on output (stdout when null). Does nothing when doc or
// filename is null. Never frees doc; frees only documents it loaded itself.
void markprobeShell(xmlDocPtr doc, const char *filename, FILE *output);

// The same with commands read from input (the fuzzer's scripts).
void markprobeShellFrom(xmlDocPtr doc, const char *filename, FILE *input, FILE *output);

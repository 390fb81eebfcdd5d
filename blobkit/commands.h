/* SPDX-License-Identifier: LGPL-2.1-or-later */
// blobkit's commands: list, describe and extract the entries of a resource bundle, held in a
// bundle file or in the resource sections of an ELF file.
#pragma once

#include <glib.h>

// Prints help for `command` (or the general usage): on standard output with status 0 when
// requested, else on standard error with status 1.
int cmd_help(gboolean requested, const gchar *command);

int blobkit_main(int argc, char **argv);

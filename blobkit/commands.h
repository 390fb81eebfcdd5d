// blobkit's commands: list, describe and extract the entries of a resource bundle.
#pragma once

#include <glib.h>

// Prints help for `command` (or the general usage): on standard output with status 0 when
// requested, else on standard error with status 1.
int cmd_help(gboolean requested, const gchar *command);

// A resource object over a bundle's bytes, or null when they are no bundle GIO can read safely.
typedef struct _GResource GResource;
GResource *resource_from_bytes(GBytes *bytes);

int blobkit_main(int argc, char **argv);

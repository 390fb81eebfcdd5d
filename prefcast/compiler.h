// The compiler driver: command line, discovery of schema and override files, the override
// pass and the output of the compiled schema cache.
#pragma once

#include <glib.h>

// Orders schema and override files: enumeration files first, then by bytes.
gint compare_strings(gconstpointer a, gconstpointer b);

// Applies the override files to the parsed schemas; FALSE when --strict ends the run.
gboolean set_overrides(GHashTable *schemas, gchar **override_files, gboolean strict);

// Writes every schema into the cache file; FALSE (with the error) when the write fails.
gboolean write_cache(GHashTable *schemas, const gchar *filename, GError **error);

// The whole program; returns the exit status.
int prefcast_main(int argc, char **argv);

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The compiler driver: command line, discovery of schema and override files, the override
// pass and the output of the compiled schema cache.
#pragma once

#include <glib.h>

#include <string>

#include "prefcast/schema.h"

// Reads a schema file whole, without blocking: a FIFO named like one reads as empty instead of
// waiting for a writer. FALSE with the error (worded as GLib's file reader words it).
gboolean read_schema_file(const gchar *filename, std::string *contents, GError **error);

// Orders schema and override files: enumeration files first, then by bytes.
gint compare_strings(gconstpointer a, gconstpointer b);

// Applies the override files to the parsed schemas; FALSE when --strict ends the run.
gboolean set_overrides(GHashTable *schemas, gchar **override_files, gboolean strict);

// The compiled cache in memory, or nullptr with the error; warns of nothing.
GBytes *serialise_cache(GHashTable *schemas, GError **error);

// Writes every schema into the cache file, after the warnings of undefined child schemas; FALSE
// (with the error) when the write fails.
gboolean write_cache(GHashTable *schemas, const gchar *filename, GError **error);

// What a run built, for a caller that is about to exit and lets the system reclaim it: freeing
// a hundred thousand records one by one costs about as much as building them.
struct PrefcastLeftovers {
  ParseState *state;
};

// The whole program; returns the exit status. Without `keep` everything is freed before return.
int prefcast_main(int argc, char **argv, PrefcastLeftovers *keep = nullptr);

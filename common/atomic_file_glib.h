/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The atomic writer for the GLib rooms: its failures as the GError that GLib's own whole-file
// write (g_file_set_contents) gives for the same failure, in GLib's message catalogue.
#pragma once

#include <glib.h>

#include "common/atomic_file.h"

// Sets `error` (G_FILE_ERROR) for `failure` while writing `filename`.
void kit_set_atomic_file_error(GError **error, const gchar *filename, const AtomicError &failure);

// g_file_set_contents through the atomic writer.
gboolean kit_file_set_contents(const gchar *filename, const gchar *contents, gssize length,
                               GError **error);

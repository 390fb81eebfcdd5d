/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Turning the table of resources into the gvdb tree of a bundle.
#pragma once

#include <glib.h>

// Builds the root table: one item per resource key holding its "(uuay)" entry, and one item
// per directory on the way to it. Takes each record's content. Null with `error` set when a
// resource key is also needed as a directory.
GHashTable *build_bundle_tree(GHashTable *files, GError **error);

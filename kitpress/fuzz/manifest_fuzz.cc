// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary manifests to the parser and the bundle-tree construction, in the
// dependency-listing mode so that no file is read and no child is started.
#include "kitpress/bundle.h"
#include "kitpress/manifest.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GHashTable *files = file_table_new();
  GError *error = nullptr;
  ManifestSettings settings;
  if (parse_manifest_text(reinterpret_cast<const gchar *>(data), static_cast<gssize>(size), FALSE,
                          &settings, files, &error)) {
    GHashTable *tree = build_bundle_tree(files, &error);
    if (tree != nullptr)
      g_hash_table_unref(tree);
  }
  g_clear_error(&error);
  g_hash_table_unref(files);
  return 0;
}

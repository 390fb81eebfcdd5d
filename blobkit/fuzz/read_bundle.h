/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the fuzz targets do with every bundle they find: read everything a command could, the
// walk of list and of details (every directory, every entry checked down to its data) and the
// extraction of every entry found.
#pragma once

#include "blobkit/bundle.h"

inline void read_bundle(GBytes *bytes) {
  std::unique_ptr<Bundle> bundle = Bundle::open(bytes);
  if (!bundle)
    return;
  for (bool check_data : {false, true})
    bundle->walk(
        "", check_data,
        [&](const std::string &path, gsize entry_size, guint32) {
          GError *error = nullptr;
          GBytes *content = bundle->extract(path.c_str(), &error);
          if (content != nullptr) {
            // What is handed out is exactly what the entry states.
            if (g_bytes_get_size(content) != entry_size)
              __builtin_trap();
            g_bytes_unref(content);
          }
          g_clear_error(&error);
        },
        [](const gchar *) {});
}

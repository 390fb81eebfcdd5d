// Opens arbitrary bytes as a bundle the way blobkit does and walks everything GIO then offers:
// every directory, every entry's size and flags, and every entry's (decompressed) data.
#include "blobkit/commands.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

static void walk(GResource *resource, const gchar *path, int depth) {
  if (depth > 64)
    return;
  gchar **children =
      g_resource_enumerate_children(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  for (gchar **child = children; child != nullptr && *child != nullptr; child++) {
    if (**child == '\0')
      continue;
    gchar *full = g_strconcat(path, *child, nullptr);
    gsize size = 0;
    guint32 flags = 0;
    if (g_resource_get_info(resource, full, G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags, nullptr)) {
      GBytes *data = g_resource_lookup_data(resource, full, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
      if (data != nullptr)
        g_bytes_unref(data);
    } else {
      walk(resource, full, depth + 1);
    }
    g_free(full);
  }
  g_strfreev(children);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GBytes *bytes = g_bytes_new(data, size);
  GResource *resource = resource_from_bytes(bytes);
  if (resource != nullptr) {
    walk(resource, "/", 0);
    g_resource_unref(resource);
  }
  g_bytes_unref(bytes);
  return 0;
}

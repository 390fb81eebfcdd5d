// SPDX-License-Identifier: LGPL-2.1-or-later
// bare FILE: the least any reader of a bundle does, the floor blobkit's one-entry commands are
// measured against: read the file whole and open it as a resource.
#include <gio/gio.h>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(argv[1], &contents, &size, nullptr))
    return 1;
  GBytes *bytes = g_bytes_new_take(contents, size);
  GResource *resource = g_resource_new_from_data(bytes, nullptr);
  g_bytes_unref(bytes);
  if (resource == nullptr)
    return 1;
  g_resource_unref(resource);
  return 0;
}

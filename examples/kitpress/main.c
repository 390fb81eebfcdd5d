/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The demo application: prints resources compiled into it with kitpress. */
#include "demo-resources.h"

#include <stdio.h>

static int print_resource (const char *path)
{
  GError *error = NULL;
  GBytes *data = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (data == NULL)
    {
      fprintf (stderr, "%s: %s\n", path, error->message);
      g_error_free (error);
      return 1;
    }
  fwrite (g_bytes_get_data (data, NULL), 1, g_bytes_get_size (data), stdout);
  g_bytes_unref (data);
  return 0;
}

int main (void)
{
  /* The generated constructor registered the bundle before main () ran. */
  if (demo_get_resource () == NULL)
    return 1;
  return print_resource ("/org/kit/demo/greeting.txt") || print_resource ("/org/kit/demo/css/style.css");
}

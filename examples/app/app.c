/* The kit's demonstration application. Its settings schema is compiled by prefcast, its
 * resources are embedded by kitpress (menu blanks stripped by markprobe), and it is compiled
 * through the SDK's CMake package (find_package (Kit)). */
#include "app-resources.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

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
  GSettingsSchemaSource *source = g_settings_schema_source_get_default ();
  GSettingsSchema *schema =
      source ? g_settings_schema_source_lookup (source, "org.kit.app", TRUE) : NULL;
  if (schema == NULL || app_get_resource () == NULL)
    {
      fprintf (stderr, "demo: schema or resources missing\n");
      return 1;
    }
  GSettingsBackend *backend = g_memory_settings_backend_new ();
  GSettings *settings = g_settings_new_full (schema, backend, NULL);
  gchar *menu = g_settings_get_string (settings, "menu-resource");
  int status = 0;
  if (g_settings_get_boolean (settings, "show-welcome"))
    status |= print_resource ("/org/kit/app/welcome.txt");
  status |= print_resource (menu);
  printf ("\n");
  g_free (menu);
  g_object_unref (settings);
  g_object_unref (backend);
  g_settings_schema_unref (schema);
  return status;
}

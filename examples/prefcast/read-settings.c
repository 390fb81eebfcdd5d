/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Reads the demo's settings the way the application does: through GSettings, with the schema
 * cache that prefcast compiled (GSETTINGS_SCHEMA_DIR) and the in-memory backend. */
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

int main(void) {
  GSettingsSchemaSource *source = g_settings_schema_source_get_default();
  GSettingsSchema *schema =
      source ? g_settings_schema_source_lookup(source, "org.kit.demo", TRUE) : NULL;
  if (schema == NULL) {
    g_printerr("schema org.kit.demo not found\n");
    return 1;
  }
  GSettingsBackend *backend = g_memory_settings_backend_new();
  GSettings *settings = g_settings_new_full(schema, backend, NULL);
  gchar *greeting = g_settings_get_string(settings, "greeting");
  gchar *theme = g_settings_get_string(settings, "theme");
  g_print("greeting: %s\n", greeting);
  g_print("window-width: %d\n", g_settings_get_int(settings, "window-width"));
  g_print("theme: %s\n", theme);
  g_free(greeting);
  g_free(theme);
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return 0;
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Reads keys through GSettings on the memory backend, as an application would:
 *   prefcast_gio_probe SCHEMADIR SCHEMA-ID KEY... [--domain DOMAIN LOCALEDIR]
 * prints each key's value in GVariant text form, one per line. */
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <libintl.h>
#include <locale.h>
#include <string.h>

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  if (argc < 4) {
    g_printerr("usage: %s SCHEMADIR SCHEMA-ID KEY... [--domain DOMAIN LOCALEDIR]\n", argv[0]);
    return 2;
  }
  int n_keys = argc - 3;
  if (argc >= 7 && strcmp(argv[argc - 3], "--domain") == 0) {
    bindtextdomain(argv[argc - 2], argv[argc - 1]);
    bind_textdomain_codeset(argv[argc - 2], "UTF-8");
    n_keys -= 3;
  }
  GError *error = NULL;
  GSettingsSchemaSource *source =
      g_settings_schema_source_new_from_directory(argv[1], NULL, TRUE, &error);
  if (source == NULL) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GSettingsSchema *schema = g_settings_schema_source_lookup(source, argv[2], FALSE);
  if (schema == NULL) {
    g_printerr("no schema %s\n", argv[2]);
    g_settings_schema_source_unref(source);
    return 1;
  }
  GSettingsBackend *backend = g_memory_settings_backend_new();
  GSettings *settings = g_settings_new_full(schema, backend, NULL);
  for (int i = 0; i < n_keys; i++) {
    GVariant *value = g_settings_get_value(settings, argv[3 + i]);
    gchar *text = g_variant_print(value, TRUE);
    g_print("%s\n", text);
    g_free(text);
    g_variant_unref(value);
  }
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  g_settings_schema_source_unref(source);
  return 0;
}

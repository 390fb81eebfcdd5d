// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prefcast_testing.h"

#include <glib.h>

// Runs the tool under test and looks at the result as an application would, through GIO, so no
// test has to decode the cache bytes itself.
RunResult run_prefcast(const std::vector<std::string> &args, const Env &env) {
  return run_tool("prefcast", args, env);
}

std::string schemalist(const std::string &body, const std::string &attributes) {
  return "<schemalist" + (attributes.empty() ? "" : " " + attributes) + ">\n" + body +
         "\n</schemalist>\n";
}

bool file_exists(const std::string &path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

GSettingsSchemaSource *open_schema_source(const std::string &dir) {
  return g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, TRUE, nullptr);
}

// An unopenable directory, an unknown schema and an unknown key all give "", and a caller cannot
// tell them apart. A present string default keeps its quotes when printed: blue comes back as
// 'blue' and an empty string as '', so neither is mistaken for an absent one.
std::string gio_default(const std::string &dir, const char *schema_id, const char *key) {
  std::string result;
  GSettingsSchemaSource *source = open_schema_source(dir);
  if (source == nullptr)
    return result;
  GSettingsSchema *schema = g_settings_schema_source_lookup(source, schema_id, FALSE);
  if (schema != nullptr && g_settings_schema_has_key(schema, key)) {
    GSettingsSchemaKey *k = g_settings_schema_get_key(schema, key);
    GVariant *v = g_settings_schema_key_get_default_value(k);
    gchar *text = g_variant_print(v, FALSE);
    result = text;
    g_free(text);
    g_variant_unref(v);
    g_settings_schema_key_unref(k);
  }
  if (schema != nullptr)
    g_settings_schema_unref(schema);
  g_settings_schema_source_unref(source);
  return result;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// Every schema installed on this machine by its packages compiles with prefcast, and GIO reads
// each schema and key back from our cache with the default that the XML (and the installed
// override files) give.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "prefcast_testing.h"

namespace {

// Compiles a copy of the installed schema sources and checks the cache against a second reading of
// the same XML. Markup callbacks fill one Expected from all files; the test then settles the types
// of overrides, lays the override files on top and compares each recorded default with GIO's. That
// order is needed because a schema may extend one from another file. The variable is unset during
// static initialisation, before a test can ask GIO for a default, because GIO prefers a
// per-desktop default when it names a desktop.
const bool desktop_unset = (g_unsetenv("XDG_CURRENT_DESKTOP"), true);

const char kSystemSchemas[] = "/usr/share/glib-2.0/schemas";

struct ExpectedKey {
  std::string type; // GVariant type of the value
  std::string default_text;
};

// schema id -> key name -> expected; filled from the XML with GLib's markup parser.
struct Expected {
  std::map<std::string, std::map<std::string, ExpectedKey>> schemas;
  std::map<std::string, std::string> extends; // schema id -> extended schema id
  // The open elements. on_end clears them, and while one is empty on_start passes over a <key>
  // outside a schema or a <default> outside a key.
  std::string schema, key;
  std::string *text = nullptr; // the <default> or <override> being read
};

void on_start(GMarkupParseContext *, const gchar *element, const gchar **names,
              const gchar **values, gpointer data, GError **) {
  auto *e = static_cast<Expected *>(data);
  auto attr = [&](const char *name) -> const char * {
    for (int i = 0; names[i]; i++)
      if (strcmp(names[i], name) == 0)
        return values[i];
    return nullptr;
  };
  if (strcmp(element, "schema") == 0) {
    e->schema = attr("id");
    // Makes the entry even when no key follows, so a schema without keys is still looked up in the
    // cache.
    e->schemas[e->schema];
    if (attr("extends"))
      e->extends[e->schema] = attr("extends");
  } else if (strcmp(element, "key") == 0 && !e->schema.empty()) {
    e->key = attr("name");
    // A key without a type refers to an enumeration, whose value is one nick (s), or to flags,
    // whose value is an array of nicks (as).
    std::string type = attr("type") ? attr("type") : attr("enum") ? "s" : "as";
    e->schemas[e->schema][e->key].type = type;
  } else if (strcmp(element, "default") == 0 && !e->key.empty()) {
    // Map entries do not move when others are added, so this pointer stays good until on_end
    // resets it.
    e->text = &e->schemas[e->schema][e->key].default_text;
    e->text->clear();
  } else if (strcmp(element, "override") == 0) {
    e->key = attr("name");
    e->text = &e->schemas[e->schema][e->key].default_text; // type taken from the ancestor later
    e->text->clear();
  }
}

void on_end(GMarkupParseContext *, const gchar *element, gpointer data, GError **) {
  auto *e = static_cast<Expected *>(data);
  // Without this reset, text after the element, even the blanks before the next tag, would be
  // appended to the default.
  if (strcmp(element, "default") == 0 || strcmp(element, "override") == 0)
    e->text = nullptr;
  if (strcmp(element, "key") == 0 || strcmp(element, "override") == 0)
    e->key.clear();
  if (strcmp(element, "schema") == 0)
    e->schema.clear();
}

void on_text(GMarkupParseContext *, const gchar *text, gsize length, gpointer data, GError **) {
  auto *e = static_cast<Expected *>(data);
  // One default can arrive in several calls, for example around a CDATA section, hence the append.
  // Text of other elements finds a null pointer and is dropped.
  if (e->text)
    e->text->append(text, length);
}

bool has_suffix(const std::string &s, const char *suffix) {
  return g_str_has_suffix(s.c_str(), suffix);
}

// Type annotations are on, so a failure that is only a difference of type shows, as in 5 against
// uint32 5.
std::string print(GVariant *v) {
  gchar *text = g_variant_print(v, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

TEST(RealSchemas, InstalledSchemasCompileAndReadBack) {
  std::vector<std::string> names = list_dir(kSystemSchemas);
  std::vector<std::string> schema_files, override_files;
  for (const auto &n : names) {
    if (has_suffix(n, ".gschema.xml") || has_suffix(n, ".enums.xml"))
      schema_files.push_back(n);
    if (has_suffix(n, ".gschema.override"))
      override_files.push_back(n);
  }
  if (schema_files.empty())
    GTEST_SKIP() << "no schemas installed in " << kSystemSchemas;

  // Only the sources are copied; the directory's own compiled cache is never looked at.
  TempDir dir;
  for (const auto &n : schema_files)
    write_file(dir.file(n), read_file(std::string(kSystemSchemas) + "/" + n));
  for (const auto &n : override_files)
    write_file(dir.file(n), read_file(std::string(kSystemSchemas) + "/" + n));
  RunResult r = run_prefcast({dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Deprecated-path warnings are allowed; nothing may be refused or ignored.
  std::string err = r.err;
  size_t pos;
  // Each pass cuts one warning from its first word through its newline; whatever else was printed
  // remains and fails the comparison with "".
  while ((pos = err.find("Warning: Schema ")) != std::string::npos)
    err.erase(pos, err.find('\n', pos) - pos + 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.out, "");

  Expected expected;
  GMarkupParser parser = {on_start, on_end, on_text, nullptr, nullptr};
  for (const auto &n : schema_files) {
    std::string xml = read_file(dir.file(n));
    // All files share one Expected, so schemas add up across them. CDATA must come as text, or a
    // default written that way would be recorded as empty.
    GMarkupParseContext *ctx = g_markup_parse_context_new(
        &parser,
        static_cast<GMarkupParseFlags>(G_MARKUP_TREAT_CDATA_AS_TEXT | G_MARKUP_IGNORE_QUALIFIED),
        &expected, nullptr);
    ASSERT_TRUE(g_markup_parse_context_parse(ctx, xml.data(), xml.size(), nullptr)) << n;
    g_markup_parse_context_free(ctx);
  }
  // Override elements take the type of the key they override.
  for (auto &[id, keys] : expected.schemas)
    for (auto &[name, key] : keys)
      for (std::string a = id; key.type.empty() && expected.extends.count(a);) {
        // Climbs one step at a time until a type turns up. If C overrides a key that A declares,
        // and C extends B, which extends A, then B has no entry and the climb goes on to A.
        a = expected.extends[a];
        // Asking with count first matters: indexing would add the key to the ancestor, and the
        // cache would then be expected to list it there.
        if (expected.schemas[a].count(name))
          key.type = expected.schemas[a][name].type;
      }
  // Installed override files replace desktop-independent defaults; later files win.
  for (const auto &n : override_files) {
    GKeyFile *kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, dir.file(n).c_str(), G_KEY_FILE_NONE, nullptr)) << n;
    gchar **groups = g_key_file_get_groups(kf, nullptr);
    for (gchar **g = groups; *g; g++) {
      // A group such as org.x:GNOME holds for one desktop only, and none is set here, so it must
      // not change the expected default.
      if (strchr(*g, ':') || !expected.schemas.count(*g))
        continue;
      gchar **keys = g_key_file_get_keys(kf, *g, nullptr, nullptr);
      for (gchar **k = keys; *k; k++)
        if (expected.schemas[*g].count(*k)) {
          // The raw value is wanted because it is GVariant text; the string getter would process
          // backslash escapes first.
          gchar *v = g_key_file_get_value(kf, *g, *k, nullptr);
          expected.schemas[*g][*k].default_text = v;
          g_free(v);
        }
      g_strfreev(keys);
    }
    g_strfreev(groups);
    g_key_file_free(kf);
  }

  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  size_t n_keys = 0;
  for (const auto &[id, keys] : expected.schemas) {
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, id.c_str(), FALSE);
    ASSERT_NE(schema, nullptr) << id;
    for (const auto &[name, key] : keys) {
      ASSERT_TRUE(g_settings_schema_has_key(schema, name.c_str())) << id << " " << name;
      GSettingsSchemaKey *k = g_settings_schema_get_key(schema, name.c_str());
      // The type steers the parse: 5 read as u gives a uint32, while without a type it would be an
      // int32 and never equal GIO's value.
      GVariant *want = g_variant_parse(G_VARIANT_TYPE(key.type.c_str()), key.default_text.c_str(),
                                       nullptr, nullptr, nullptr);
      ASSERT_NE(want, nullptr) << id << " " << name << ": " << key.default_text;
      GVariant *got = g_settings_schema_key_get_default_value(k);
      // Values are compared, not their text, so 0.50 in the XML matches a default that prints as
      // 0.5.
      EXPECT_TRUE(g_variant_equal(got, want))
          << id << " " << name << ": " << print(got) << " vs " << print(want);
      g_variant_unref(got);
      g_variant_unref(want);
      g_settings_schema_key_unref(k);
      n_keys++;
    }
    g_settings_schema_unref(schema);
  }
  g_settings_schema_source_unref(source);
  // With no key recorded the loops above would pass without testing anything.
  EXPECT_GT(n_keys, 0u);
  RecordProperty("schemas", static_cast<int>(expected.schemas.size()));
  RecordProperty("keys", static_cast<int>(n_keys));
  std::printf("checked %zu schemas, %zu keys\n", expected.schemas.size(), n_keys);
}

} // namespace

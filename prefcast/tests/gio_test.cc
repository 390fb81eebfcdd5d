// SPDX-License-Identifier: LGPL-2.1-or-later
// GIO is the consumer of the cache: compile schemas with prefcast, then read them back through
// GIO's schema API and GSettings, and compare with what the schema and override files say.
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gvdb/gvdb-reader.h"
#include "prefcast_testing.h"

namespace {

// Per-desktop defaults are chosen from XDG_CURRENT_DESKTOP, which GIO reads once per process;
// this process looks at the desktop-independent defaults only.
const bool desktop_unset = (g_unsetenv("XDG_CURRENT_DESKTOP"), true);

// The expected values in the tests below are tied to this text. A few details are deliberate
// inputs: 'blue' is negative, so enum values must keep their sign; the range element of "small" is
// empty, which stands for the whole byte range; the default of "greeting" has spaces around it
// that must not reach the value; and org.kit.base, org.kit.derived and org.kit.item have no path,
// which makes them relocatable.
const char kSchemas[] = R"xml(<schemalist gettext-domain="prefcast-test">
  <enum id="org.kit.Color">
    <value nick="red" value="1"/><value nick="green" value="2"/><value nick="blue" value="-5"/>
  </enum>
  <flags id="org.kit.Opts"><value nick="bold" value="1"/><value nick="italic" value="4"/></flags>
  <schema id="org.kit.app" path="/org/kit/app/">
    <key name="count" type="i"><default>5</default><range min="0" max="10"/></key>
    <key name="ratio" type="d"><default>0.5</default><range min="0.0" max="1.0"/></key>
    <key name="small" type="y"><range/><default>7</default></key>
    <key name="color" enum="org.kit.Color">
      <default>'green'</default>
      <aliases><alias value="verde" target="green"/></aliases>
    </key>
    <key name="style" flags="org.kit.Opts"><default>['bold']</default></key>
    <key name="mode" type="s">
      <choices><choice value="fast"/><choice value="slow"/></choices>
      <default>'fast'</default>
    </key>
    <key name="tags" type="as">
      <choices><choice value="a"/><choice value="b"/></choices><default>['a']</default>
    </key>
    <key name="greeting" type="s"><default l10n="messages">  'Hello'  </default></key>
    <key name="when" type="s"><default l10n="time" context="clock">'%H:%M'</default></key>
    <key name="point" type="(ii)"><default>(1, 2)</default><summary>A point</summary></key>
    <key name="flag" type="b"><default>true</default></key>
    <child name="window" schema="org.kit.app.window"/>
  </schema>
  <schema id="org.kit.app.window" path="/org/kit/app/window/">
    <key name="width" type="u"><default>640</default></key>
  </schema>
  <schema id="org.kit.base">
    <key name="size" type="i"><default>1</default><range min="0" max="3"/></key>
    <key name="name" type="s"><default>'base'</default></key>
  </schema>
  <schema id="org.kit.derived" extends="org.kit.base">
    <override name="size">2</override>
    <key name="extra" type="b"><default>false</default></key>
  </schema>
  <schema id="org.kit.item"><key name="v" type="i"><default>0</default></key></schema>
  <schema id="org.kit.items" list-of="org.kit.item" path="/org/kit/items:/"/>
</schemalist>
)xml";

// A group with a desktop name after the colon changes the default for that desktop alone. KDE sets
// count but not flag, so the tests can tell a per-desktop value from one that falls back to the
// general default.
const char kOverridesA[] = R"([org.kit.app]
count=7
color='blue'
style=['bold', 'italic']
[org.kit.app:GNOME]
count=8
flag=false
[org.kit.app:KDE]
count=9
)";

// This names just count, so color and style keep the values from the first file, and so do the
// per-desktop values of count.
const char kOverridesB[] = "[org.kit.app]\ncount=6\n";

// Compiles the schemas once per suite and lets the tests share the directory and the opened
// source, which they only read. CacheLayout derives from this class and inherits the static setup,
// so googletest runs it again for that suite and fills the same static members anew.
class CompiledCache : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    write_file(dir_->file("org.kit.gschema.xml"), kSchemas);
    write_file(dir_->file("10_a.gschema.override"), kOverridesA);
    write_file(dir_->file("20_b.gschema.override"), kOverridesB);
    RunResult r = run_prefcast({"--strict", dir_->path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Any text in r.err stops the setup even when the status is 0, so the sample schemas must
    // compile without a message.
    ASSERT_EQ(r.err, "");
    source_ = open_schema_source(dir_->path());
    ASSERT_NE(source_, nullptr);
  }
  static void TearDownTestSuite() {
    if (source_)
      g_settings_schema_source_unref(source_);
    delete dir_;
  }

  // Hands the caller a reference to release. The FALSE limits the lookup to source_ itself, so a
  // schema installed on the host cannot satisfy it. A failed lookup is recorded with EXPECT
  // because ASSERT cannot be used in a function that returns a value; the null is still returned.
  static GSettingsSchema *schema(const char *id) {
    GSettingsSchema *s = g_settings_schema_source_lookup(source_, id, FALSE);
    EXPECT_NE(s, nullptr) << id;
    return s;
  }
  // Asks for type annotations, which is why the expected texts say "byte 0x07" and "uint32 640",
  // while an int32, a boolean, a double or a string prints bare.
  static std::string print(GVariant *v) {
    gchar *text = g_variant_print(v, TRUE);
    std::string result = text;
    g_free(text);
    return result;
  }
  static std::string default_of(const char *id, const char *key) {
    GSettingsSchema *s = schema(id);
    GSettingsSchemaKey *k = g_settings_schema_get_key(s, key);
    GVariant *v = g_settings_schema_key_get_default_value(k);
    std::string result = print(v);
    g_variant_unref(v);
    g_settings_schema_key_unref(k);
    g_settings_schema_unref(s);
    return result;
  }
  // GIO answers with a pair: a word for the kind of restriction and a boxed variant with its
  // details. For count that is 'range' and the two limits (0, 10).
  static std::string range_of(const char *id, const char *key) {
    GSettingsSchema *s = schema(id);
    GSettingsSchemaKey *k = g_settings_schema_get_key(s, key);
    GVariant *v = g_settings_schema_key_get_range(k);
    std::string result = print(v);
    g_variant_unref(v);
    g_settings_schema_key_unref(k);
    g_settings_schema_unref(s);
    return result;
  }
  // Takes ownership of the array and frees it; a null array gives an empty result. Sorting makes
  // comparisons independent of the order in which GIO returns names, so this helper must not be
  // used where the order itself is under test.
  static std::vector<std::string> strv(gchar **v) {
    std::vector<std::string> result;
    for (gchar **p = v; p && *p; p++)
      result.emplace_back(*p);
    g_strfreev(v);
    std::sort(result.begin(), result.end());
    return result;
  }
  // Reads keys in a separate process, because GIO fixes its list of desktops once per process and
  // this one runs with none. The schema directory goes in front of the arguments, so callers begin
  // with the schema id.
  static RunResult probe(const std::vector<std::string> &args,
                         const std::map<std::string, std::optional<std::string>> &env = {}) {
    RunOptions opts;
    opts.args = {dir_->path()};
    opts.args.insert(opts.args.end(), args.begin(), args.end());
    opts.env = {
        {"XDG_CURRENT_DESKTOP", std::nullopt}, {"LANGUAGE", std::nullopt}, {"LC_ALL", "C.UTF-8"}};
    // Entries from the caller replace the ones above, so a test can set one variable and keep the
    // neutral values of the others, whatever the environment of the test run holds.
    for (const auto &[name, value] : env)
      opts.env[name] = value;
    return run_program(kit_bin("prefcast_gio_probe"), opts);
  }

  static TempDir *dir_;
  static GSettingsSchemaSource *source_;
};

TempDir *CompiledCache::dir_ = nullptr;
GSettingsSchemaSource *CompiledCache::source_ = nullptr;

TEST_F(CompiledCache, SchemaIdsAndPaths) {
  gchar **non_relocatable, **relocatable;
  // The FALSE keeps schemas from parent sources out. Both arrays belong to the caller, and strv()
  // frees them.
  g_settings_schema_source_list_schemas(source_, FALSE, &non_relocatable, &relocatable);
  // A fixed path is what puts a schema in this group; the list schema org.kit.items has one too.
  EXPECT_EQ(strv(non_relocatable),
            (std::vector<std::string>{"org.kit.app", "org.kit.app.window", "org.kit.items"}));
  EXPECT_EQ(strv(relocatable),
            (std::vector<std::string>{"org.kit.base", "org.kit.derived", "org.kit.item"}));
  GSettingsSchema *app = schema("org.kit.app");
  EXPECT_STREQ(g_settings_schema_get_path(app), "/org/kit/app/");
  EXPECT_STREQ(g_settings_schema_get_id(app), "org.kit.app");
  g_settings_schema_unref(app);
  GSettingsSchema *base = schema("org.kit.base");
  EXPECT_EQ(g_settings_schema_get_path(base), nullptr);
  g_settings_schema_unref(base);
}

TEST_F(CompiledCache, KeyNamesAndTypes) {
  GSettingsSchema *app = schema("org.kit.app");
  // The child "window" is missing here on purpose: the cache stores it under "window/", and GIO
  // reports it as a child, not a key.
  EXPECT_EQ(strv(g_settings_schema_list_keys(app)),
            (std::vector<std::string>{"color", "count", "flag", "greeting", "mode", "point",
                                      "ratio", "small", "style", "tags", "when"}));
  // The schema text gives no type for color and style. An enum key is stored as the nick, a
  // string, and a flags key as an array of nicks.
  const std::pair<const char *, const char *> types[] = {
      {"count", "i"}, {"ratio", "d"}, {"small", "y"},    {"color", "s"}, {"style", "as"},
      {"mode", "s"},  {"tags", "as"}, {"point", "(ii)"}, {"flag", "b"},  {"greeting", "s"}};
  for (const auto &[name, type] : types) {
    GSettingsSchemaKey *k = g_settings_schema_get_key(app, name);
    EXPECT_STREQ(g_variant_type_peek_string(g_settings_schema_key_get_value_type(k)), type) << name;
    EXPECT_STREQ(g_settings_schema_key_get_name(k), name);
    g_settings_schema_key_unref(k);
  }
  g_settings_schema_unref(app);
}

// Besides count, three rows depend on more than the schema text: color and style come from the
// first override file, since the second does not mention them, and greeting has lost the spaces
// around its quotes. The flag stays true because false is set for GNOME alone.
TEST_F(CompiledCache, DefaultsFollowTheSchemaAndTheLaterOverrideFile) {
  const std::pair<const char *, const char *> defaults[] = {
      {"count", "6"}, // 5 in the schema, 7 in 10_a, 6 in 20_b: the later file wins
      {"ratio", "0.5"},        {"small", "byte 0x07"},
      {"color", "'blue'"},     {"style", "['bold', 'italic']"},
      {"mode", "'fast'"},      {"tags", "['a']"},
      {"greeting", "'Hello'"}, {"when", "'%H:%M'"},
      {"point", "(1, 2)"},     {"flag", "true"},
  };
  for (const auto &[key, value] : defaults)
    EXPECT_EQ(default_of("org.kit.app", key), value) << key;
  EXPECT_EQ(default_of("org.kit.app.window", "width"), "uint32 640");
}

// Nicks and choices come back in the order of the schema file, and the alias 'verde' is not listed
// among the colors. Choices are reported as 'enum' even for the array key tags, while a key with
// no restriction gives 'type' and an empty array.
TEST_F(CompiledCache, RangesAsGioShowsThem) {
  EXPECT_EQ(range_of("org.kit.app", "count"), "('range', <(0, 10)>)");
  EXPECT_EQ(range_of("org.kit.app", "ratio"), "('range', <(0.0, 1.0)>)");
  EXPECT_EQ(range_of("org.kit.app", "small"), "('range', <(byte 0x00, byte 0xff)>)");
  EXPECT_EQ(range_of("org.kit.app", "color"), "('enum', <['red', 'green', 'blue']>)");
  EXPECT_EQ(range_of("org.kit.app", "style"), "('flags', <['bold', 'italic']>)");
  EXPECT_EQ(range_of("org.kit.app", "mode"), "('enum', <['fast', 'slow']>)");
  EXPECT_EQ(range_of("org.kit.app", "tags"), "('enum', <['a', 'b']>)");
  EXPECT_EQ(range_of("org.kit.app", "flag"), "('type', <@ab []>)");
}

// Both limits of a range belong to it, so 10 passes for count while 11 and -1 fail. For the flags
// key the check looks at the elements of the array, so one unknown nick is enough to reject it.
TEST_F(CompiledCache, RangeChecksAcceptMembersOnly) {
  GSettingsSchema *app = schema("org.kit.app");
  struct {
    const char *key, *text;
    bool ok;
  } cases[] = {
      {"count", "10", true},       {"count", "11", false},        {"count", "-1", false},
      {"color", "'red'", true},    {"color", "'purple'", false},  {"mode", "'slow'", true},
      {"mode", "'medium'", false}, {"style", "['italic']", true}, {"style", "['under']", false}};
  for (const auto &c : cases) {
    GSettingsSchemaKey *k = g_settings_schema_get_key(app, c.key);
    // Parsing with the key's own type gives the check a value of the right type, so a refusal can
    // come only from the restriction and not from a type mismatch.
    GVariant *v =
        g_variant_parse(g_settings_schema_key_get_value_type(k), c.text, nullptr, nullptr, nullptr);
    EXPECT_EQ(bool(g_settings_schema_key_range_check(k, v)), c.ok) << c.key << " " << c.text;
    g_variant_unref(v);
    g_settings_schema_key_unref(k);
  }
  g_settings_schema_unref(app);
}

TEST_F(CompiledCache, GSettingsOnTheMemoryBackend) {
  GSettingsSchema *app = schema("org.kit.app");
  GSettingsBackend *backend = g_memory_settings_backend_new();
  // The null path makes GSettings use the path from the schema, which works here because
  // org.kit.app has one. Nothing has been written to the backend yet, so the first reads return
  // defaults.
  GSettings *settings = g_settings_new_full(app, backend, nullptr);
  GVariant *count = g_settings_get_value(settings, "count");
  EXPECT_EQ(print(count), "6");
  g_variant_unref(count);
  EXPECT_EQ(g_settings_get_enum(settings, "color"), -5);  // 'blue'
  EXPECT_EQ(g_settings_get_flags(settings, "style"), 5u); // bold | italic
  // The number is turned into its nick before it is stored: 2 becomes 'green', which the string
  // read below shows. The alias for the same value is not used for writing.
  EXPECT_TRUE(g_settings_set_enum(settings, "color", 2));
  gchar *color = g_settings_get_string(settings, "color");
  EXPECT_STREQ(color, "green");
  g_free(color);

  // Children: listed by name, and opened with the referenced schema under the child path.
  EXPECT_EQ(strv(g_settings_schema_list_children(app)), std::vector<std::string>{"window"});
  GSettings *window = g_settings_get_child(settings, "window");
  gchar *child_id, *child_path;
  // The property reads return copies, which are freed below; the final null ends the argument
  // list.
  g_object_get(window, "schema-id", &child_id, "path", &child_path, nullptr);
  EXPECT_STREQ(child_id, "org.kit.app.window");
  EXPECT_STREQ(child_path, "/org/kit/app/window/");
  EXPECT_EQ(g_settings_get_uint(window, "width"), 640u);
  g_free(child_id);
  g_free(child_path);
  g_object_unref(window);
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(app);
}

// An alias is accepted in stored data and read as its target. The key file already holds 'verde'
// when the settings object is created, so the value comes from outside and does not pass through a
// GSettings setter.
TEST_F(CompiledCache, AliasesAreResolvedWhenStoredValuesAreRead) {
  TempDir store;
  std::string keyfile = store.file("settings.ini");
  // The group name is the schema path without its outer slashes, because the backend below is
  // rooted at "/".
  write_file(keyfile, "[org/kit/app]\ncolor='verde'\n");
  GSettingsSchema *app = schema("org.kit.app");
  GSettingsBackend *backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
  GSettings *settings = g_settings_new_full(app, backend, nullptr);
  gchar *color = g_settings_get_string(settings, "color");
  EXPECT_STREQ(color, "green");
  EXPECT_EQ(g_settings_get_enum(settings, "color"), 2);
  g_free(color);
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(app);
}

// The derived schema adds just "extra" itself; "name" and "size" show up through org.kit.base. The
// last default check makes sure that the override stays in the derived schema and leaves the base
// at 1.
TEST_F(CompiledCache, ExtendsInheritsKeysAndOverrides) {
  GSettingsSchema *derived = schema("org.kit.derived");
  EXPECT_EQ(strv(g_settings_schema_list_keys(derived)),
            (std::vector<std::string>{"extra", "name", "size"}));
  g_settings_schema_unref(derived);
  EXPECT_EQ(default_of("org.kit.derived", "size"), "2");
  EXPECT_EQ(default_of("org.kit.derived", "name"), "'base'");
  EXPECT_EQ(default_of("org.kit.base", "size"), "1");
  // An override keeps the range of the key it overrides.
  EXPECT_EQ(range_of("org.kit.derived", "size"), "('range', <(0, 3)>)");
}

// Every row needs a fresh process, as explained at probe(). The two lines of output are count and
// flag. Under GNOME both change, to 8 and false; under KDE count becomes 9 and flag falls back to
// true. In "Other:KDE" the first name has no values, so the next one decides, and "Unknown" ends
// at the general defaults 6 and true.
TEST_F(CompiledCache, PerDesktopDefaults) {
  const std::pair<std::optional<std::string>, const char *> cases[] = {
      {std::nullopt, "6\ntrue\n"}, {"GNOME", "8\nfalse\n"},  {"KDE", "9\ntrue\n"},
      {"Other:KDE", "9\ntrue\n"},  {"Unknown", "6\ntrue\n"},
  };
  for (const auto &[desktop, expected] : cases) {
    RunResult r = probe({"org.kit.app", "count", "flag"}, {{"XDG_CURRENT_DESKTOP", desktop}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << desktop.value_or("(unset)");
  }
}

TEST_F(CompiledCache, LocalisedDefaultsAreTranslated) {
  TempDir locale;
  std::string po = locale.file("prefcast-test.po");
  // The message ids include the quotes, since the text that is translated is the whole default in
  // GVariant form; a translation must therefore parse as a string value too. The clock entry needs
  // its msgctxt, because the key "when" has a context and is looked up together with it.
  write_file(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                 "msgid \"'Hello'\"\nmsgstr \"'Hallo'\"\n\n"
                 "msgctxt \"clock\"\nmsgid \"'%H:%M'\"\nmsgstr \"'%H.%M'\"\n");
  // The same catalogue is installed under both categories: greeting has l10n="messages" and is
  // looked up in LC_MESSAGES, while when has l10n="time" and is looked up in LC_TIME. With one
  // directory left out, one of the two keys would stay untranslated.
  for (const char *category : {"LC_MESSAGES", "LC_TIME"}) {
    std::string out = locale.path() + "/de/" + category;
    g_mkdir_with_parents(out.c_str(), 0755);
    RunOptions msgfmt;
    msgfmt.args = {"-o", out + "/prefcast-test.mo", po};
    RunResult made = run_program("/usr/bin/msgfmt", msgfmt);
    // Without a working msgfmt there is no catalogue to read, so the test is skipped, not failed.
    if (made.status != 0)
      GTEST_SKIP() << "msgfmt is not available: " << made.err;
  }
  // The probe recognises --domain only as the third argument from the end. With the program name
  // and the schema directory argc is 8 here, so it counts 8 - 3 - 3 = 2 keys.
  std::vector<std::string> args = {"org.kit.app", "greeting",      "when",
                                   "--domain",    "prefcast-test", locale.path()};
  RunResult de = probe(args, {{"LANGUAGE", "de"}});
  EXPECT_EQ(de.status, 0) << de.err;
  EXPECT_EQ(de.out, "'Hallo'\n'%H.%M'\n");
  // The catalogues are still in place, but LANGUAGE is not set, so the untranslated defaults must
  // come back.
  RunResult plain = probe(args);
  EXPECT_EQ(plain.out, "'Hello'\n'%H:%M'\n");
}

// The cache's own layout, as GIO's reader relies on it.
class CacheLayout : public CompiledCache {
protected:
  // Opens the compiled file directly for each test, which exposes the entries that GIO's schema
  // API interprets or hides. The message of the error is read only when the assertion fails, so a
  // null error is harmless after a successful open.
  void SetUp() override {
    GError *error = nullptr;
    root_ = gvdb_table_new(dir_->file("gschemas.compiled").c_str(), TRUE, &error);
    ASSERT_NE(root_, nullptr) << error->message;
  }
  void TearDown() override { gvdb_table_free(root_); }
  // Returns text in every case: a marker for a missing schema or entry, otherwise the type string,
  // a space and the printed value. Absence can thus be compared like any other result, and the
  // leading type catches a wrong layout even where the value would print the same.
  std::string value(const char *schema_id, const char *key) {
    GvdbTable *table = gvdb_table_get_table(root_, schema_id);
    if (table == nullptr)
      return "<no schema>";
    GVariant *v = gvdb_table_get_value(table, key);
    gvdb_table_free(table);
    if (v == nullptr)
      return "<none>";
    std::string result = std::string(g_variant_get_type_string(v)) + " " + print(v);
    g_variant_unref(v);
    return result;
  }
  GvdbTable *root_ = nullptr;
};

TEST_F(CacheLayout, ListsAreInByteOrder) {
  gchar **ids = gvdb_table_list(root_, "");
  // Copied by hand and not through strv(), which sorts and would hide a wrong order.
  std::vector<std::string> listed;
  for (gchar **p = ids; *p; p++)
    listed.emplace_back(*p);
  g_strfreev(ids);
  EXPECT_EQ(listed, (std::vector<std::string>{"org.kit.app", "org.kit.app.window", "org.kit.base",
                                              "org.kit.derived", "org.kit.item", "org.kit.items"}));
  GvdbTable *app = gvdb_table_get_table(root_, "org.kit.app");
  gchar **names = gvdb_table_list(app, "");
  listed.clear();
  for (gchar **p = names; *p; p++)
    listed.emplace_back(*p);
  g_strfreev(names);
  gvdb_table_free(app);
  // The child keeps its trailing slash in the listing, and the entries that begin with a dot, such
  // as ".path", do not appear, although value() can read them by name.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"color", "count", "flag", "greeting", "mode", "point",
                                      "ratio", "small", "style", "tags", "when", "window/"}));
  GvdbTable *items = gvdb_table_get_table(root_, "org.kit.items");
  EXPECT_EQ(gvdb_table_list(items, ""), nullptr); // no keys: the list item holds nothing
  gvdb_table_free(items);
}

// An entry is a tuple that starts with the default; a plain key like point has nothing else in it.
// Extra members follow as a pair of a tag byte and its data, as with small, where 0x72 comes
// before the minimum and maximum.
TEST_F(CacheLayout, CompiledValues) {
  EXPECT_EQ(value("org.kit.app", "small"),
            "(y(y(yy))) (byte 0x07, (byte 0x72, (byte 0x00, byte 0xff)))");
  EXPECT_EQ(value("org.kit.app", "point"), "((ii)) ((1, 2),)");
  EXPECT_EQ(value("org.kit.app", "greeting"),
            "(s(y(ys))) ('Hello', (byte 0x6c, (byte 0x6d, \"'Hello'\")))");
  // Context and message are joined by the character U+0004, the separator gettext uses in its
  // catalogues, so the stored text can serve as the lookup key unchanged.
  EXPECT_EQ(value("org.kit.app", "when"),
            "(s(y(ys))) ('%H:%M', (byte 0x6c, (byte 0x74, \"clock\\u0004'%H:%M'\")))");
  // Only GNOME is in the dictionary, because the KDE group sets no value for flag.
  EXPECT_EQ(value("org.kit.app", "flag"), "(b(ya{sv})) (true, (byte 0x64, {'GNOME': <false>}))");
  EXPECT_EQ(value("org.kit.app", "window/"), "s 'org.kit.app.window'");
  EXPECT_EQ(value("org.kit.app.window", "width"), "(u) (uint32 640,)");
  // Tags of the string-info member: 'e' enum, 'f' flags, 'c' choices.
  EXPECT_EQ(value("org.kit.app", "color").substr(0, 24), "(s(yau)) ('blue', (byte ");
  EXPECT_NE(value("org.kit.app", "color").find("(byte 0x65, [uint32 1, "), std::string::npos);
  EXPECT_NE(value("org.kit.app", "style").find("(byte 0x66, [uint32 1, "), std::string::npos);
  EXPECT_NE(value("org.kit.app", "mode").find("(byte 0x63, [uint32 0, "), std::string::npos);
}

// Properties of a schema sit in the same table as its keys, under names with a leading dot, and
// their values are plain strings without the tuple that wraps a key's default.
TEST_F(CacheLayout, SchemaEntries) {
  EXPECT_EQ(value("org.kit.app", ".path"), "s '/org/kit/app/'");
  EXPECT_EQ(value("org.kit.app", ".gettext-domain"), "s 'prefcast-test'");
  // Only schemas with localised defaults carry their domain.
  EXPECT_EQ(value("org.kit.base", ".gettext-domain"), "<none>");
  EXPECT_EQ(value("org.kit.base", ".path"), "<none>");
  EXPECT_EQ(value("org.kit.derived", ".extends"), "s 'org.kit.base'");
  EXPECT_EQ(value("org.kit.items", ".list-of"), "s 'org.kit.item'");
  EXPECT_EQ(value("org.kit.items", ".path"), "s '/org/kit/items:/'");
}

// The input has an enum but no schema, and compiling it must still succeed and leave a file that
// GIO can open. Both lists then come back as empty arrays, not null, which is what g_strv_length
// needs.
TEST(EmptyCache, NoSchemasGiveAnEmptyButValidCache) {
  TempDir dir;
  write_file(dir.file("types.enums.xml"),
             "<schemalist><enum id='e'><value nick='aa' value='1'/></enum></schemalist>");
  RunResult r = run_prefcast({"--strict", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  gchar **non_relocatable, **relocatable;
  g_settings_schema_source_list_schemas(source, FALSE, &non_relocatable, &relocatable);
  EXPECT_EQ(g_strv_length(non_relocatable) + g_strv_length(relocatable), 0u);
  g_strfreev(non_relocatable);
  g_strfreev(relocatable);
  g_settings_schema_source_unref(source);
}

} // namespace

namespace {

// Keys of one enumeration, or with the same choices, share one table in the compiler; aliases
// of one key must not reach the others, whichever comes first.
TEST(SharedTables, AnAliasBelongsOnlyToTheKeyThatGivesIt) {
  // Both fragments start inside the opening tag of a key and close it themselves, and they leave
  // out the end tag so that an aliases element can be added after the default.
  const std::string plain_enum = "enum='E'><default>'aa'</default>";
  const std::string choices = "type='s'><choices><choice value='x'/><choice value='y'/></choices>"
                              "<default>'x'</default>";
  TempDir dir;
  // The key with the alias stands between two keys without it, for the enum and for the choices.
  // An alias that leaked into the shared table would therefore show up whether it affected keys
  // compiled earlier or later.
  write_file(dir.file("a.gschema.xml"),
             schemalist("<enum id='E'><value nick='aa' value='0'/><value nick='bb' value='1'/>"
                        "</enum><schema id='t' path='/t/'>"
                        "<key name='k1' " +
                        plain_enum +
                        "</key>"
                        "<key name='k2' " +
                        plain_enum +
                        "<aliases><alias value='cc' target='bb'/></aliases></key>"
                        "<key name='k3' " +
                        plain_enum +
                        "</key>"
                        "<key name='c1' " +
                        choices +
                        "</key>"
                        "<key name='c2' " +
                        choices +
                        "<aliases><alias value='z' target='y'/></aliases></key>"
                        "<key name='c3' " +
                        choices + "</key></schema>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every key stored as the alias: only the keys that have it read the target.
  std::string keyfile = dir.file("settings.ini");
  write_file(keyfile, "[t]\nk1='cc'\nk2='cc'\nk3='cc'\nc1='z'\nc2='z'\nc3='z'\n");
  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  GSettingsSchema *schema = g_settings_schema_source_lookup(source, "t", FALSE);
  GSettingsBackend *backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
  GSettings *settings = g_settings_new_full(schema, backend, "/t/");
  // A stored string that is neither a member nor an alias of its key is ignored, and the default
  // is read. The alias targets 'bb' and 'y' differ from the defaults 'aa' and 'x', so a leaked
  // alias would change the result for k1, k3, c1 or c3.
  for (const auto &[key, expected] : std::vector<std::pair<const char *, const char *>>{
           {"k1", "aa"}, {"k2", "bb"}, {"k3", "aa"}, {"c1", "x"}, {"c2", "y"}, {"c3", "x"}}) {
    gchar *value = g_settings_get_string(settings, key);
    EXPECT_STREQ(value, expected) << key;
    g_free(value);
  }
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  g_settings_schema_source_unref(source);
}

// Checks the limit STRINFO_MAX_STRING against GIO's own search. A string of 65 bytes takes (65 +
// 6) / 4 = 17 words, or 68 bytes: marker, text, zero and final 0xff, with no padding. A short
// entry comes first in both tables, so the search has to move past it to reach the long one.
TEST(LongStrings, NicksOfTheLongestLengthAreFoundByGio) {
  std::string nick(65, 'n');
  std::string choice(65, 'c');
  TempDir dir;
  write_file(dir.file("a.gschema.xml"),
             schemalist("<enum id='E'><value nick='ab' value='1'/><value nick='" + nick +
                        "' value='7'/></enum>"
                        "<schema id='t'><key name='e' enum='E'><default>'" +
                        nick +
                        "'</default></key>"
                        "<key name='c' type='s'><choices><choice value='x'/><choice value='" +
                        choice + "'/></choices><default>'x'</default></key></schema>"));
  RunResult r = run_prefcast({"--strict", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  GSettingsSchemaSource *source = open_schema_source(dir.path());
  ASSERT_NE(source, nullptr);
  GSettingsSchema *schema = g_settings_schema_source_lookup(source, "t", FALSE);
  GSettingsBackend *backend = g_memory_settings_backend_new();
  // This schema has no path, so one must be given here.
  GSettings *settings = g_settings_new_full(schema, backend, "/t/");
  EXPECT_EQ(g_settings_get_enum(settings, "e"), 7);
  // Going back to the short nick shows that the entry in front of the long one can still be found.
  EXPECT_TRUE(g_settings_set_enum(settings, "e", 1));
  // The setter returns TRUE only for a value that passes the key's range check, so success means
  // that GIO found the long choice in the table.
  EXPECT_TRUE(g_settings_set_string(settings, "c", choice.c_str()));
  gchar *value = g_settings_get_string(settings, "c");
  EXPECT_EQ(std::string(value), choice);
  g_free(value);
  g_object_unref(settings);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  g_settings_schema_source_unref(source);
}

} // namespace

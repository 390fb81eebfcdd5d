// SPDX-License-Identifier: LGPL-2.1-or-later
// GIO implements readers of this format (resources, compiled settings schemas); files from our
// builder must be accepted by them.
#include "gvdb_test_support.h"

#include <gio/gio.h>
#include <zlib.h>

#include <algorithm>

namespace {

// One resource entry: uncompressed size, flags (bit 0: zlib-compressed), data.
GVariant *resource_entry(const std::string &data, bool compress) {
  std::string stored = data;
  if (compress) {
    // compressBound gives the worst-case output size. compress2 then overwrites size with the
    // length it really produced, which the later resize uses to cut off the unused tail.
    uLongf size = compressBound(data.size());
    stored.resize(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(stored.data()), &size,
                        reinterpret_cast<const Bytef *>(data.data()), data.size(), 9),
              Z_OK);
    stored.resize(size);
  } else {
    // The recorded size still comes from data, so this byte is not counted: "hello\n" is stored as
    // 7 bytes with a size field of 6.
    stored += '\0'; // uncompressed data is stored with a terminating zero byte
  }
  GVariant *bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, stored.data(), stored.size(), 1);
  // The "@ay" slot takes over the floating reference of bytes, so there is nothing to release
  // here.
  return g_variant_new("(uu@ay)", guint32(data.size()), guint32(compress ? 1 : 0), bytes);
}

// A bundle laid out the way the resource compiler lays one out: one item per directory (with
// its children listed) and per file.
std::string bundle(const std::vector<std::pair<std::string, std::pair<std::string, bool>>> &files) {
  GHashTablePtr root = new_root();
  // A lambda cannot refer to itself by name, so it receives itself as self. The explicit return
  // type is needed because the body recurses before its last return.
  auto dir_item = [&](const std::string &path, auto &self) -> GvdbItem * {
    // Several files share a directory, and inserting a key again would replace the item that
    // children already link to, so an existing item is reused.
    auto *existing = static_cast<GvdbItem *>(g_hash_table_lookup(root.get(), path.c_str()));
    if (existing)
      return existing;
    GvdbItem *item = gvdb_hash_table_insert(root.get(), path.c_str());
    if (path != "/") {
      // The search starts at size - 2 to skip the trailing slash. For "/org/app/" (9 characters)
      // it starts at index 7, finds the slash at 4 and yields "/org/"; that in turn yields "/",
      // where the recursion stops.
      std::string parent = path.substr(0, path.rfind('/', path.size() - 2) + 1);
      gvdb_item_set_parent(item, self(parent, self));
    }
    return item;
  };
  for (const auto &[path, content] : files) {
    GvdbItem *item = gvdb_hash_table_insert(root.get(), path.c_str());
    // The directory part keeps its slash, so "/org/app/a.txt" hangs under "/org/app/" and "/top"
    // under "/". The parent key has to be a prefix of the item's key, or the link is refused.
    gvdb_item_set_parent(item, dir_item(path.substr(0, path.rfind('/') + 1), dir_item));
    gvdb_item_set_value(item, resource_entry(content.first, content.second));
  }
  return write_to_string(root.get());
}

std::vector<std::string> children(GResource *resource, const char *path) {
  GError *error = nullptr;
  gchar **names =
      g_resource_enumerate_children(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  EXPECT_NE(names, nullptr) << path << ": " << (error ? error->message : "");
  g_clear_error(&error);
  std::vector<std::string> out = strv_to_vector(names);
  // Sorting keeps the comparisons independent of the order in which the reader lists the children.
  std::sort(out.begin(), out.end());
  return out;
}

std::string lookup(GResource *resource, const char *path) {
  GError *error = nullptr;
  GBytes *data = g_resource_lookup_data(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  // A failed lookup is turned into a marked string, so callers can compare found and missing paths
  // through the same return type.
  if (data == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return "<error: " + message + ">";
  }
  gsize size;
  const char *p = static_cast<const char *>(g_bytes_get_data(data, &size));
  // The explicit length keeps embedded zero bytes, which the "\0\1\2" entry depends on. The copy
  // has to be made before the GBytes is released.
  std::string out(p, size);
  g_bytes_unref(data);
  return out;
}

TEST(GioConsumerTest, ResourceReaderAcceptsOurBundles) {
  std::string big(5000, 'z');
  // Only files are named here; bundle adds "/", "/org/", "/org/app/" and "/org/app/sub/" on its
  // own.
  std::string file = bundle({{"/org/app/a.txt", {"hello\n", false}},
                             {"/org/app/sub/b.bin", {std::string("\0\1\2", 3), false}},
                             {"/org/app/big.txt", {big, true}},
                             {"/top", {"t", false}}});
  GBytesPtr bytes(g_bytes_new(file.data(), file.size()));
  GError *error = nullptr;
  GResource *resource = g_resource_new_from_data(bytes.get(), &error);
  ASSERT_NE(resource, nullptr) << error->message;

  EXPECT_EQ(children(resource, "/"), (std::vector<std::string>{"org/", "top"}));
  EXPECT_EQ(children(resource, "/org/app/"),
            (std::vector<std::string>{"a.txt", "big.txt", "sub/"}));
  EXPECT_EQ(children(resource, "/org/app/sub/"), (std::vector<std::string>{"b.bin"}));
  EXPECT_EQ(lookup(resource, "/org/app/a.txt"), "hello\n");
  EXPECT_EQ(lookup(resource, "/org/app/sub/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(lookup(resource, "/org/app/big.txt"), big);
  EXPECT_EQ(lookup(resource, "/top"), "t");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // wording of GIO's message open.
  EXPECT_EQ(lookup(resource, "/missing").rfind("<error: ", 0), 0u);

  gsize size = 0;
  // A start value that is not a valid result shows that the call really wrote the flags.
  guint32 flags = 99;
  ASSERT_TRUE(g_resource_get_info(resource, "/org/app/big.txt", G_RESOURCE_LOOKUP_FLAGS_NONE, &size,
                                  &flags, nullptr));
  // The reported size is the uncompressed 5000 from the entry's first field, not the length of the
  // zlib data.
  EXPECT_EQ(size, big.size());
  EXPECT_EQ(flags, guint32(G_RESOURCE_FLAGS_COMPRESSED));
  g_resource_unref(resource);
}

TEST(GioConsumerTest, ResourceReaderRejectsWhatOurReaderRejects) {
  std::string file = bundle({{"/a", {"x", false}}});
  // The version is the 32-bit little-endian word at offset 8, so changing its lowest byte turns 0
  // into 1 and leaves the rest of the file intact.
  file[8] = 1; // version 1
  GBytesPtr bytes(g_bytes_new(file.data(), file.size()));
  GError *error = nullptr;
  EXPECT_EQ(g_resource_new_from_data(bytes.get(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  g_error_free(error);
  EXPECT_EQ(open_bytes(file), nullptr);
}

// A compiled schema cache: the root table maps schema ids to nested tables, and an item ""
// lists them (and, in each schema table, its keys).
TEST(GioConsumerTest, SettingsSchemaSourceReadsNestedTables) {
  GHashTablePtr root = new_root();
  // The empty key is a prefix of every id, so any schema item can be linked under it.
  GvdbItem *root_list = gvdb_hash_table_insert(root.get(), "");
  auto add_schema = [&](const char *id) {
    // Created without a parent table, the schema table is attached below through its item. Keys
    // may still be added after that, because the contents are read when the file is written.
    GHashTable *schema = gvdb_hash_table_new(nullptr, nullptr);
    GvdbItem *item = gvdb_hash_table_insert(root.get(), id);
    gvdb_item_set_parent(item, root_list);
    gvdb_item_set_hash_table(item, schema);
    gvdb_hash_table_insert(schema, "");
    return GHashTablePtr(schema);
  };
  auto add_key = [](GHashTable *schema, const char *name, const char *value) {
    GvdbItem *item = gvdb_hash_table_insert(schema, name);
    // This relies on add_schema having inserted the "" item already.
    gvdb_item_set_parent(item, static_cast<GvdbItem *>(g_hash_table_lookup(schema, "")));
    gvdb_item_set_value(item, g_variant_new_parsed(value));
  };
  GHashTablePtr schema = add_schema("org.example.Test");
  // ".path" gives the schema a fixed path. It gets no parent link, so it stays out of the key
  // list, which is expected to hold only "greeting".
  gvdb_hash_table_insert_string(schema.get(), ".path", "/org/example/test/");
  // The default is the first member of a tuple, hence the trailing comma; the reader unpacks it to
  // 'hello'.
  add_key(schema.get(), "greeting", "('hello',)");
  // Without a ".path" entry the schema counts as relocatable and must appear in the other list.
  GHashTablePtr relocatable = add_schema("org.example.Reloc");
  add_key(relocatable.get(), "count", "(int32 3,)");

  TempDir dir;
  // GIO looks for exactly this file name inside the directory it is given.
  std::string path = dir.file("gschemas.compiled");
  ASSERT_TRUE(gvdb_table_write_contents(root.get(), path.c_str(), FALSE, nullptr));

  GError *error = nullptr;
  // With no parent source, only the schemas written above can be found.
  GSettingsSchemaSource *source =
      g_settings_schema_source_new_from_directory(dir.path().c_str(), nullptr, TRUE, &error);
  ASSERT_NE(source, nullptr) << error->message;
  gchar **non_relocatable = nullptr, **relocatables = nullptr;
  g_settings_schema_source_list_schemas(source, FALSE, &non_relocatable, &relocatables);
  EXPECT_EQ(strv_to_vector(non_relocatable), (std::vector<std::string>{"org.example.Test"}));
  EXPECT_EQ(strv_to_vector(relocatables), (std::vector<std::string>{"org.example.Reloc"}));

  GSettingsSchema *s = g_settings_schema_source_lookup(source, "org.example.Test", FALSE);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(g_settings_schema_get_path(s), "/org/example/test/");
  EXPECT_TRUE(g_settings_schema_has_key(s, "greeting"));
  EXPECT_FALSE(g_settings_schema_has_key(s, "missing"));
  EXPECT_EQ(strv_to_vector(g_settings_schema_list_keys(s)), (std::vector<std::string>{"greeting"}));
  GSettingsSchemaKey *key = g_settings_schema_get_key(s, "greeting");
  GVariantPtr def(g_settings_schema_key_get_default_value(key));
  EXPECT_EQ(value_text(g_variant_ref(def.get())), "'hello'");
  g_settings_schema_key_unref(key);
  g_settings_schema_unref(s);
  g_settings_schema_source_unref(source);
}

} // namespace

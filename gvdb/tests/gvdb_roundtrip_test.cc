// SPDX-License-Identifier: LGPL-2.1-or-later
// What the builder writes, the reader reads back: values, byte order, lists, nested tables, names.
#include "gvdb_test_support.h"

#include <algorithm>

namespace {

// The text has to be one complete value. On a syntax error this records a non-fatal failure and
// returns null, so the caller carries on. Otherwise the caller owns the returned reference.
GVariant *parse(const char *text) {
  GError *error = nullptr;
  GVariant *v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  EXPECT_NE(v, nullptr) << text << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return v;
}

// A value's position here becomes its key, so 'text' is key0 and uint32 4000000000 is key1. The
// mix covers fixed-size and variable-size types, containers, an empty maybe and an empty array
// nested in variants.
const char *const kValues[] = {
    "'text'",
    "uint32 4000000000",
    "int16 -2",
    "uint64 1234567890123456789",
    "3.5",
    "true",
    "byte 0xff",
    "@as ['one', 'two', 'three']",
    "{'k': <int32 1>, 'l': <'x'>}",
    "(uint32 7, uint32 1, b'payload')",
    "@a(sii) [('a', 1, 2), ('bb', -3, 4)]",
    "@mi nothing",
    "<<@ay []>>",
    "@(qtd) (65535, 18446744073709551615, -0.25)",
};

class Roundtrip : public ::testing::TestWithParam<bool> {};

// Runs once per byte order. The normal getter must return the same value in both runs, while the
// raw getter shows the bytes as the file holds them.
TEST_P(Roundtrip, ValuesComeBackInNativeOrderAndRawAsStored) {
  bool byteswap = GetParam();
  GHashTablePtr root = new_root();
  int n = 0;
  for (const char *text : kValues) {
    GVariantPtr value(parse(text)); // the parser's result is not floating
    gvdb_item_set_value(gvdb_hash_table_insert(root.get(), numbered("key", n++).c_str()),
                        value.get());
  }
  std::string file = write_to_string(root.get(), byteswap);

  GvdbTablePtr table = open_bytes(file);
  ASSERT_TRUE(table);
  EXPECT_TRUE(gvdb_table_is_valid(table.get()));
  // Restart the numbering so that this second pass over kValues rebuilds the keys used when
  // inserting.
  n = 0;
  for (const char *text : kValues) {
    std::string key = numbered("key", n++);
    GVariantPtr expected(parse(text));
    EXPECT_TRUE(gvdb_table_has_value(table.get(), key.c_str())) << key;
    GVariantPtr got(gvdb_table_get_value(table.get(), key.c_str()));
    ASSERT_TRUE(got) << key;
    // value_text releases the reference it is given, so it gets an extra one and got keeps its
    // own. The message is built only when the check fails.
    EXPECT_TRUE(g_variant_equal(got.get(), expected.get()))
        << text << " came back as " << value_text(g_variant_ref(got.get()));

    // The raw getter leaves out the swap back. In the swapped file int16 -2, which is 0xfffe,
    // reads as 0xfeff, or -257, and that is what g_variant_byteswap makes of the expected value.
    GVariantPtr raw(gvdb_table_get_raw_value(table.get(), key.c_str()));
    ASSERT_TRUE(raw);
    if (byteswap) {
      GVariantPtr swapped(g_variant_byteswap(expected.get()));
      EXPECT_TRUE(g_variant_equal(raw.get(), swapped.get())) << text;
    } else {
      EXPECT_TRUE(g_variant_equal(raw.get(), expected.get())) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, Roundtrip, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "swapped" : "native"; });

TEST(RoundtripTest, ValuesOutliveTheHandle) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "greeting", "hello");
  std::string file = write_to_string(root.get());
  GvdbTablePtr table = open_bytes(file);
  // A plain pointer rather than a holder, because value_text below takes over this reference.
  // Wrapping it as well would release it twice.
  GVariant *value = gvdb_table_get_value(table.get(), "greeting");
  table.reset();
  EXPECT_EQ(value_text(value), "'hello'");
}

// The root holds one item of each kind: a value, a nested table and a list. A lookup has to match
// both the full name and the kind. The last key tried in the closing loop only looks like "table":
// its final letter is Cyrillic.
TEST(RoundtripTest, MissingKeysAndWrongTypesAreAbsent) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "value", "v");
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "table"));
  gvdb_hash_table_insert_string(nested.get(), "inner", "i");
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "dir/");
  // Linking a child is what turns "dir/" into a list, as it gets no value of its own. The child is
  // still looked up by its full key, so "x" alone finds nothing.
  gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), "dir/x"), dir);
  std::string file = write_to_string(root.get());
  GvdbTablePtr table = open_bytes(file);

  // Each name exists, but only under its own type.
  EXPECT_EQ(gvdb_table_get_table(table.get(), "value"), nullptr);
  EXPECT_EQ(gvdb_table_list(table.get(), "value"), nullptr);
  EXPECT_EQ(gvdb_table_get_value(table.get(), "table"), nullptr);
  EXPECT_FALSE(gvdb_table_has_value(table.get(), "table"));
  EXPECT_EQ(gvdb_table_list(table.get(), "table"), nullptr);
  EXPECT_EQ(gvdb_table_get_value(table.get(), "dir/"), nullptr);
  EXPECT_EQ(gvdb_table_get_table(table.get(), "dir/"), nullptr);
  // Inner keys are not visible from the root, nor prefixes or extensions of real keys.
  for (const char *key : {"inner", "", "valu", "values", "dir", "dir/x/", "x", "tablе"})
    EXPECT_EQ(gvdb_table_get_value(table.get(), key), nullptr) << key;
}

TEST(RoundtripTest, ListsGiveChildFragmentsInKeyOrder) {
  GHashTablePtr root = new_root();
  GvdbItem *top = gvdb_hash_table_insert(root.get(), "/");
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "/dir/");
  gvdb_item_set_parent(dir, top);
  // Inserted out of order on purpose. The listing compares bytes, so "Alpha" comes before "alpha"
  // ('A' is 65, 'a' is 97).
  for (const char *name : {"zeta", "alpha", "mid", "Alpha"}) {
    std::string key = std::string("/dir/") + name;
    GvdbItem *item = gvdb_hash_table_insert(root.get(), key.c_str());
    gvdb_item_set_parent(item, dir);
    gvdb_item_set_value(item, g_variant_new_string(name));
  }
  GvdbItem *file_item = gvdb_hash_table_insert(root.get(), "/file");
  gvdb_item_set_parent(file_item, top);
  gvdb_item_set_value(file_item, g_variant_new_uint32(1));

  std::string file = write_to_string(root.get());
  GvdbTablePtr table = open_bytes(file);
  // A fragment is the child's key with its parent's key cut from the front: "/dir/" under "/"
  // gives "dir/", slash included. Only direct children appear, so nothing below "/dir/" is listed
  // here.
  EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "/")),
            (std::vector<std::string>{"dir/", "file"}));
  EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "/dir/")),
            (std::vector<std::string>{"Alpha", "alpha", "mid", "zeta"}));
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "/dir/mid")), "'mid'");
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "/file")), "uint32 1");

  gsize count = 0;
  std::vector<std::string> names = names_of(table.get(), &count);
  // Names are sorted first because the test relies on no order from the reader. Unlike the
  // listings, they are full keys, and the lists themselves are among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/", "/dir/", "/dir/Alpha", "/dir/alpha", "/dir/mid",
                                             "/dir/zeta", "/file"}));
  EXPECT_EQ(count, 7u);
}

TEST(RoundtripTest, NestedTablesTwoDeep) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "top", "t");
  GHashTablePtr a(gvdb_hash_table_new(root.get(), "schema.a"));
  GHashTablePtr b(gvdb_hash_table_new(a.get(), "sub"));
  gvdb_hash_table_insert_string(a.get(), "top", "a-level"); // same name, independent table
  gvdb_item_set_value(gvdb_hash_table_insert(b.get(), "deep"), g_variant_new_int64(-9));
  GHashTablePtr empty(gvdb_hash_table_new(root.get(), "schema.empty"));

  // Written byte-swapped so that handles for nested tables must swap too: without that, the int64
  // -9 two levels down would read as a different number.
  std::string file = write_to_string(root.get(), true);
  GvdbTablePtr table = open_bytes(file);
  GvdbTablePtr ta(gvdb_table_get_table(table.get(), "schema.a"));
  ASSERT_TRUE(ta);
  GvdbTablePtr tb(gvdb_table_get_table(ta.get(), "sub"));
  ASSERT_TRUE(tb);
  table.reset(); // nested handles keep the bytes alive
  EXPECT_EQ(value_text(gvdb_table_get_value(ta.get(), "top")), "'a-level'");
  EXPECT_EQ(value_text(gvdb_table_get_value(tb.get(), "deep")), "int64 -9");
  EXPECT_EQ(gvdb_table_get_value(ta.get(), "deep"), nullptr);

  std::vector<std::string> names = names_of(ta.get());
  std::sort(names.begin(), names.end());
  // A nested table shows up under its own name, but its keys do not, so "deep" is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "top"}));

  table = open_bytes(file);
  GvdbTablePtr te(gvdb_table_get_table(table.get(), "schema.empty"));
  ASSERT_TRUE(te);
  // Start from a number that cannot be the answer, so the zero below must have come from the call.
  gsize count = 99;
  EXPECT_TRUE(names_of(te.get(), &count).empty());
  EXPECT_EQ(count, 0u);
}

TEST(RoundtripTest, ManyKeysAllFound) {
  GHashTablePtr root = new_root();
  // Keep this a compile-time constant: size_t{n} at the end would otherwise be a narrowing
  // conversion and fail to compile.
  const int n = 3000;
  for (int i = 0; i < n; i++)
    gvdb_item_set_value(gvdb_hash_table_insert(root.get(), numbered("k", i).c_str()),
                        g_variant_new_int32(i));
  std::string file = write_to_string(root.get());
  GvdbTablePtr table = open_bytes(file);
  for (int i = 0; i < n; i++) {
    GVariantPtr v(gvdb_table_get_value(table.get(), numbered("k", i).c_str()));
    // Stop at the first missing key, since the next line needs a real value to read.
    ASSERT_TRUE(v) << i;
    EXPECT_EQ(g_variant_get_int32(v.get()), i);
  }
  // With every key already found, an equal count also rules out extra or repeated names.
  EXPECT_EQ(names_of(table.get()).size(), size_t{n});
}

// Each step multiplies the hash by 33 and adds the next byte, so a two-letter key contributes
// first * 33 + second. "AB" gives 65 * 33 + 66 = 2211, "B!" gives 66 * 33 + 33 = 2211 and "@c"
// gives 64 * 33 + 99 = 2211.
TEST(RoundtripTest, HashCollisionsAreToldApartByName) {
  // "AB" and "B!" have the same djb hash, so they share a bucket.
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "AB", "first");
  gvdb_hash_table_insert_string(root.get(), "B!", "second");
  std::string file = write_to_string(root.get());
  TableLayout t = root_layout(file);
  // This must hold before items 0 and 1 are read, because raw_item does no range check of its own.
  ASSERT_EQ(t.n_items, 2u);
  EXPECT_EQ(raw_item(file, t, 0).hash, raw_item(file, t, 1).hash);

  GvdbTablePtr table = open_bytes(file);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "AB")), "'first'");
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "B!")), "'second'");
  EXPECT_EQ(gvdb_table_get_value(table.get(), "@c"), nullptr); // same hash again, no item
}

TEST(RoundtripTest, HighBytesHashAsSigned) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "\x80", "high");
  gvdb_hash_table_insert_string(root.get(), "caf\xc3\xa9", "accent");
  std::string file = write_to_string(root.get());
  TableLayout t = root_layout(file);
  // find_item compares stored key bytes and never hashes, so a wrong hash shows up in the check
  // below and not as a missing item.
  int i = find_item(file, t, "\x80");
  ASSERT_GE(i, 0);
  // Byte 0x80 counts as -128: 5381 * 33 - 128 = 177445. Taken as unsigned it would give 177701,
  // and files would differ between platforms whose plain char differs in sign.
  EXPECT_EQ(raw_item(file, t, i).hash, uint32_t(5381u * 33u - 128u));

  GvdbTablePtr table = open_bytes(file);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "\x80")), "'high'");
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "caf\xc3\xa9")), "'accent'");
}

TEST(RoundtripTest, OpenFromFileAndItsErrors) {
  TempDir dir;
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "k", "v");
  std::string path = dir.file("t.gvdb");
  ASSERT_TRUE(gvdb_table_write_contents(root.get(), path.c_str(), FALSE, nullptr));

  GError *error = nullptr;
  GvdbTablePtr table(gvdb_table_new(path.c_str(), TRUE, &error));
  ASSERT_TRUE(table) << error->message;
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "k")), "'v'");
  // A value keeps the mapping alive after the handle is gone.
  GVariant *kept = gvdb_table_get_value(table.get(), "k");
  table.reset();
  EXPECT_EQ(value_text(kept), "'v'");

  std::string missing = dir.file("missing.gvdb");
  EXPECT_EQ(gvdb_table_new(missing.c_str(), FALSE, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  // GLib expects a null error on entry to a call that may set it, so it is cleared after each
  // failure before being reused.
  g_clear_error(&error);

  std::string bad = dir.file("bad.gvdb");
  // These 30 bytes are more than the 24 that run up to the end of the root table's offsets, so the
  // file is not refused merely for being short.
  write_file(bad, "not a gvdb file at all, really");
  EXPECT_EQ(gvdb_table_new(bad.c_str(), FALSE, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
  EXPECT_EQ(std::string(error->message), bad + ": invalid gvdb header");
  g_clear_error(&error);

  std::string empty = dir.file("empty.gvdb");
  // A file with no bytes must end in the same header error as a malformed one.
  write_file(empty, "");
  EXPECT_EQ(gvdb_table_new(empty.c_str(), FALSE, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error->message), empty + ": invalid gvdb header");
  g_clear_error(&error);
}

// Writing must leave the builder's tables and parent links as they were. Each write goes to its
// own temporary directory, so the output cannot depend on the path either.
TEST(RoundtripTest, TableWrittenTwiceGivesTheSameFile) {
  GHashTablePtr root = new_root();
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "d/");
  for (const char *k : {"d/a", "d/b", "d/c"})
    gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), k), dir);
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "n"));
  gvdb_hash_table_insert_string(nested.get(), "x", "y");
  std::string first = write_to_string(root.get());
  EXPECT_EQ(write_to_string(root.get()), first);
}

} // namespace

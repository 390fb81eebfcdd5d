// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing from entry tables: the same bytes as the item tables of the same keys, inserted in the
// same order, and the same errors.
#include "gvdb_test_support.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <algorithm>
#include <functional>

namespace {

// One table of a tree, both builders' way: each entry a key, the index of the entry whose list
// holds it (or -1), and a value in GVariant text or else the index of a nested table (or -1:
// a list, or an empty entry).
struct SpecEntry {
  std::string key;
  int parent = -1;
  std::string value;
  int nested = -1;
};
using Tree = std::vector<std::vector<SpecEntry>>; // table 0 is the root

GVariant *spec_value(const SpecEntry &e) {
  GError *error = nullptr;
  GVariant *v = g_variant_parse(nullptr, e.value.c_str(), nullptr, nullptr, &error);
  EXPECT_NE(v, nullptr) << e.value << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return v;
}

GHashTable *item_table(const Tree &tree, int index) {
  GHashTable *table = gvdb_hash_table_new(nullptr, nullptr);
  std::vector<GvdbItem *> items;
  for (const SpecEntry &e : tree[index]) {
    GvdbItem *item = gvdb_hash_table_insert(table, e.key.c_str());
    items.push_back(item);
    if (e.parent >= 0)
      gvdb_item_set_parent(item, items[e.parent]);
    if (!e.value.empty()) {
      GVariantPtr value(spec_value(e)); // a full reference, which the item adds to
      gvdb_item_set_value(item, value.get());
    } else if (e.nested >= 0) {
      GHashTablePtr nested(item_table(tree, e.nested));
      gvdb_item_set_hash_table(item, nested.get());
    }
  }
  return table;
}

void entry_table(const Tree &tree, int index, std::vector<GvdbEntry> *entries) {
  for (const SpecEntry &e : tree[index])
    entries->push_back({e.key.c_str(), e.parent >= 0 ? guint32(e.parent) : GVDB_ENTRY_NO_PARENT,
                        e.value.empty() ? nullptr : spec_value(e),
                        e.nested >= 0 ? GINT_TO_POINTER(e.nested + 1) : nullptr});
}

// The file from entry tables; counts the nested tables asked for.
std::string entries_file(const Tree &tree, bool byteswap, int *asked = nullptr,
                         GError **error = nullptr) {
  std::vector<GvdbEntry> root;
  entry_table(tree, 0, &root);
  GBytes *bytes = gvdb_entries_serialise(
      &root,
      [&](gpointer table, std::vector<GvdbEntry> *entries) {
        EXPECT_TRUE(entries->empty());
        if (asked != nullptr)
          ++*asked;
        entry_table(tree, GPOINTER_TO_INT(table) - 1, entries);
      },
      byteswap, error);
  if (bytes == nullptr)
    return "";
  gsize size;
  const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  std::string file(data, size);
  g_bytes_unref(bytes);
  return file;
}

std::string items_file(const Tree &tree, bool byteswap) {
  GHashTablePtr root(item_table(tree, 0));
  return write_to_string(root.get(), byteswap);
}

// A list under "" whose children come in the given key order, beside a few entries of its own.
Tree listed_tree(std::vector<std::string> children) {
  Tree tree(1);
  tree[0].push_back({"", -1, "", -1});
  for (const std::string &c : children)
    tree[0].push_back({c, 0, "'" + c + "'", -1});
  tree[0].push_back({".path", -1, "'/some/path/'", -1});
  return tree;
}

// A tree shaped by `seed`: nested tables two deep, lists, values of several types, keys with
// high bytes, and tables large enough to make the hash tables grow several times.
Tree random_tree(guint32 seed) {
  GRand *rand = g_rand_new_with_seed(seed);
  static const char *const values[] = {"true",
                                       "int32 7",
                                       "'text'",
                                       "['a', 'b']",
                                       "(1, 'x', @mb nothing)",
                                       "@a{sv} {}",
                                       "uint64 18446744073709551615"};
  Tree tree(1);
  std::function<void(int, int)> fill = [&](int index, int depth) {
    const int n = g_rand_int_range(rand, 0, depth == 0 ? 300 : 60);
    tree[index].push_back({"", -1, "", -1});
    for (int i = 0; i < n; i++) {
      SpecEntry e;
      e.key = "k" + std::to_string(g_rand_int(rand) % 5000);
      if (g_rand_int_range(rand, 0, 8) == 0)
        e.key += "\xc3\xa9";
      const bool duplicate = std::any_of(tree[index].begin(), tree[index].end(),
                                         [&](const SpecEntry &o) { return o.key == e.key; });
      if (duplicate)
        continue;
      if (g_rand_boolean(rand))
        e.parent = 0;
      if (depth < 2 && g_rand_int_range(rand, 0, 10) == 0) {
        e.nested = int(tree.size());
        tree.emplace_back();
        tree[index].push_back(e);
        fill(e.nested, depth + 1);
        continue;
      }
      e.value = values[g_rand_int_range(rand, 0, G_N_ELEMENTS(values))];
      tree[index].push_back(e);
    }
  };
  fill(0, 0);
  g_rand_free(rand);
  return tree;
}

TEST(EntriesTest, FilesEqualTheItemBuildersOfTheSameTables) {
  std::vector<std::pair<std::string, Tree>> cases = {
      {"empty root", Tree(1)},
      {"children in reverse key order", listed_tree({"zeta", "mid", "beta", "alpha"})},
      {"children in key order", listed_tree({"alpha", "beta", "mid", "zeta"})},
      {"children out of order", listed_tree({"mid", "alpha", "zeta", "beta"})},
      {"an empty list", listed_tree({})},
  };
  for (guint32 seed = 1; seed <= 6; seed++)
    cases.emplace_back("random tree " + std::to_string(seed), random_tree(seed));
  for (const auto &[name, tree] : cases) {
    for (bool byteswap : {false, true}) {
      SCOPED_TRACE(name + (byteswap ? ", byteswapped" : ""));
      const std::string expected = items_file(tree, byteswap);
      ASSERT_FALSE(expected.empty());
      int asked = 0;
      EXPECT_EQ(entries_file(tree, byteswap, &asked), expected);
      EXPECT_EQ(asked, int(tree.size()) - 1); // each nested table once
    }
  }
}

TEST(EntriesTest, ReadsBackThroughTheReader) {
  Tree tree(2);
  tree[0] = {{"", -1, "", -1}, {"org.one", 0, "", 1}, {"plain", -1, "uint32 9", -1}};
  tree[1] = {{"", -1, "", -1}, {"b", 0, "'bee'", -1}, {"a", 0, "int16 -3", -1}};
  GvdbTablePtr root = open_bytes(entries_file(tree, false));
  ASSERT_TRUE(root);
  EXPECT_EQ(strv_to_vector(gvdb_table_list(root.get(), "")), (std::vector<std::string>{"org.one"}));
  EXPECT_EQ(value_text(gvdb_table_get_value(root.get(), "plain")), "uint32 9");
  GvdbTablePtr one(gvdb_table_get_table(root.get(), "org.one"));
  ASSERT_TRUE(one);
  EXPECT_EQ(strv_to_vector(gvdb_table_list(one.get(), "")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(value_text(gvdb_table_get_value(one.get(), "a")), "int16 -3");
}

// Both builders' error for the same tree, and that nothing is written: the old file stays.
void expect_same_failure(const Tree &tree, const std::string &wording) {
  TempDir dir;
  const std::string path = dir.file("out.gvdb");
  write_file(path, "old");
  GError *items_error = nullptr, *entries_error = nullptr;
  GHashTablePtr items(item_table(tree, 0));
  EXPECT_FALSE(gvdb_table_write_contents(items.get(), path.c_str(), FALSE, &items_error));
  std::vector<GvdbEntry> root;
  entry_table(tree, 0, &root);
  EXPECT_FALSE(gvdb_entries_write_contents(
      &root,
      [&](gpointer table, std::vector<GvdbEntry> *entries) {
        entry_table(tree, GPOINTER_TO_INT(table) - 1, entries);
      },
      path.c_str(), FALSE, &entries_error));
  ASSERT_NE(items_error, nullptr);
  ASSERT_NE(entries_error, nullptr);
  EXPECT_EQ(entries_error->domain, items_error->domain);
  EXPECT_EQ(entries_error->code, items_error->code);
  EXPECT_STREQ(entries_error->message, items_error->message);
  EXPECT_NE(std::string(entries_error->message).find(wording), std::string::npos)
      << entries_error->message;
  g_clear_error(&items_error);
  g_clear_error(&entries_error);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
}

TEST(EntriesTest, FormatLimitsFailAsTheItemBuilderFails) {
  // A key fragment over 65535 bytes in a nested table, after entries that were fine.
  Tree long_key(2);
  long_key[0] = {{"short", -1, "'s'", -1}, {"nested", -1, "", 1}, {"after", -1, "'a'", -1}};
  long_key[1] = {{"fine", -1, "1", -1}, {std::string(65536, 'k'), -1, "'too long'", -1}};
  expect_same_failure(long_key, "65535");
}

TEST(EntriesTest, ValuePastThe4GiBLimitIsRefusedBeforeItIsCopied) {
  // A value over untouched anonymous memory: the refusal comes before any copy.
  const gsize size = (gsize{1} << 32) + 16;
  void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  GBytes *bytes = g_bytes_new_with_free_func(
      p, size, [](gpointer data) { munmap(data, (gsize{1} << 32) + 16); }, p);
  std::vector<GvdbEntry> root = {
      {"small", GVDB_ENTRY_NO_PARENT, g_variant_new_string("fits"), nullptr},
      {"huge", GVDB_ENTRY_NO_PARENT,
       g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE), nullptr}};
  g_bytes_unref(bytes);
  GError *error = nullptr;
  EXPECT_EQ(gvdb_entries_serialise(
                &root, [](gpointer, std::vector<GvdbEntry> *) {}, FALSE, &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("4 GiB"), std::string::npos) << error->message;
  g_clear_error(&error);
  // Every value reference was taken over, and released on the way out.
  for (const GvdbEntry &e : root)
    EXPECT_EQ(e.value, nullptr);
}

TEST(EntriesTest, WriteReplacesTheFileOrKeepsItAndSaysWhy) {
  TempDir dir;
  const std::string path = dir.file("out.gvdb");
  write_file(path, "old contents");
  const Tree tree = random_tree(99);
  const auto nested = [&](gpointer table, std::vector<GvdbEntry> *entries) {
    entry_table(tree, GPOINTER_TO_INT(table) - 1, entries);
  };
  std::vector<GvdbEntry> root;
  entry_table(tree, 0, &root);
  GError *error = nullptr;
  ASSERT_TRUE(gvdb_entries_write_contents(&root, nested, path.c_str(), FALSE, &error));
  EXPECT_EQ(read_file(path), items_file(tree, false));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));

  root.clear();
  entry_table(tree, 0, &root);
  const std::string missing = dir.file("no/such/dir/out.gvdb");
  EXPECT_FALSE(gvdb_entries_write_contents(&root, nested, missing.c_str(), FALSE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
  g_clear_error(&error);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
}

// Many nested tables of many values: a file of a few megabytes, which goes out while it is
// laid out. `long_key_in` puts a key too long for the format into that nested table.
Tree large_tree(int long_key_in = -1) {
  Tree tree(1);
  tree[0].push_back({"", -1, "", -1});
  for (int t = 0; t < 180; t++) {
    const std::string id = "org.large.t" + std::to_string(t);
    tree[0].push_back({id, 0, "", int(tree.size())});
    std::vector<SpecEntry> table = {{"", -1, "", -1}};
    for (int k = 0; k < 100; k++)
      table.push_back({"key-" + std::to_string(k), 0,
                       "('value number " + std::to_string(k) + "', " + std::to_string(t) + ")",
                       -1});
    table.push_back({".path", -1, "'/org/large/'", -1});
    if (t == long_key_in)
      table.push_back({std::string(70000, 'k'), -1, "1", -1});
    tree.push_back(table);
  }
  return tree;
}

bool write_entries(const Tree &tree, const std::string &path, GError **error) {
  std::vector<GvdbEntry> root;
  entry_table(tree, 0, &root);
  return gvdb_entries_write_contents(
      &root,
      [&](gpointer table, std::vector<GvdbEntry> *entries) {
        entry_table(tree, GPOINTER_TO_INT(table) - 1, entries);
      },
      path.c_str(), FALSE, error);
}

TEST(EntriesTest, LargeFileWrittenWhileLaidOutEqualsTheItemBuilders) {
  const Tree tree = large_tree();
  const std::string expected = items_file(tree, false);
  ASSERT_GT(expected.size(), 2 * (512u << 10)); // more than twice what is written at once
  TempDir dir;
  const std::string path = dir.file("out.gvdb");
  write_file(path, "old contents");
  GError *error = nullptr;
  ASSERT_TRUE(write_entries(tree, path, &error)) << error->message;
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
  EXPECT_EQ(entries_file(tree, false), expected);
}

// A root table whose own region is larger than what is written at once, and whose entries are
// small (a list, one-byte values): the start kept back is all of that region.
TEST(EntriesTest, LargeRootTableOfSmallEntries) {
  Tree tree(1);
  tree[0].push_back({"", -1, "", -1});
  for (int k = 0; k < 40000; k++)
    tree[0].push_back({"k" + std::to_string(k), k % 3 == 0 ? 0 : -1, "byte 1", -1});
  const std::string expected = items_file(tree, false);
  TempDir dir;
  const std::string path = dir.file("out.gvdb");
  GError *error = nullptr;
  ASSERT_TRUE(write_entries(tree, path, &error)) << error->message;
  EXPECT_TRUE(read_file(path) == expected);
}

// A FIFO is written in place, in order, from the start: the whole file at the end.
TEST(EntriesTest, LargeFileIntoAFifoArrivesWhole) {
  const Tree tree = large_tree();
  const std::string expected = items_file(tree, false);
  TempDir dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(path, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  GError *error = nullptr;
  const bool written = write_entries(tree, path, &error);
  reader.join();
  ASSERT_TRUE(written) << error->message;
  EXPECT_EQ(received, expected);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Part of the file has gone out when the layout fails: the layout's error, the old file kept,
// no temporary file; and the layout's error even when the file could not be written at all.
TEST(EntriesTest, LayoutFailureAfterWritingBeganKeepsTheOldFile) {
  const Tree tree = large_tree(170);
  expect_same_failure(tree, "65535");

  TempDir dir;
  const std::string missing = dir.file("no/such/dir/out.gvdb");
  GError *items_error = nullptr, *entries_error = nullptr;
  GHashTablePtr items(item_table(tree, 0));
  EXPECT_FALSE(gvdb_table_write_contents(items.get(), missing.c_str(), FALSE, &items_error));
  EXPECT_FALSE(write_entries(tree, missing, &entries_error));
  ASSERT_NE(items_error, nullptr);
  ASSERT_NE(entries_error, nullptr);
  EXPECT_STREQ(entries_error->message, items_error->message);
  g_clear_error(&items_error);
  g_clear_error(&entries_error);

  // Without the layout failure, the file's own.
  EXPECT_FALSE(write_entries(large_tree(), missing, &entries_error));
  ASSERT_NE(entries_error, nullptr);
  EXPECT_TRUE(g_error_matches(entries_error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      << entries_error->message;
  g_clear_error(&entries_error);
}

} // namespace

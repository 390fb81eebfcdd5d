// SPDX-License-Identifier: LGPL-2.1-or-later
// Crafted files with every kind of structural fault: the reader answers "absent" or "empty",
// never reads outside the buffer (the sanitizer build checks that), and never loops.
#include "gvdb_test_support.h"

namespace {

// A one-item file with known offsets: root [24, 60), bucket at 32, item at 36, fragment "a" at
// 60, value <'x'> at [64, 68).
std::string one_value_file() {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "a", "x");
  std::string b = write_to_string(root.get());
  EXPECT_EQ(b.size(), 68u);
  EXPECT_EQ(get_u32(b, 16), 24u);
  EXPECT_EQ(get_u32(b, 44), 60u);
  EXPECT_EQ(get_u32(b, 52), 64u);
  return b;
}

// Every read-side answer about the key "a" of the file.
struct Answers {
  bool has_value;
  std::string value;
  std::vector<std::string> names;
};

Answers ask(const std::string &bytes) {
  GError *error = nullptr;
  GvdbTablePtr table = open_bytes(bytes, &error);
  EXPECT_TRUE(table) << (error ? error->message : "");
  g_clear_error(&error);
  if (!table)
    return {};
  Answers a{bool(gvdb_table_has_value(table.get(), "a")),
            value_text(gvdb_table_get_value(table.get(), "a")), names_of(table.get())};
  // The other kinds of lookup must fail quietly as well.
  EXPECT_EQ(gvdb_table_list(table.get(), "a"), nullptr);
  EXPECT_EQ(gvdb_table_get_table(table.get(), "a"), nullptr);
  EXPECT_EQ(gvdb_table_get_raw_value(table.get(), "b"), nullptr);
  return a;
}

struct Patch {
  const char *name;
  std::function<void(std::string &)> apply;
  bool has_value;
  const char *value;
  std::vector<std::string> names;
};

void PrintTo(const Patch &p, std::ostream *os) {
  *os << p.name;
}

class Faults : public ::testing::TestWithParam<Patch> {};

TEST_P(Faults, AnswersAreAbsentNotWrong) {
  const Patch &p = GetParam();
  std::string b = one_value_file();
  p.apply(b);
  Answers a = ask(b);
  EXPECT_EQ(a.has_value, p.has_value);
  EXPECT_EQ(a.value, p.value);
  EXPECT_EQ(a.names, p.names);
}

const std::vector<std::string> kNone;
const std::vector<std::string> kA{"a"};

INSTANTIATE_TEST_SUITE_P(
    Reader, Faults,
    ::testing::Values(
        Patch{"intact", [](std::string &) {}, true, "'x'", kA},
        // The root table region itself.
        Patch{"root_null", [](std::string &b) { put_u32(b, 16, 0), put_u32(b, 20, 0); }, false,
              "<none>", kNone},
        Patch{"root_past_end", [](std::string &b) { put_u32(b, 20, 69); }, false, "<none>", kNone},
        Patch{"root_inverted", [](std::string &b) { put_u32(b, 16, 60), put_u32(b, 20, 24); },
              false, "<none>", kNone},
        Patch{"root_misaligned", [](std::string &b) { put_u32(b, 16, 26); }, false, "<none>",
              kNone},
        Patch{"root_shorter_than_header", [](std::string &b) { put_u32(b, 20, 28); }, false,
              "<none>", kNone},
        Patch{"bloom_words_do_not_fit",
              [](std::string &b) { put_u32(b, 24, 0x28000000 | 0x07FFFFFF); }, false, "<none>",
              kNone},
        Patch{"bucket_count_too_large", [](std::string &b) { put_u32(b, 28, 0x40000000); }, false,
              "<none>", kNone},
        Patch{"buckets_do_not_fit", [](std::string &b) { put_u32(b, 28, 10); }, false, "<none>",
              kNone},
        Patch{"item_area_not_multiple_of_24", [](std::string &b) { put_u32(b, 20, 64); }, false,
              "<none>", kNone},
        // Lookups within a valid table.
        Patch{"bucket_start_out_of_range", [](std::string &b) { put_u32(b, 32, 7); }, false,
              "<none>", kA},
        Patch{"hash_differs", [](std::string &b) { put_u32(b, 36, 1); }, false, "<none>", kA},
        Patch{"fragment_past_end", [](std::string &b) { put_u32(b, 44, 68); }, false, "<none>",
              kNone},
        Patch{"fragment_offset_overflows",
              [](std::string &b) { put_u32(b, 44, 0xFFFFFFF0), put_u16(b, 48, 0x20); }, false,
              "<none>", kNone},
        Patch{"fragment_longer_than_key", [](std::string &b) { put_u16(b, 48, 2); }, false,
              "<none>", kA},
        Patch{"parent_out_of_range", [](std::string &b) { put_u32(b, 40, 1); }, false, "<none>",
              kNone},
        Patch{"parent_is_itself", [](std::string &b) { put_u32(b, 40, 0); }, false, "<none>",
              kNone},
        Patch{"value_past_end", [](std::string &b) { put_u32(b, 56, 69); }, false, "<none>", kA},
        Patch{"value_inverted", [](std::string &b) { put_u32(b, 56, 60); }, false, "<none>", kA},
        Patch{"value_misaligned", [](std::string &b) { put_u32(b, 52, 60); }, false, "<none>", kA},
        Patch{"type_is_bare", [](std::string &b) { b[50] = 0; }, false, "<none>", kA}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReaderFaultsTest, HeaderFaultsFailTheOpen) {
  std::string good = one_value_file();
  std::string version_one = good;
  put_u32(version_one, 8, 1);
  std::string bad_signature = good;
  bad_signature[7] = 'T';
  std::string half_swapped = good; // normal first word, swapped second word
  std::memcpy(half_swapped.data() + 4, "tnai", 4);
  for (const std::string &bytes : {std::string(), good.substr(0, 23), version_one, bad_signature,
                                   half_swapped, std::string(24, '\0')}) {
    GError *error = nullptr;
    GvdbTablePtr table = open_bytes(bytes, &error);
    EXPECT_FALSE(table);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
    EXPECT_STREQ(error->message, "invalid gvdb header");
    g_error_free(error);
  }
}

TEST(ReaderFaultsTest, HeaderOnlyFileIsAnEmptyTable) {
  std::string b = one_value_file().substr(0, 24);
  put_u32(b, 16, 0);
  put_u32(b, 20, 0);
  GvdbTablePtr table = open_bytes(b);
  ASSERT_TRUE(table);
  EXPECT_TRUE(gvdb_table_is_valid(table.get()));
  EXPECT_FALSE(gvdb_table_has_value(table.get(), "a"));
  EXPECT_EQ(gvdb_table_get_value(table.get(), ""), nullptr);
  gsize count = 7;
  gchar **names = gvdb_table_get_names(table.get(), &count);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], nullptr);
  EXPECT_EQ(count, 0u);
  g_strfreev(names);
  names = gvdb_table_get_names(table.get(), nullptr); // the count is optional
  EXPECT_EQ(names[0], nullptr);
  g_strfreev(names);
}

TEST(ReaderFaultsTest, ByteswappedSignatureOpensSwapped) {
  GHashTablePtr root = new_root();
  gvdb_item_set_value(gvdb_hash_table_insert(root.get(), "n"), g_variant_new_uint32(1));
  std::string b = write_to_string(root.get(), true);
  GvdbTablePtr table = open_bytes(b);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "n")), "uint32 1");
  EXPECT_EQ(value_text(gvdb_table_get_raw_value(table.get(), "n")), "uint32 16777216");
}

// The bloom filter rejects a key unless both of its hash bits are set in its word.
TEST(ReaderFaultsTest, BloomFilterDecides) {
  std::string plain = one_value_file();
  uint32_t h = 5381u * 33u + 'a';
  for (uint32_t word :
       {0u, 1u << (h % 32), (1u << (h % 32)) | (1u << ((h >> 5) % 32)), 0xFFFFFFFFu}) {
    // Insert one bloom word after the hash header; everything after moves up by 4.
    std::string b = plain.substr(0, 32) + std::string(4, '\0') + plain.substr(32, 28);
    put_u32(b, 24, 0x28000001);
    put_u32(b, 32, word);
    put_u32(b, 20, 64);
    put_u32(b, 48, 64); // fragment
    b.append("a").append(7, '\0').append(plain, 64);
    put_u32(b, 56, 72);
    put_u32(b, 60, 76);
    bool present = (word & (1u << (h % 32))) && (word & (1u << ((h >> 5) % 32)));
    Answers a = ask(b);
    EXPECT_EQ(a.has_value, present) << std::hex << word;
    EXPECT_EQ(a.value, present ? "'x'" : "<none>");
    EXPECT_EQ(a.names, kA); // names do not go through the filter
  }
}

// A file with a directory "d/" listing "d/x" and "d/y", and the offsets of its list.
struct ListFile {
  std::string bytes;
  TableLayout t;
  RawItem dir;
  size_t dir_item;
};
ListFile list_file() {
  GHashTablePtr root = new_root();
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "d/");
  gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), "d/y"), dir);
  gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), "d/x"), dir);
  ListFile f;
  f.bytes = write_to_string(root.get());
  f.t = root_layout(f.bytes);
  int i = find_item(f.bytes, f.t, "d/");
  EXPECT_GE(i, 0);
  f.dir = raw_item(f.bytes, f.t, i);
  f.dir_item = item_offset(f.t, i);
  return f;
}

std::vector<std::string> list_of(const std::string &b, const char *key = "d/") {
  GvdbTablePtr table = open_bytes(b);
  gchar **list = gvdb_table_list(table.get(), key);
  if (list == nullptr)
    return {"<none>"};
  return strv_to_vector(list);
}

TEST(ReaderFaultsTest, ListFaults) {
  ListFile f = list_file();
  EXPECT_EQ(list_of(f.bytes), (std::vector<std::string>{"x", "y"}));

  std::string b = f.bytes;
  put_u32(b, f.dir.value_start, 3); // == n_hash_items
  put_u32(b, f.dir.value_start + 4, 0xFFFFFFFF);
  EXPECT_EQ(list_of(b), (std::vector<std::string>{"", ""}));

  b = f.bytes; // an entry whose item's fragment is out of bounds
  uint32_t x = get_u32(b, f.dir.value_start);
  put_u32(b, item_offset(f.t, x) + 8, uint32_t(b.size()));
  EXPECT_EQ(list_of(b), (std::vector<std::string>{"", "y"}));

  b = f.bytes;
  put_u32(b, f.dir_item + 20, f.dir.value_end - 2); // size not a multiple of 4
  EXPECT_EQ(list_of(b), (std::vector<std::string>{"<none>"}));

  b = f.bytes;
  put_u32(b, f.dir_item + 16, f.dir.value_start + 2); // misaligned
  EXPECT_EQ(list_of(b), (std::vector<std::string>{"<none>"}));

  b = f.bytes;
  put_u32(b, f.dir_item + 20, uint32_t(b.size() + 4)); // past the end
  EXPECT_EQ(list_of(b), (std::vector<std::string>{"<none>"}));

  b = f.bytes; // a value region read as a list: entries that name no item are empty strings
  int x_item = find_item(b, f.t, "x");
  b[item_offset(f.t, x_item) + 14] = 'L';
  put_u32(b, item_offset(f.t, x_item) + 16, 0);
  put_u32(b, item_offset(f.t, x_item) + 20, 8);
  EXPECT_EQ(list_of(b, "d/x"), (std::vector<std::string>{"", ""})); // "GVariant" as indices

  b = f.bytes;
  put_u32(b, f.dir_item + 16, f.dir.value_end); // empty list
  EXPECT_EQ(list_of(b), (std::vector<std::string>{}));
}

TEST(ReaderFaultsTest, BrokenParentChainsDropOnlyTheirNames) {
  ListFile f = list_file();
  int x = find_item(f.bytes, f.t, "x");
  int y = find_item(f.bytes, f.t, "y");
  ASSERT_GE(x, 0);
  ASSERT_GE(y, 0);
  int d = find_item(f.bytes, f.t, "d/");

  std::string b = f.bytes;
  put_u32(b, item_offset(f.t, x) + 4, 3); // parent index out of range
  put_u32(b, item_offset(f.t, y) + 4, y); // parent is itself
  GvdbTablePtr table = open_bytes(b);
  std::vector<std::string> names = names_of(table.get());
  EXPECT_EQ(names, (std::vector<std::string>{"d/"}));
  EXPECT_EQ(gvdb_table_get_raw_value(table.get(), "d/x"), nullptr);

  // Two items that are each other's parent.
  b = f.bytes;
  put_u32(b, item_offset(f.t, x) + 4, y);
  put_u32(b, item_offset(f.t, y) + 4, x);
  table = open_bytes(b);
  EXPECT_EQ(names_of(table.get()), (std::vector<std::string>{"d/"}));

  // An empty fragment with a self-parent cannot make the name walk spin either.
  b = f.bytes;
  put_u16(b, item_offset(f.t, d) + 12, 0);
  put_u32(b, item_offset(f.t, d) + 4, d);
  table = open_bytes(b);
  EXPECT_TRUE(names_of(table.get()).empty());
  EXPECT_EQ(gvdb_table_list(table.get(), "d/"), nullptr);
  EXPECT_EQ(gvdb_table_list(table.get(), ""), nullptr);
}

TEST(ReaderFaultsTest, BrokenNestedTableIsEmpty) {
  GHashTablePtr root = new_root();
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "n"));
  gvdb_hash_table_insert_string(nested.get(), "inner", "v");
  std::string good = write_to_string(root.get());
  TableLayout t = root_layout(good);
  RawItem n = raw_item(good, t, 0);
  ASSERT_EQ(n.type, 'H');
  size_t at = item_offset(t, 0);

  auto inner_value = [](const std::string &b) {
    GvdbTablePtr table = open_bytes(b);
    GvdbTablePtr inner(gvdb_table_get_table(table.get(), "n"));
    EXPECT_TRUE(inner);
    if (!inner)
      return std::string("<no table>");
    EXPECT_EQ(names_of(inner.get()).size(), gvdb_table_has_value(inner.get(), "inner") ? 1u : 0u);
    return value_text(gvdb_table_get_value(inner.get(), "inner"));
  };
  EXPECT_EQ(inner_value(good), "'v'");

  std::string b = good;
  put_u32(b, at + 20, uint32_t(good.size() + 8));
  EXPECT_EQ(inner_value(b), "<none>");
  b = good;
  put_u32(b, at + 16, n.value_start + 1);
  EXPECT_EQ(inner_value(b), "<none>");
  b = good;
  put_u32(b, n.value_start + 4, 1000); // bucket count beyond the region
  EXPECT_EQ(inner_value(b), "<none>");
}

TEST(ReaderFaultsTest, UntrustedGarbageValueIsHandledByGVariant) {
  std::string b = one_value_file();
  b.replace(64, 4, "\xff\xff\xff\xff", 4); // not a valid variant serialisation
  GvdbTablePtr table = open_bytes(b);
  EXPECT_TRUE(gvdb_table_has_value(table.get(), "a"));
  GVariantPtr v(gvdb_table_get_value(table.get(), "a"));
  ASSERT_TRUE(v); // GVariant substitutes a default value for invalid data
  GCharPtr text(g_variant_print(v.get(), FALSE));
  EXPECT_NE(text.get(), nullptr);
}

} // namespace

namespace {

// A root table without buckets whose items carry only a fragment and a parent index; the names
// do not depend on the buckets.
std::string crafted_names_file(const std::vector<std::pair<std::string, uint32_t>> &items) {
  size_t region_end = 24 + 8 + 24 * items.size();
  std::string b(region_end, '\0');
  std::memcpy(b.data(), "GVariant", 8);
  put_u32(b, 16, 24);
  put_u32(b, 20, uint32_t(region_end));
  put_u32(b, 24, 0x28000000);
  for (size_t i = 0; i < items.size(); i++) {
    size_t o = 32 + 24 * i;
    put_u32(b, o + 4, items[i].second);
    put_u32(b, o + 8, uint32_t(b.size()));
    put_u16(b, o + 12, uint16_t(items[i].first.size()));
    b += items[i].first;
  }
  return b;
}

TEST(ReaderNamesTest, ParentsAfterChildrenAreResolved) {
  // Item k's parent is item k + 1; the outermost item comes last.
  std::string b = crafted_names_file(
      {{"e", 1}, {"d", 2}, {"c", 3}, {"b", 4}, {"a", 0xFFFFFFFF}, {"x", 6}, {"y", 5}, {"z", 9}});
  GvdbTablePtr table = open_bytes(b);
  gsize count = 0;
  // "x", "y" form a cycle and "z" has an out-of-range parent: all three are left out.
  EXPECT_EQ(names_of(table.get(), &count),
            (std::vector<std::string>{"abcde", "abcd", "abc", "ab", "a"}));
  EXPECT_EQ(count, 5u);
}

TEST(ReaderNamesTest, LongReversedChainIsNamedInLinearTime) {
  // 200000 items, each the parent of the one before it, with empty fragments: naming them one
  // pass at a time would take 200000 passes.
  const uint32_t n = 200000;
  std::vector<std::pair<std::string, uint32_t>> items;
  for (uint32_t i = 0; i < n; i++)
    items.push_back({i == n - 1 ? "root" : "", i == n - 1 ? 0xFFFFFFFF : i + 1});
  items.push_back({"loop", n}); // itself
  GvdbTablePtr table = open_bytes(crafted_names_file(items));
  gsize count = 0;
  gchar **names = gvdb_table_get_names(table.get(), &count);
  EXPECT_EQ(count, n);
  EXPECT_STREQ(names[0], "root");
  EXPECT_STREQ(names[n - 1], "root");
  EXPECT_EQ(names[n], nullptr);
  g_strfreev(names);
}

} // namespace

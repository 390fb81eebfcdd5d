// SPDX-License-Identifier: LGPL-2.1-or-later
// The bytes the builder lays down, checked where the format fixes them.
#include "gvdb_test_support.h"

#include <algorithm>
#include <functional>

namespace {

std::string hex(const std::string &b) {
  std::string out;
  char buf[4];
  // Iterating as unsigned char matters: a signed byte such as 0xff would be widened to a negative
  // int and print as more than two digits.
  for (unsigned char c : b) {
    g_snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

TEST(LayoutTest, EmptyTableIs32Bytes) {
  GHashTablePtr root = new_root();
  // The 32 bytes are a 24-byte file header and an 8-byte hash header. The shift sits in the top
  // five bits, so 5 << 27 is 0x28000000, stored little-endian as 00000028.
  EXPECT_EQ(hex(write_to_string(root.get())),
            "4756617269616e74" // "GVariant"
            "00000000"
            "00000000" // version, options
            "18000000"
            "20000000" // root: [24, 32)
            "00000028"
            "00000000"); // bloom shift 5, no bloom words; no buckets
  // With byteswap on, each 4-byte half of the signature is reversed, while version, offsets and
  // hash header keep their byte order.
  EXPECT_EQ(hex(write_to_string(root.get(), true)), "72615647746e6169"
                                                    "00000000"
                                                    "00000000"
                                                    "18000000"
                                                    "20000000"
                                                    "00000028"
                                                    "00000000");
}

TEST(LayoutTest, OneValueExactly) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "a", "x");
  // The key hash starts at 5381 and does hash * 33 + byte for each character; for "a" that is
  // 177573 + 97 = 177670.
  uint32_t hash = 5381u * 33u + 'a';
  // The signature and the zeros make 8 + 16 + 8 + 4 + 24 = 60 bytes: file header, hash header, one
  // bucket and one item. Fields not set below are expected to be zero.
  std::string b = std::string("GVariant") + std::string(16 + 8 + 4 + 24, '\0');
  put_u32(b, 16, 24); // root region: header, one bucket, one item
  put_u32(b, 20, 60);
  put_u32(b, 24, 0x28000000);
  put_u32(b, 28, 1);
  put_u32(b, 32, 0); // bucket 0 starts at item 0
  put_u32(b, 36, hash);
  // All ones in the parent field means the item has no parent.
  put_u32(b, 40, 0xFFFFFFFF);
  put_u32(b, 44, 60); // fragment "a" right after the region
  put_u16(b, 48, 1);
  b[50] = 'v';
  // The fragment ends at 61, so three zero bytes bring the value to 64; its four bytes end at 68,
  // the end of the file.
  put_u32(b, 52, 64); // value at the next multiple of 8
  put_u32(b, 56, 68);
  b += std::string("a\0\0\0", 4); // fragment, then a zero gap
  b += std::string("x\0\0s", 4);  // <'x'>: "x", NUL, separator, type
  EXPECT_EQ(hex(write_to_string(root.get())), hex(b));
}

TEST(LayoutTest, ByteswapSwapsValuesOnly) {
  GHashTablePtr root = new_root();
  gvdb_item_set_value(gvdb_hash_table_insert(root.get(), "n"), g_variant_new_uint32(0x01020304));
  std::string plain = write_to_string(root.get());
  std::string swapped = write_to_string(root.get(), true);
  // The substring comparisons below use the same offsets in both files, which needs equal lengths.
  ASSERT_EQ(plain.size(), swapped.size());
  EXPECT_EQ(swapped.substr(0, 8), "raVGtnai");
  // Everything but the signature and the value's four data bytes is identical.
  TableLayout t = root_layout(swapped);
  RawItem item = raw_item(swapped, t, 0);
  EXPECT_EQ(item.value_start % 8, 0u);
  // 0x01020304 is stored lowest byte first in the plain file, and in the opposite order in the
  // swapped one.
  EXPECT_EQ(hex(plain.substr(item.value_start, 4)), "04030201");
  EXPECT_EQ(hex(swapped.substr(item.value_start, 4)), "01020304");
  // This range holds the header words, the item record and the key fragment, so it shows that
  // structural integers are not swapped.
  EXPECT_EQ(plain.substr(8, item.value_start - 8), swapped.substr(8, item.value_start - 8));
  EXPECT_EQ(plain.substr(item.value_start + 4), swapped.substr(item.value_start + 4));
}

// Every region of the file, from the header down through nested tables.
struct Region {
  // The range is half-open: end is the offset of the first byte after the region.
  size_t start, end;
  // Besides the start offset, this bounds the padding: a gap before the region must be smaller
  // than its alignment.
  size_t align;
  std::string what;
};

// Appends the table, its key fragments and its contents to out in item order, which need not be
// file order. A nested table is recorded by the recursive call itself, so the 'H' case adds no
// region of its own.
void collect_regions(const std::string &b, size_t start, size_t end, std::vector<Region> &out) {
  out.push_back({start, end, 4, "table"});
  TableLayout t = table_layout(b, start, end);
  for (uint32_t i = 0; i < t.n_items; i++) {
    RawItem it = raw_item(b, t, i);
    // Widening to size_t before adding keeps the sum from wrapping at 32 bits.
    out.push_back({it.key_start, size_t{it.key_start} + it.key_size, 1, "key " + it.key(b)});
    switch (it.type) {
    case 'v':
      out.push_back({it.value_start, it.value_end, 8, "value of " + it.key(b)});
      break;
    case 'L':
      out.push_back({it.value_start, it.value_end, 4, "list of " + it.key(b)});
      break;
    case 'H':
      collect_regions(b, it.value_start, it.value_end, out);
      break;
    default:
      // A bare item owns no bytes beyond its key, so both offsets must be zero and no region is
      // recorded.
      EXPECT_EQ(it.type, 0);
      EXPECT_EQ(it.value_start, 0u);
      EXPECT_EQ(it.value_end, 0u);
    }
  }
}

TEST(LayoutTest, RegionsTileTheFileWithSmallZeroGaps) {
  GHashTablePtr root = new_root();
  GvdbItem *top = gvdb_hash_table_insert(root.get(), "/");
  // Fragments of one to five bytes vary the offset at which the following value needs padding.
  for (const char *k : {"/a", "/bb", "/ccc", "/dddd", "/eeeee"}) {
    GvdbItem *item = gvdb_hash_table_insert(root.get(), k);
    gvdb_item_set_parent(item, top);
    gvdb_item_set_value(item, g_variant_new_string(k));
  }
  gvdb_item_set_value(gvdb_hash_table_insert(root.get(), "byte"), g_variant_new_byte(7));
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "nested"));
  gvdb_item_set_value(gvdb_hash_table_insert(nested.get(), "q"), g_variant_new_uint64(1));
  gvdb_hash_table_insert(root.get(), "bare"); // type 0: only a name
  std::string b = write_to_string(root.get());

  std::vector<Region> regions{{0, 24, 1, "header"}};
  collect_regions(b, get_u32(b, 16), get_u32(b, 20), regions);
  // The tiling check walks forward through the file, so it needs the regions ordered by offset.
  std::sort(regions.begin(), regions.end(),
            [](const Region &x, const Region &y) { return x.start < y.start; });
  size_t pos = 0;
  for (const Region &r : regions) {
    EXPECT_EQ(r.start % r.align, 0u) << r.what;
    // This has to stop the test, since the unsigned subtraction r.start - pos below would wrap if
    // regions overlapped.
    ASSERT_GE(r.start, pos) << r.what << " overlaps";
    EXPECT_LT(r.start - pos, r.align) << r.what << ": gap too large";
    EXPECT_EQ(b.substr(pos, r.start - pos), std::string(r.start - pos, '\0')) << r.what;
    pos = r.end;
  }
  // The last region must reach the end of the file, so trailing bytes are ruled out too.
  EXPECT_EQ(pos, b.size());
}

TEST(LayoutTest, BucketsGroupItemsByHash) {
  GHashTablePtr root = new_root();
  for (int i = 0; i < 50; i++)
    gvdb_hash_table_insert_string(root.get(), numbered("key-", i).c_str(), "v");
  std::string b = write_to_string(root.get());
  TableLayout t = root_layout(b);
  EXPECT_EQ(t.n_bloom_words, 0u);
  EXPECT_EQ(get_u32(b, t.start) >> 27, 5u);
  ASSERT_EQ(t.n_buckets, 50u);
  ASSERT_EQ(t.n_items, 50u);
  for (uint32_t bucket = 0; bucket < t.n_buckets; bucket++) {
    uint32_t first = get_u32(b, t.buckets + 4 * bucket);
    // A bucket stores only its first item index. Its end is the next bucket's start, or n_items
    // for the last bucket; an empty bucket has first == last.
    uint32_t last = bucket + 1 < t.n_buckets ? get_u32(b, t.buckets + 4 * (bucket + 1)) : t.n_items;
    ASSERT_LE(first, last);
    for (uint32_t i = first; i < last; i++) {
      RawItem item = raw_item(b, t, i);
      EXPECT_EQ(item.hash % t.n_buckets, bucket);
      // These items have no parent, so the stored fragment is the whole key and can be hashed
      // directly.
      EXPECT_EQ(item.hash, djb(item.key(b)));
      EXPECT_EQ(item.parent, 0xFFFFFFFFu);
    }
  }
}

TEST(LayoutTest, ChildrenListedInKeyOrderWithParentLinks) {
  GHashTablePtr root = new_root();
  GvdbItem *parent = gvdb_hash_table_insert(root.get(), "p/");
  // Inserted as c, a, b so that neither insertion order nor its reverse gives the expected "abc".
  for (const char *k : {"p/c", "p/a", "p/b"})
    gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), k), parent);
  std::string b = write_to_string(root.get());
  TableLayout t = root_layout(b);
  int p = find_item(b, t, "p/");
  ASSERT_GE(p, 0);
  RawItem list = raw_item(b, t, p);
  EXPECT_EQ(list.type, 'L');
  EXPECT_EQ(list.value_start % 4, 0u);
  // The list holds one 32-bit item index per child, so three children take 12 bytes.
  ASSERT_EQ(list.value_end - list.value_start, 12u);
  std::string order;
  for (int i = 0; i < 3; i++) {
    RawItem child = raw_item(b, t, get_u32(b, list.value_start + 4 * i));
    order += child.key(b); // fragments only: the parent's key is not repeated
    EXPECT_EQ(child.parent, uint32_t(p));
    EXPECT_EQ(child.type, 0);
  }
  EXPECT_EQ(order, "abc");
}

TEST(LayoutTest, KeyInsertedTwiceAppearsOnceWithTheSecondItem) {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "dup", "first");
  gvdb_hash_table_insert_string(root.get(), "other", "o");
  gvdb_hash_table_insert_string(root.get(), "dup", "second");
  std::string b = write_to_string(root.get());
  TableLayout t = root_layout(b);
  EXPECT_EQ(t.n_items, 2u);
  EXPECT_EQ(t.n_buckets, 2u);
  // The replaced item's value must not be left behind anywhere in the file, not even unreferenced.
  EXPECT_EQ(b.find("first"), std::string::npos);
  GvdbTablePtr table = open_bytes(b);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "dup")), "'second'");
}

TEST(LayoutTest, NestedTableFollowsItsItemDepthFirst) {
  GHashTablePtr root = new_root();
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "n"));
  gvdb_hash_table_insert_string(nested.get(), "inner", "deep");
  std::string b = write_to_string(root.get());
  TableLayout t = root_layout(b);
  RawItem n = raw_item(b, t, 0);
  ASSERT_EQ(n.type, 'H');
  // The nested region starts at the first multiple of 4 after the item's key fragment.
  EXPECT_EQ(n.value_start, (n.key_start + n.key_size + 3) / 4 * 4);
  TableLayout inner = table_layout(b, n.value_start, n.value_end);
  ASSERT_EQ(inner.n_items, 1u);
  RawItem i = raw_item(b, inner, 0);
  // Key fragments need no alignment, so the inner item's key begins directly where the nested
  // table region ends.
  EXPECT_EQ(i.key_start, n.value_end);
  EXPECT_EQ(i.key(b), "inner");
  EXPECT_EQ(i.value_end, b.size());
}

} // namespace

namespace {

// The stored bytes of each value are GVariant's own normal form of the value wrapped in "v".
TEST(LayoutTest, ValueRegionsAreGVariantsNormalFormOfTheWrapper) {
  static const char non_normal[] = {1, 0, 0, 0, 2}; // 5 bytes cannot be an "ai"
  std::vector<GVariantPtr> values;
  for (const char *text : {"()", "@as []", "<@ay []>", "@mmi just nothing", "('a', byte 1, 2.0)",
                           "[<'x'>, <(uint16 1, [true])>]", "{'k': @a{sv} {}}", "@ms 'm'"})
    values.emplace_back(g_variant_ref_sink(g_variant_new_parsed(text)));
  // Passing FALSE for the trusted argument makes GVariant check the bytes instead of assuming
  // normal form.
  values.emplace_back(g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE("ai"), non_normal, sizeof non_normal, FALSE, nullptr, nullptr)));

  for (gboolean byteswap : {gboolean(FALSE), gboolean(TRUE)}) {
    GHashTablePtr root = new_root();
    // The values are already sunk, so the vector keeps its own references and the same values
    // serve both byte orders.
    for (size_t i = 0; i < values.size(); i++)
      gvdb_item_set_value(gvdb_hash_table_insert(root.get(), numbered("v", i).c_str()),
                          values[i].get());
    std::string b = write_to_string(root.get(), byteswap);
    TableLayout t = root_layout(b);
    for (size_t i = 0; i < values.size(); i++) {
      // Items are stored by hash bucket, not in insertion order, so each one is found by its key.
      RawItem item = raw_item(b, t, find_item(b, t, numbered("v", i)));
      // The expected bytes are built independently of the builder: swap the plain value first,
      // then wrap it, normalise it and serialise it.
      GVariantPtr inner(byteswap ? g_variant_byteswap(values[i].get())
                                 : g_variant_ref(values[i].get()));
      GVariantPtr wrapped(g_variant_ref_sink(g_variant_new_variant(inner.get())));
      GVariantPtr normal(g_variant_get_normal_form(wrapped.get()));
      std::string expected(g_variant_get_size(normal.get()), '\0');
      g_variant_store(normal.get(), expected.data());
      EXPECT_EQ(hex(b.substr(item.value_start, item.value_end - item.value_start)), hex(expected))
          << value_text(g_variant_ref(values[i].get())) << (byteswap ? " swapped" : "");
    }
  }
}

} // namespace

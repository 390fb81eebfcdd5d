// SPDX-License-Identifier: LGPL-2.1-or-later
// The string-info encoding, byte for byte, and lookups in it.
#include "prefcast/strinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Taking the length from the GString keeps the zero bytes; built from the pointer alone, the copy
// would stop at the first one.
std::string bytes(GString *s) {
  return std::string(s->str, s->len);
}

TEST(Strinfo, ValueEntryLayout) {
  GString *b = g_string_new(nullptr);
  strinfo_builder_append_item(b, "on", 1);
  // Two letters need (2 + 6) / 4 = 2 words, so with the value word the entry is 12 bytes. The
  // literal contains zeros, hence its explicit length.
  EXPECT_EQ(bytes(b), std::string("\x01\0\0\0\xff"
                                  "on\0\0\0\0\xff",
                                  12));
  g_string_free(b, TRUE);
}

TEST(Strinfo, StringUnitSizes) {
  // L bytes take max(2, (L + 6) / 4) words; the unit ends in 0xff, the string in a zero.
  for (size_t length : {0, 1, 2, 5, 6, 9, 64, 65}) {
    GString *b = g_string_new(nullptr);
    std::string s(length, 'x');
    strinfo_builder_append_item(b, s.c_str(), 7);
    // The minimum matters for lengths 0 and 1, where the division gives 1. Length 5 still fits in
    // 2 words, 6 needs 3, and both 64 and 65 take 17.
    size_t words = std::max<size_t>(2, (length + 6) / 4);
    ASSERT_EQ(b->len, 4 + 4 * words) << length;
    EXPECT_EQ(static_cast<guchar>(b->str[4]), 0xff);
    EXPECT_EQ(std::string(b->str + 5, length), s);
    EXPECT_EQ(b->str[5 + length], '\0');
    EXPECT_EQ(static_cast<guchar>(b->str[b->len - 1]), 0xff);
    // Lengths 5, 9 and 65 fill their units exactly, so there is no padding to check for them.
    for (size_t i = 6 + length; i < b->len - 1; i++)
      EXPECT_EQ(b->str[i], '\0');
    g_string_free(b, TRUE);
  }
}

TEST(Strinfo, FindReturnsTheValueWordIndex) {
  GString *b = g_string_new(nullptr);
  strinfo_builder_append_item(b, "red", 1);      // words 0..2
  strinfo_builder_append_item(b, "greenish", 2); // words 3..6 (8 bytes: 3 string words)
  strinfo_builder_append_item(b, "blue", 0x7f);  // words 7..9
  EXPECT_EQ(strinfo_builder_find(b, "red", FALSE), 0);
  EXPECT_EQ(strinfo_builder_find(b, "greenish", FALSE), 3);
  EXPECT_EQ(strinfo_builder_find(b, "blue", FALSE), 7);
  EXPECT_EQ(strinfo_builder_find(b, "green", FALSE), -1); // a prefix is not a member
  // The first byte keeps the two kinds apart: 0xff opens a value unit, 0xfe an alias unit.
  EXPECT_EQ(strinfo_builder_find(b, "red", TRUE), -1);
  ASSERT_TRUE(strinfo_builder_append_alias(b, "rot", "red"));
  // The three value entries before it take 3 + 4 + 3 words.
  EXPECT_EQ(strinfo_builder_find(b, "rot", TRUE), 10);
  EXPECT_EQ(strinfo_builder_find(b, "rot", FALSE), -1);
  // The alias entry stores the target's position.
  EXPECT_EQ(std::string(b->str + 40, 4), std::string("\0\0\0\0", 4));
  EXPECT_FALSE(strinfo_builder_append_alias(b, "x", "rot")); // targets must be values
  EXPECT_TRUE(strinfo_builder_contains(b, "rot"));
  EXPECT_TRUE(strinfo_builder_contains(b, "blue"));
  EXPECT_FALSE(strinfo_builder_contains(b, "purple"));
  // Length 0 returns before the table pointer is read, so null is accepted here.
  EXPECT_EQ(strinfo_find_string(nullptr, 0, "red", FALSE), -1);
  g_string_free(b, TRUE);
}

TEST(Strinfo, ContainsValueOnlyAtValueWords) {
  GString *b = g_string_new(nullptr);
  strinfo_builder_append_item(b, "ab", 5);
  EXPECT_TRUE(strinfo_builder_contains_value(b, 5));
  EXPECT_FALSE(strinfo_builder_contains_value(b, 6));
  // The string's own words are not values.
  guint32 second_word;
  memcpy(&second_word, b->str + 8, 4);
  // The word does equal the value searched for, but the byte before it is a zero and no marker
  // follows it, so its position rules it out.
  EXPECT_FALSE(strinfo_builder_contains_value(b, GUINT32_FROM_LE(second_word)));
  g_string_free(b, TRUE);
}

TEST(Strinfo, ValidChoicesThroughContainers) {
  GString *b = g_string_new(nullptr);
  strinfo_builder_append_item(b, "a", 0);
  strinfo_builder_append_item(b, "b", 0);
  // An empty array and an empty maybe are valid because they hold no string that could fail the
  // lookup.
  struct {
    const char *type, *text;
    bool valid;
  } cases[] = {
      {"s", "'a'", true},         {"s", "'c'", false},         {"as", "['a','b']", true},
      {"as", "['a','c']", false}, {"as", "@as []", true},      {"ms", "nothing", true},
      {"ms", "just 'c'", false},  {"aas", "[['a'],[]]", true}, {"mas", "just ['b','x']", false}};
  for (const auto &c : cases) {
    GVariant *v = g_variant_parse(G_VARIANT_TYPE(c.type), c.text, nullptr, nullptr, nullptr);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(is_valid_choices(v, b), c.valid) << c.text;
    g_variant_unref(v);
  }
  g_string_free(b, TRUE);
}

TEST(Strinfo, VariantHoldsTheSameWords) {
  GString *b = g_string_new(nullptr);
  strinfo_builder_append_item(b, "on", 1);
  // The new variant is floating; sinking it gives the test a reference of its own to release.
  GVariant *v = g_variant_ref_sink(strinfo_to_variant(b));
  EXPECT_STREQ(g_variant_get_type_string(v), "au");
  gsize n;
  const guint32 *words = static_cast<const guint32 *>(g_variant_get_fixed_array(v, &n, 4));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], GUINT32_FROM_LE(0x006e6fffu));
  EXPECT_EQ(words[2], 0xff000000u);
  g_variant_unref(v);
  g_string_free(b, TRUE);
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prefcast/strinfo.h"

#include <cstring>
#include <vector>

#include "common/holders.h"

namespace {

constexpr guchar VALUE_MARKER = 0xff;
constexpr guchar ALIAS_MARKER = 0xfe;

constexpr gsize SMALL_UNIT_WORDS = 17; // the words of a unit of STRINFO_MAX_STRING bytes

// The words of one string unit: marker, the bytes, a zero, zero padding, and a final 0xff.
// Units of stored strings fit in `small`; only a longer string that is looked up needs the heap.
struct StringWords {
  guint32 small[SMALL_UNIT_WORDS];
  std::vector<guint32> large;
  guint32 *words;
  gsize n_words;

  StringWords(const gchar *string, gboolean alias) {
    gsize length = strlen(string);
    n_words = MAX(2, (length + 6) / 4);
    if (n_words <= SMALL_UNIT_WORDS) {
      words = small;
    } else {
      large.resize(n_words);
      words = large.data();
    }
    auto *bytes = reinterpret_cast<guchar *>(words); // little-endian word layout, as stored
    memset(bytes, 0, n_words * 4);
    bytes[0] = alias ? ALIAS_MARKER : VALUE_MARKER;
    memcpy(bytes + 1, string, length);
    bytes[n_words * 4 - 1] = 0xff;
  }
};

void append_words(GString *builder, const StringWords &unit) {
  g_string_append_len(builder, reinterpret_cast<const gchar *>(unit.words), unit.n_words * 4);
}

} // namespace

void strinfo_builder_append_item(GString *builder, const gchar *string, guint32 value) {
  guint32 word = GUINT32_TO_LE(value);
  g_string_append_len(builder, reinterpret_cast<const gchar *>(&word), sizeof word);
  append_words(builder, StringWords(string, FALSE));
}

gint strinfo_find_string(const guint32 *strinfo, guint length, const gchar *string,
                         gboolean alias) {
  if (length == 0)
    return -1;
  StringWords unit(string, alias);
  const guint32 *words = unit.words;
  guint n = unit.n_words;
  // Entries begin with a value word, so no string unit starts at word 0.
  guint start = 1;
  while (start + n <= length) {
    guint j = 0;
    while (j < n && strinfo[start + j] == words[j])
      j++;
    if (j == n)
      return start - 1;
    // A unit's first word carries a marker byte that no later word of it has, so no match can
    // begin inside the words that just matched.
    start += j ? j : 1;
  }
  return -1;
}

gint strinfo_builder_find(GString *builder, const gchar *string, gboolean alias) {
  // The buffer is built from whole words and comes from malloc, so its words are aligned.
  return strinfo_find_string(reinterpret_cast<const guint32 *>(builder->str), builder->len / 4,
                             string, alias);
}

gboolean strinfo_builder_append_alias(GString *builder, const gchar *alias, const gchar *target) {
  gint index = strinfo_builder_find(builder, target, FALSE);
  if (index < 0)
    return FALSE;
  guint32 word = GUINT32_TO_LE(static_cast<guint32>(index));
  g_string_append_len(builder, reinterpret_cast<const gchar *>(&word), sizeof word);
  append_words(builder, StringWords(alias, TRUE));
  return TRUE;
}

gboolean strinfo_builder_contains(GString *builder, const gchar *string) {
  return strinfo_builder_find(builder, string, FALSE) != -1 ||
         strinfo_builder_find(builder, string, TRUE) != -1;
}

gboolean strinfo_builder_contains_value(GString *builder, guint32 value) {
  const auto *bytes = reinterpret_cast<const guchar *>(builder->str);
  gsize n_words = builder->len / 4;
  for (gsize i = 0; i < n_words; i++) {
    guint32 word;
    memcpy(&word, bytes + 4 * i, 4);
    if (GUINT32_FROM_LE(word) != value)
      continue;
    // A value word follows the 0xff that ends the previous unit (or opens the table) and is
    // followed by the marker of its own string.
    gboolean after_unit = i == 0 || bytes[4 * i - 1] == 0xff;
    gboolean before_marker = 4 * i + 4 < builder->len && bytes[4 * i + 4] == VALUE_MARKER;
    if (after_unit && before_marker)
      return TRUE;
  }
  return FALSE;
}

// The strings of an array of strings in normal form, read from its serialised bytes: the
// strings with their zero bytes, then the offset of each one's end, in words of the smallest
// size that can hold the whole length.
static gboolean string_array_is_valid_choices(GVariant *value, GString *strinfo) {
  const gsize size = g_variant_get_size(value);
  if (size == 0)
    return TRUE;
  const auto *bytes = static_cast<const guchar *>(g_variant_get_data(value));
  const gsize offset_size = size <= G_MAXUINT8    ? 1
                            : size <= G_MAXUINT16 ? 2
                            : size <= G_MAXUINT32 ? 4
                                                  : 8;
  auto read_offset = [&](gsize at) {
    guint64 word = 0;
    memcpy(&word, bytes + at, offset_size); // little-endian, as the serialised form is
    return gsize(GUINT64_FROM_LE(word));
  };
  const gsize table = read_offset(size - offset_size);
  const gsize n = (size - table) / offset_size;
  gsize start = 0;
  for (gsize i = 0; i < n; i++) {
    const gsize end = read_offset(table + i * offset_size);
    if (strinfo_builder_find(strinfo, reinterpret_cast<const gchar *>(bytes + start), FALSE) == -1)
      return FALSE;
    start = end;
  }
  return TRUE;
}

gboolean is_valid_choices(GVariant *value, GString *strinfo) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return strinfo_builder_find(strinfo, g_variant_get_string(value, nullptr), FALSE) != -1;
  // Every flags key and most lists of choices: read in place, without a value per string.
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY) &&
      g_variant_is_normal_form(value))
    return string_array_is_valid_choices(value, strinfo);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_ARRAY) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_MAYBE)) {
    gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; i++) {
      GVariant *child = g_variant_get_child_value(value, i);
      gboolean ok = is_valid_choices(child, strinfo);
      g_variant_unref(child);
      if (!ok)
        return FALSE;
    }
    return TRUE;
  }
  g_assert_not_reached();
}

GVariant *strinfo_to_variant(GString *strinfo) {
  gsize n_words = strinfo->len / 4;
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  // The stored words are already in host order, and any whole number of words is an array of
  // u32 in normal form, so the value is trusted and never checked again.
  GBytesPtr bytes(g_bytes_new(strinfo->str, n_words * 4));
  return g_variant_new_from_bytes(G_VARIANT_TYPE("au"), bytes.get(), TRUE);
#else
  std::vector<guint32> words(n_words);
  if (n_words)
    memcpy(words.data(), strinfo->str, n_words * 4);
  for (auto &w : words)
    w = GUINT32_FROM_LE(w);
  return g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, words.data(), n_words, sizeof(guint32));
#endif
}

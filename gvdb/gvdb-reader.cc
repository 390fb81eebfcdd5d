// SPDX-License-Identifier: LGPL-2.1-or-later
// gvdb reader: every answer is computed in place over the file's bytes. Nothing in the file is
// trusted beyond the header check: each pointer, count and index is validated against the
// buffer before it is followed, and a fault only makes the affected answer absent.
#include "gvdb/gvdb-reader.h"

#include "gvdb/gvdb-format.h"

#include <cstring>
#include <vector>

// Opens a gvdb file held in memory and answers key lookups, listings and nested tables from it. A
// handle is made empty, then the root region named by the header, or by an 'H' item for a nested
// table, is split into bloom words, buckets and items. Lookups hash the full key, pass the bloom
// filter, scan one bucket and confirm the name through the parent chain, and the getters then
// decode the item found. Nested handles share the same bytes under their own reference, so handles
// can be freed in any order.
struct _GvdbTable {
  GBytes *bytes;
  const gchar *data;
  gsize size;
  // Concerns stored values only; the structure's integers are read as little-endian either way.
  gboolean byteswapped;
  gboolean trusted;
  const guchar *bloom_words; // n_bloom_words little-endian u32
  guint32 n_bloom_words;
  guint bloom_shift;
  const guchar *hash_buckets; // n_buckets little-endian u32
  guint32 n_buckets;
  const guchar *hash_items; // n_hash_items records of 24 bytes
  guint32 n_hash_items;
};

namespace {

constexpr gsize ITEM_SIZE = sizeof(gvdb_hash_item);

// Fields of item `index`, read without assuming the buffer is aligned.
gvdb_hash_item gvdb_table_get_item(const GvdbTable *table, guint32 index) {
  gvdb_hash_item item;
  // The index must already be below n_hash_items, as nothing is checked here. It is widened before
  // multiplying so that the offset is not computed in 32 bits.
  std::memcpy(&item, table->hash_items + gsize{index} * ITEM_SIZE, ITEM_SIZE);
  item.hash_value = GUINT32_FROM_LE(item.hash_value);
  item.parent = GUINT32_FROM_LE(item.parent);
  item.key_start = GUINT32_FROM_LE(item.key_start);
  item.key_size = GUINT16_FROM_LE(item.key_size);
  item.value.start = GUINT32_FROM_LE(item.value.start);
  item.value.end = GUINT32_FROM_LE(item.value.end);
  return item;
}

// The region named by `pointer`, or NULL when it is out of bounds or misaligned.
const gchar *gvdb_table_dereference(const GvdbTable *table, const gvdb_pointer *pointer,
                                    gint alignment, gsize *size) {
  guint32 start = pointer->start;
  guint32 end = pointer->end;
  // The mask test needs a power-of-two alignment and looks at the file offset, not the memory
  // address: with alignment 8, start 20 fails because 20 & 7 is 4. An empty region (start equal to
  // end) is accepted.
  if (start > end || end > table->size || (start & (alignment - 1)) != 0)
    return NULL;
  *size = end - start;
  return table->data + start;
}

const gchar *gvdb_table_item_get_key(const GvdbTable *table, const gvdb_hash_item *item,
                                     gsize *size) {
  // 64-bit arithmetic keeps a key_start near the 32-bit maximum from wrapping round to a small end
  // that would pass the check.
  guint64 start = item->key_start;
  guint64 end = start + item->key_size;
  if (end > table->size)
    return NULL;
  *size = item->key_size;
  return table->data + start;
}

// Splits a region into header, bloom words, buckets and items, in that order; the items take
// whatever remains. For example, 68 bytes with no bloom words and 3 buckets leave 68 - 8 - 12 = 48
// bytes, so 2 items. Any failed check returns with the counts still zero, and the handle then acts
// as an empty table.
void gvdb_table_setup_root(GvdbTable *table, const gvdb_pointer *pointer) {
  gsize size;
  const gchar *region = gvdb_table_dereference(table, pointer, 4, &size);
  if (region == NULL || size < sizeof(gvdb_hash_header))
    return;

  guint32 word0 = gvdb_load_u32(region);
  guint32 n_bloom_words = word0 & 0x07FFFFFF;
  guint bloom_shift = word0 >> 27;
  guint32 n_buckets = gvdb_load_u32(region + 4);
  region += sizeof(gvdb_hash_header);
  size -= sizeof(gvdb_hash_header);

  if (gsize{n_bloom_words} * 4 > size)
    return;
  const guchar *bloom_words = reinterpret_cast<const guchar *>(region);
  region += gsize{n_bloom_words} * 4;
  size -= gsize{n_bloom_words} * 4;

  // The cap keeps the product by 4 within 32 bits, so the size comparison also holds where gsize
  // is that narrow.
  if (n_buckets > 0x3FFFFFFF || gsize{n_buckets} * 4 > size)
    return;
  const guchar *hash_buckets = reinterpret_cast<const guchar *>(region);
  region += gsize{n_buckets} * 4;
  size -= gsize{n_buckets} * 4;

  if (size % ITEM_SIZE != 0)
    return;

  // Only a fully validated table gets non-zero counts.
  table->bloom_words = bloom_words;
  table->n_bloom_words = n_bloom_words;
  table->bloom_shift = bloom_shift;
  table->hash_buckets = hash_buckets;
  table->n_buckets = n_buckets;
  table->hash_items = reinterpret_cast<const guchar *>(region);
  table->n_hash_items = size / ITEM_SIZE;
}

// FALSE proves the key absent; TRUE only means it may be present. Two bits of one word must both
// be set: hash 1000 with 4 words and shift 5 picks word 31 % 4 = 3 and bits 8 and 31. Without
// bloom words, every key passes.
gboolean gvdb_table_bloom_filter(const GvdbTable *table, guint32 hash_value) {
  if (table->n_bloom_words == 0)
    return TRUE;
  guint32 word = (hash_value / 32) % table->n_bloom_words;
  guint32 mask = 1u << (hash_value & 31);
  mask |= 1u << ((hash_value >> table->bloom_shift) & 31);
  return (gvdb_load_u32(table->bloom_words + gsize{word} * 4) & mask) == mask;
}

// Matches the key from its end, since an item holds only the last fragment and its parents hold
// what precedes it. For "/a/bc" stored as "bc" under "/a/", the first step compares at offset 3
// and leaves 3 bytes, which the parent then uses up. The item is passed by value because the climb
// overwrites it.
gboolean gvdb_table_check_name(const GvdbTable *table, gvdb_hash_item item, const gchar *key,
                               gsize key_length) {
  for (;;) {
    gsize this_size;
    const gchar *this_key = gvdb_table_item_get_key(table, &item, &this_size);
    if (this_key == NULL || this_size > key_length)
      return FALSE;
    key_length -= this_size;
    if (std::memcmp(this_key, key + key_length, this_size) != 0)
      return FALSE;
    // Both conditions are needed: used-up key bytes with a parent still to visit may yet match, as
    // when that parent's fragment is empty.
    if (key_length == 0 && item.parent == GVDB_NO_PARENT)
      return TRUE;
    // Each step must consume key bytes, so a cyclic parent chain cannot loop.
    if (item.parent < table->n_hash_items && this_size > 0) {
      item = gvdb_table_get_item(table, item.parent);
      continue;
    }
    return FALSE;
  }
}

// The item of type `type` stored under the full key `key`, if any.
gboolean gvdb_table_lookup(const GvdbTable *table, const gchar *key, gchar type,
                           gvdb_hash_item *out) {
  if (table->n_buckets == 0 || table->n_hash_items == 0)
    return FALSE;

  gsize key_length;
  guint32 hash_value = djb_hash(key, &key_length);

  if (!gvdb_table_bloom_filter(table, hash_value))
    return FALSE;

  guint32 bucket = hash_value % table->n_buckets;
  guint32 itemno = gvdb_load_u32(table->hash_buckets + gsize{bucket} * 4);
  // A bucket ends where the next one starts, and the last ends with the items. With starts 0, 2, 2
  // and 5 items, the buckets hold items 0-1, none, and 2-4.
  guint32 lastno = bucket == table->n_buckets - 1
                       ? table->n_hash_items
                       : gvdb_load_u32(table->hash_buckets + gsize{bucket + 1} * 4);
  // Only the end needs clamping: a start at or past it simply skips the loop.
  if (lastno > table->n_hash_items)
    lastno = table->n_hash_items;

  for (; itemno < lastno; itemno++) {
    gvdb_hash_item item = gvdb_table_get_item(table, itemno);
    // The hash comparison comes first because it is cheap and spares most parent walks. An item of
    // another type does not end the scan.
    if (item.hash_value == hash_value && gvdb_table_check_name(table, item, key, key_length) &&
        item.type == type) {
      *out = item;
      return TRUE;
    }
  }
  return FALSE;
}

GVariant *gvdb_table_value_from_item(const GvdbTable *table, const gvdb_hash_item *item) {
  gsize size;
  const gchar *data = gvdb_table_dereference(table, &item->value, 8, &size);
  if (data == NULL)
    return NULL;
  // The slice keeps the file's bytes alive, so the returned value can outlive the table handle.
  GBytes *slice = g_bytes_new_from_bytes(table->bytes, data - table->data, size);
  GVariant *variant = g_variant_new_from_bytes(G_VARIANT_TYPE_VARIANT, slice, table->trusted);
  GVariant *value = g_variant_get_variant(variant);
  g_variant_unref(variant);
  g_bytes_unref(slice);
  return value;
}

// Zeroed allocation matters: with zero counts, lookups fail and listings are empty until
// gvdb_table_setup_root succeeds.
GvdbTable *gvdb_table_new_handle(GBytes *bytes, gboolean trusted) {
  GvdbTable *table = g_new0(GvdbTable, 1);
  table->bytes = g_bytes_ref(bytes);
  table->data = static_cast<const gchar *>(g_bytes_get_data(bytes, &table->size));
  table->trusted = trusted;
  return table;
}

} // namespace

GvdbTable *gvdb_table_new_from_bytes(GBytes *bytes, gboolean trusted, GError **error) {
  GvdbTable *table = gvdb_table_new_handle(bytes, trusted);

  // This must come before the header is copied, as the buffer may be shorter than a header or
  // empty.
  if (table->size < sizeof(gvdb_header)) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "invalid gvdb header");
    gvdb_table_free(table);
    return NULL;
  }

  gvdb_header header;
  std::memcpy(&header, table->data, sizeof header);
  // The signature words are compared as loaded, without conversion, so which pair matches tells
  // whether the writer's byte order was this machine's.
  if (header.signature[0] == GVDB_SIGNATURE0 && header.signature[1] == GVDB_SIGNATURE1 &&
      GUINT32_FROM_LE(header.version) == 0) {
    table->byteswapped = FALSE;
  } else if (header.signature[0] == GVDB_SWAPPED_SIGNATURE0 &&
             header.signature[1] == GVDB_SWAPPED_SIGNATURE1 &&
             GUINT32_FROM_LE(header.version) == 0) {
    table->byteswapped = TRUE;
  } else {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "invalid gvdb header");
    gvdb_table_free(table);
    return NULL;
  }

  gvdb_pointer root = {GUINT32_FROM_LE(header.root.start), GUINT32_FROM_LE(header.root.end)};
  // A damaged root region is not an error here: the caller gets a handle that behaves as an empty
  // table.
  gvdb_table_setup_root(table, &root);
  return table;
}

GvdbTable *gvdb_table_new(const gchar *filename, gboolean trusted, GError **error) {
  GMappedFile *mapped = g_mapped_file_new(filename, FALSE, error);
  if (mapped == NULL)
    return NULL;

  GBytes *bytes = g_mapped_file_get_bytes(mapped);
  GvdbTable *table = gvdb_table_new_from_bytes(bytes, trusted, error);
  // Both local references can go, whether or not opening succeeded: a live table holds the bytes,
  // and the bytes hold the mapping.
  g_mapped_file_unref(mapped);
  g_bytes_unref(bytes);

  if (table == NULL)
    g_prefix_error(error, "%s: ", filename);
  return table;
}

void gvdb_table_free(GvdbTable *table) {
  g_bytes_unref(table->bytes);
  g_free(table);
}

gchar **gvdb_table_get_names(GvdbTable *table, gsize *length) {
  guint32 n_names = table->n_hash_items;
  gchar **names = g_new0(gchar *, n_names + 1);

  // An item is named when its whole parent chain resolves: every fragment in bounds, every
  // index in range, no cycle. Parents may come after their children in item order, so each
  // chain is walked up once and named on the way back down; every item is visited once, which
  // keeps crafted files with long reversed chains from taking quadratic time.
  enum : guint8 { UNSEEN, ON_PATH, DONE };
  std::vector<guint8> state(n_names, UNSEEN);
  std::vector<guint32> path;
  guint32 total = 0;
  for (guint32 i = 0; i < n_names; i++) {
    // The climb also stops at an item already handled or already on the path, so shared ancestors
    // are not walked again and cycles end.
    for (guint32 j = i; j < n_names && state[j] == UNSEEN;) {
      state[j] = ON_PATH;
      path.push_back(j);
      guint32 parent = gvdb_table_get_item(table, j).parent;
      if (parent == GVDB_NO_PARENT)
        break;
      j = parent;
    }
    // Name the path from the outermost item inwards; a parent that is out of range, still on
    // the path (a cycle) or unnamed leaves the item unnamed.
    while (!path.empty()) {
      // With items 0 "c", 1 "b" and 2 "a", each the child of the next, the path is 0, 1, 2;
      // popping names 2 "a", then 1 "ab", then 0 "abc".
      guint32 j = path.back();
      path.pop_back();
      // An item that is its own parent sees itself as DONE below, and is rejected only because its
      // name is still NULL.
      state[j] = DONE;
      gvdb_hash_item item = gvdb_table_get_item(table, j);
      gsize key_length;
      const gchar *key = gvdb_table_item_get_key(table, &item, &key_length);
      if (key == NULL)
        continue;
      if (item.parent == GVDB_NO_PARENT) {
        names[j] = g_strndup(key, key_length);
      } else if (item.parent < n_names && state[item.parent] == DONE &&
                 names[item.parent] != NULL) {
        const gchar *parent_name = names[item.parent];
        gsize parent_length = std::strlen(parent_name);
        gchar *name = g_new(gchar, parent_length + key_length + 1);
        std::memcpy(name, parent_name, parent_length);
        std::memcpy(name + parent_length, key, key_length);
        name[parent_length + key_length] = '\0';
        names[j] = name;
      } else {
        continue;
      }
      total++;
    }
  }

  // Unnamed items would leave NULL gaps that end the array early, so the names are packed
  // together. Positions then no longer equal item numbers.
  if (total != n_names) {
    GPtrArray *fixed = g_ptr_array_sized_new(total + 1);
    for (guint32 i = 0; i < n_names; i++)
      if (names[i] != NULL)
        g_ptr_array_add(fixed, names[i]);
    g_ptr_array_add(fixed, NULL);
    g_free(names);
    names = reinterpret_cast<gchar **>(g_ptr_array_free(fixed, FALSE));
    n_names = total;
  }

  if (length != NULL)
    *length = n_names;
  return names;
}

gchar **gvdb_table_list(GvdbTable *table, const gchar *key) {
  gvdb_hash_item item;
  if (!gvdb_table_lookup(table, key, 'L', &item))
    return NULL;

  gsize size;
  const gchar *list = gvdb_table_dereference(table, &item.value, 4, &size);
  if (list == NULL || size % 4 != 0)
    return NULL;

  gsize length = size / 4;
  gchar **strv = g_new(gchar *, length + 1);
  // A bad entry becomes an empty string rather than being dropped, so the result keeps the stored
  // length and has no NULL before its end.
  for (gsize i = 0; i < length; i++) {
    guint32 itemno = gvdb_load_u32(list + i * 4);
    strv[i] = NULL;
    if (itemno < table->n_hash_items) {
      gvdb_hash_item child = gvdb_table_get_item(table, itemno);
      gsize key_length;
      const gchar *fragment = gvdb_table_item_get_key(table, &child, &key_length);
      if (fragment != NULL)
        strv[i] = g_strndup(fragment, key_length);
    }
    if (strv[i] == NULL)
      strv[i] = g_strdup("");
  }
  strv[length] = NULL;
  return strv;
}

// Makes the same range and alignment check as decoding does, without building a GVariant.
gboolean gvdb_table_has_value(GvdbTable *table, const gchar *key) {
  gvdb_hash_item item;
  gsize size;
  return gvdb_table_lookup(table, key, 'v', &item) &&
         gvdb_table_dereference(table, &item.value, 8, &size) != NULL;
}

GVariant *gvdb_table_get_raw_value(GvdbTable *table, const gchar *key) {
  gvdb_hash_item item;
  if (!gvdb_table_lookup(table, key, 'v', &item))
    return NULL;
  return gvdb_table_value_from_item(table, &item);
}

GVariant *gvdb_table_get_value(GvdbTable *table, const gchar *key) {
  GVariant *value = gvdb_table_get_raw_value(table, key);
  if (value != NULL && table->byteswapped) {
    GVariant *swapped = g_variant_byteswap(value);
    g_variant_unref(value);
    value = swapped;
  }
  return value;
}

GvdbTable *gvdb_table_get_table(GvdbTable *table, const gchar *key) {
  gvdb_hash_item item;
  if (!gvdb_table_lookup(table, key, 'H', &item))
    return NULL;

  // The nested handle spans the whole file because its pointers are offsets from the file's start.
  // It has no header of its own, so the byte order is copied from the parent handle.
  GvdbTable *nested = gvdb_table_new_handle(table->bytes, table->trusted);
  nested->byteswapped = table->byteswapped;
  gvdb_table_setup_root(nested, &item.value);
  return nested;
}

// Reads the byte afresh on each call. Both accepted signatures begin with a non-zero byte, so a
// zero here means the contents changed after opening.
gboolean gvdb_table_is_valid(GvdbTable *table) {
  return table->data[0] != '\0';
}

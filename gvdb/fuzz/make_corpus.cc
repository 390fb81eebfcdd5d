// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the reader fuzzer's seed corpus: small valid files covering each item kind.
//   gvdb_make_corpus <directory>
#include "gvdb/gvdb-builder.h"

#include <cstdio>
#include <string>

namespace {

bool write(GHashTable *root, const std::string &path, gboolean byteswap) {
  GError *error = nullptr;
  if (!gvdb_table_write_contents(root, path.c_str(), byteswap, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  // Drops the caller's reference once the file is written; a table to be written twice needs an
  // extra one.
  g_hash_table_unref(root);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  // Combined with &= below, so one failed write is remembered but the remaining files are still
  // attempted.
  bool ok = true;

  ok &= write(gvdb_hash_table_new(nullptr, nullptr), dir + "/empty", FALSE);

  GHashTable *values = gvdb_hash_table_new(nullptr, nullptr);
  gvdb_hash_table_insert_string(values, "a", "x");
  // Four different bytes, so the swapped file holds a visibly different number, 0x04030201.
  gvdb_item_set_value(gvdb_hash_table_insert(values, "n"), g_variant_new_uint32(0x01020304));
  gvdb_item_set_value(gvdb_hash_table_insert(values, "t"),
                      g_variant_new_parsed("(uint32 1, @as ['p', 'q'], {'k': <2.5>})"));
  // The extra reference keeps the table alive for the swapped write that follows.
  ok &= write(g_hash_table_ref(values), dir + "/values", FALSE);
  ok &= write(values, dir + "/values-swapped", TRUE);

  // A resource-style tree: directories list their children.
  GHashTable *tree = gvdb_hash_table_new(nullptr, nullptr);
  GvdbItem *top = gvdb_hash_table_insert(tree, "/");
  GvdbItem *sub = gvdb_hash_table_insert(tree, "/d/");
  // A parent's key must be a prefix of its child's, and the parent may hold neither a value nor a
  // table.
  gvdb_item_set_parent(sub, top);
  // Given in reverse order: "/d/a" sorts before the first child "/d/b", so it goes to the head of
  // the list.
  for (const char *key : {"/d/b", "/d/a"}) {
    GvdbItem *item = gvdb_hash_table_insert(tree, key);
    gvdb_item_set_parent(item, sub);
    gvdb_item_set_value(item, g_variant_new_parsed("(uint32 1, uint32 0, b'z')"));
  }
  ok &= write(tree, dir + "/tree", FALSE);

  // Nested tables with a "" item listing the entries, as in a settings schema cache.
  GHashTable *schemas = gvdb_hash_table_new(nullptr, nullptr);
  // The empty key is a prefix of every key, so this item can be the parent of any other.
  GvdbItem *list = gvdb_hash_table_insert(schemas, "");
  GHashTable *schema = gvdb_hash_table_new(schemas, "org.example");
  // gvdb_hash_table_new inserted this item itself but returned the nested table, so the item has
  // to be looked up.
  gvdb_item_set_parent(static_cast<GvdbItem *>(g_hash_table_lookup(schemas, "org.example")), list);
  gvdb_hash_table_insert_string(schema, ".path", "/org/example/");
  GHashTable *deeper = gvdb_hash_table_new(schema, "inner");
  gvdb_item_set_value(gvdb_hash_table_insert(deeper, "k"), g_variant_new_boolean(TRUE));
  // The item in the enclosing table holds its own reference, so only the local ones end here.
  g_hash_table_unref(deeper);
  g_hash_table_unref(schema);
  ok &= write(schemas, dir + "/nested", FALSE);

  return ok ? 0 : 1;
}

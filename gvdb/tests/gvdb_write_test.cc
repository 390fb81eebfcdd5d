// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing files: atomic replacement, errors, the asynchronous write, and the format's limits.
#include "gvdb_test_support.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

namespace {

GHashTablePtr small_table() {
  GHashTablePtr root = new_root();
  gvdb_hash_table_insert_string(root.get(), "key", "value");
  return root;
}

TEST(WriteTest, ReplacesAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  write_file(path, "old contents");
  GHashTablePtr root = small_table();
  GError *error = nullptr;
  ASSERT_TRUE(gvdb_table_write_contents(root.get(), path.c_str(), FALSE, &error));
  EXPECT_EQ(read_file(path), write_to_string(root.get()));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
}

TEST(WriteTest, FailedWriteReportsTheErrorAndKeepsTheOldFile) {
  TempDir dir;
  GHashTablePtr root = small_table();
  GError *error = nullptr;
  std::string missing = dir.file("no/such/dir/out.gvdb");
  EXPECT_FALSE(gvdb_table_write_contents(root.get(), missing.c_str(), FALSE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
  g_clear_error(&error);

  // A directory in the way: the replacement fails at the rename, the directory stays.
  std::string blocker = dir.file("blocker");
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  write_file(blocker + "/inside", "kept");
  EXPECT_FALSE(gvdb_table_write_contents(root.get(), blocker.c_str(), FALSE, &error));
  ASSERT_NE(error, nullptr);
  g_clear_error(&error);
  EXPECT_EQ(read_file(blocker + "/inside"), "kept");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"blocker"}));
}

TEST(WriteTest, KeyFragmentLimit) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  write_file(path, "old");

  std::string longest(65535, 'k');
  GHashTablePtr ok = new_root();
  gvdb_hash_table_insert_string(ok.get(), longest.c_str(), "fits");
  // A long key is fine when its parent carries most of it.
  std::string parent_key(40000, 'p');
  std::string child_key = parent_key + std::string(40000, 'c');
  GvdbItem *parent = gvdb_hash_table_insert(ok.get(), parent_key.c_str());
  gvdb_item_set_parent(gvdb_hash_table_insert(ok.get(), child_key.c_str()), parent);
  std::string file = write_to_string(ok.get());
  GvdbTablePtr table = open_bytes(file);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), longest.c_str())), "'fits'");
  std::vector<std::string> names = names_of(table.get());
  EXPECT_NE(std::find(names.begin(), names.end(), child_key), names.end());

  GHashTablePtr too_long = new_root();
  gvdb_hash_table_insert_string(too_long.get(), "short", "s");
  GHashTablePtr nested(gvdb_hash_table_new(too_long.get(), "nested"));
  gvdb_hash_table_insert_string(nested.get(), std::string(65536, 'k').c_str(), "too long");
  GError *error = nullptr;
  EXPECT_FALSE(gvdb_table_write_contents(too_long.get(), path.c_str(), FALSE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("65535"), std::string::npos) << error->message;
  g_clear_error(&error);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
}

// Values over untouched anonymous memory, so that passing 4 GiB costs no real memory: the
// builder must refuse before it assembles anything.
GVariant *sparse_bytes_value(gsize size) {
  void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  struct Unmap {
    void *p;
    gsize size;
  };
  GBytes *bytes = g_bytes_new_with_free_func(
      p, size,
      [](gpointer data) {
        auto *u = static_cast<Unmap *>(data);
        munmap(u->p, u->size);
        delete u;
      },
      new Unmap{p, size});
  GVariant *v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return v;
}

TEST(WriteTest, FileSizeLimit) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  write_file(path, "old");
  GHashTablePtr root = new_root();
  gsize half = (gsize{1} << 31) + 16;
  gvdb_item_set_value(gvdb_hash_table_insert(root.get(), "a"), sparse_bytes_value(half));
  gvdb_item_set_value(gvdb_hash_table_insert(root.get(), "b"), sparse_bytes_value(half));
  GError *error = nullptr;
  EXPECT_FALSE(gvdb_table_write_contents(root.get(), path.c_str(), FALSE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("4 GiB"), std::string::npos) << error->message;
  g_clear_error(&error);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.gvdb"}));
}

// The file is written piece by piece; a failure part way must still leave the old file alone
// and report what GLib's own whole-file write reports for the same failure, with the same
// domain and code (the temporary file's random suffix aside).
struct ErrorShape {
  GQuark domain = 0;
  int code = 0;
  std::string message;
};

ErrorShape shape_of(GError *error) {
  ErrorShape shape;
  if (error == nullptr)
    return shape;
  shape.domain = error->domain;
  shape.code = error->code;
  shape.message =
      std::regex_replace(error->message, std::regex(R"(\.[A-Za-z0-9]{6}”)"), ".XXXXXX”");
  return shape;
}

// Writes `table` to `path` with the builder, and its bytes to `path` with g_file_set_contents,
// from the same starting state (both fail, so neither changes it); returns the two errors.
std::pair<ErrorShape, ErrorShape> both_writes(GHashTable *table, const std::string &path,
                                              const std::string &file_bytes) {
  GError *ours = nullptr, *glibs = nullptr;
  EXPECT_FALSE(gvdb_table_write_contents(table, path.c_str(), FALSE, &ours));
  EXPECT_FALSE(g_file_set_contents(path.c_str(), file_bytes.data(), file_bytes.size(), &glibs));
  std::pair<ErrorShape, ErrorShape> result{shape_of(ours), shape_of(glibs)};
  g_clear_error(&ours);
  g_clear_error(&glibs);
  return result;
}

TEST(WriteTest, FailuresPartWayKeepTheOldFileAndReadAsGLibsWrite) {
  GHashTablePtr root = new_root();
  // Large values go out from the caller's memory, small pieces through a staging buffer: a
  // failure may hit either.
  for (int i = 0; i < 40; i++)
    gvdb_item_set_value(gvdb_hash_table_insert(root.get(), numbered("big", i).c_str()),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE,
                                                  std::string(9000, char('a' + i % 26)).data(),
                                                  9000, 1));
  std::string file_bytes = write_to_string(root.get());
  ASSERT_GT(file_bytes.size(), 360000u);

  struct Case {
    const char *name;
    std::string target; // relative to the directory
    rlim_t size_limit;  // RLIM_INFINITY: none
  };
  for (const Case &c : {Case{"missing directory", "no/such/out.gvdb", RLIM_INFINITY},
                        Case{"directory in the way", "blocker", RLIM_INFINITY},
                        Case{"file size limit in the header", "out.gvdb", 16},
                        Case{"file size limit in a value", "out.gvdb", 100000},
                        Case{"file size limit near the end", "out.gvdb", 350000}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("blocker").c_str(), 0755), 0);
    write_file(dir.file("blocker/inside"), "kept");
    write_file(dir.file("out.gvdb"), "old contents");
    std::string path = dir.file(c.target);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = c.size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto [ours, glibs] = both_writes(root.get(), path, file_bytes);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, saved_handler);

    EXPECT_NE(ours.domain, 0u);
    EXPECT_EQ(ours.domain, glibs.domain);
    EXPECT_EQ(ours.code, glibs.code);
    EXPECT_EQ(ours.message, glibs.message);
    EXPECT_EQ(read_file(dir.file("out.gvdb")), "old contents");
    EXPECT_EQ(read_file(dir.file("blocker/inside")), "kept");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"blocker", "out.gvdb"}));
  }
}

TEST(WriteTest, NewFileHasGLibsPermissions) {
  TempDir dir;
  GHashTablePtr root = small_table();
  mode_t saved = umask(027);
  GError *error = nullptr;
  EXPECT_TRUE(gvdb_table_write_contents(root.get(), dir.file("a.gvdb").c_str(), FALSE, &error));
  EXPECT_TRUE(g_file_set_contents(dir.file("b.gvdb").c_str(), "x", 1, &error));
  umask(saved);
  struct stat a, b;
  ASSERT_EQ(stat(dir.file("a.gvdb").c_str(), &a), 0);
  ASSERT_EQ(stat(dir.file("b.gvdb").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode, b.st_mode);
  EXPECT_EQ(a.st_mode & 0777, 0640u);
}

struct AsyncOutcome {
  bool done = false;
  gboolean ok = FALSE;
  GError *error = nullptr;
  GHashTable *table = nullptr;
};

AsyncOutcome write_async(GHashTable *table, const std::string &path, gboolean byteswap,
                         GCancellable *cancellable = nullptr) {
  AsyncOutcome outcome;
  outcome.table = table;
  gvdb_table_write_contents_async(
      table, path.c_str(), byteswap, cancellable,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *o = static_cast<AsyncOutcome *>(data);
        EXPECT_EQ(source, nullptr);
        EXPECT_STREQ(g_task_get_name(G_TASK(result)), "gvdb_table_write_contents_async");
        o->ok = gvdb_table_write_contents_finish(o->table, result, &o->error);
        o->done = true;
      },
      &outcome);
  EXPECT_FALSE(outcome.done); // completion comes from the main loop, not from the call
  while (!outcome.done)
    g_main_context_iteration(nullptr, TRUE);
  return outcome;
}

TEST(WriteTest, AsyncWriteMatchesTheSynchronousOne) {
  TempDir dir;
  GHashTablePtr root = small_table();
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "nested"));
  gvdb_item_set_value(gvdb_hash_table_insert(nested.get(), "n"), g_variant_new_uint16(513));
  std::string path = dir.file("async.gvdb");
  write_file(path, "old contents, longer than the new file might be................");
  for (gboolean byteswap : {gboolean(FALSE), gboolean(TRUE)}) {
    AsyncOutcome o = write_async(root.get(), path, byteswap);
    EXPECT_TRUE(o.ok) << (o.error ? o.error->message : "");
    EXPECT_EQ(o.error, nullptr);
    EXPECT_EQ(read_file(path), write_to_string(root.get(), byteswap));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"async.gvdb"}));
  }
}

// The synchronous write streams the pieces to the file, the asynchronous one assembles them in
// memory first: the two must give the same bytes, also for large values, byte-swapped values
// and more pieces than one system call takes.
TEST(WriteTest, StreamedFileEqualsTheAssembledOne) {
  GHashTablePtr root = new_root();
  GHashTablePtr nested(gvdb_hash_table_new(root.get(), "nested"));
  for (int i = 0; i < 2600; i++) {
    GHashTable *table = i % 3 == 0 ? nested.get() : root.get();
    std::string key = numbered("k", i);
    if (i % 2 == 0) {
      gsize size = 4090 + i % 13; // both sides of the size written in place
      std::string data(size, char(i));
      gvdb_item_set_value(gvdb_hash_table_insert(table, key.c_str()),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), size, 1));
    } else if (i % 5 == 1) {
      std::vector<guint32> words(1500, guint32(i) * 0x01020304u);
      gvdb_item_set_value(gvdb_hash_table_insert(table, key.c_str()),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, words.data(),
                                                    words.size(), sizeof(guint32)));
    } else {
      gvdb_hash_table_insert_string(table, key.c_str(), key.c_str());
    }
  }
  // A type string longer than the staging buffer, on a value of either size.
  for (int members : {30000, 70000}) {
    std::vector<GVariant *> bytes;
    for (int i = 0; i < members; i++)
      bytes.push_back(g_variant_new_byte(guchar(i)));
    gvdb_item_set_value(gvdb_hash_table_insert(root.get(), numbered("tuple", members).c_str()),
                        g_variant_new_tuple(bytes.data(), bytes.size()));
  }
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  for (gboolean byteswap : {gboolean(FALSE), gboolean(TRUE)}) {
    std::string streamed = write_to_string(root.get(), byteswap);
    ASSERT_GT(streamed.size(), 5000000u);
    AsyncOutcome o = write_async(root.get(), path, byteswap);
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(read_file(path) == streamed) << "byteswap " << byteswap;
    GvdbTablePtr table = open_bytes(streamed);
    GvdbTablePtr inner(gvdb_table_get_table(table.get(), "nested"));
    ASSERT_NE(inner, nullptr);
    GVariantPtr v(gvdb_table_get_value(inner.get(), numbered("k", 2592).c_str()));
    ASSERT_NE(v, nullptr);
    gsize size = 0;
    const guchar *data = static_cast<const guchar *>(g_variant_get_fixed_array(v.get(), &size, 1));
    EXPECT_EQ(size, 4090u + 2592 % 13);
    EXPECT_EQ(data[size - 1], guchar(2592 % 256));
    GVariantPtr tuple(gvdb_table_get_value(table.get(), numbered("tuple", 70000).c_str()));
    ASSERT_NE(tuple, nullptr);
    EXPECT_EQ(g_variant_n_children(tuple.get()), 70000u);
    GVariantPtr last(g_variant_get_child_value(tuple.get(), 69999));
    EXPECT_EQ(g_variant_get_byte(last.get()), guchar(69999 % 256));
  }
}

// Values made of other values and not serialised yet, past the first few kilobytes of a file:
// each is laid out at an offset of no particular alignment in the write's staging, which GLib
// refuses (it aborts) unless the value is copied from its own serialisation.
TEST(WriteTest, UnserialisedValuesAnywhereInALargeFile) {
  GHashTablePtr root = new_root();
  for (int t = 0; t < 200; t++) {
    GHashTablePtr nested(gvdb_hash_table_new(root.get(), numbered("t", t).c_str()));
    for (int k = 0; k < 120; k++) {
      GVariant *members[] = {g_variant_new_string(numbered("value number ", k).c_str()),
                             g_variant_new_int32(t)};
      gvdb_item_set_value(gvdb_hash_table_insert(nested.get(), numbered("key-", k).c_str()),
                          g_variant_new_tuple(members, 2));
    }
  }
  const std::string file = write_to_string(root.get());
  ASSERT_GT(file.size(), 1024u * 1024);
  TempDir dir;
  const std::string path = dir.file("async.gvdb");
  ASSERT_TRUE(write_async(root.get(), path, FALSE).ok);
  EXPECT_TRUE(read_file(path) == file);
  GvdbTablePtr table = open_bytes(file);
  GvdbTablePtr last(gvdb_table_get_table(table.get(), "t199"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(value_text(gvdb_table_get_value(last.get(), "key-119")), "('value number 119', 199)");
}

TEST(WriteTest, AsyncWriteErrors) {
  TempDir dir;
  GHashTablePtr root = small_table();

  AsyncOutcome o = write_async(root.get(), dir.file("missing/x.gvdb"), FALSE);
  EXPECT_FALSE(o.ok);
  ASSERT_NE(o.error, nullptr);
  EXPECT_TRUE(g_error_matches(o.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << o.error->message;
  g_clear_error(&o.error);

  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  g_cancellable_cancel(cancellable.get());
  o = write_async(root.get(), dir.file("cancelled.gvdb"), FALSE, cancellable.get());
  EXPECT_FALSE(o.ok);
  ASSERT_NE(o.error, nullptr);
  EXPECT_TRUE(g_error_matches(o.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << o.error->message;
  g_clear_error(&o.error);

  GHashTablePtr too_long = new_root();
  gvdb_hash_table_insert_string(too_long.get(), std::string(70000, 'k').c_str(), "v");
  o = write_async(too_long.get(), dir.file("limit.gvdb"), FALSE);
  EXPECT_FALSE(o.ok);
  ASSERT_NE(o.error, nullptr);
  g_clear_error(&o.error);

  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(WriteTest, ReplacingAnItemThatWasLinkedIsSafe) {
  // Re-inserting a key drops the old item; the links to and from it must go with it.
  GHashTablePtr root = new_root();
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "d/");
  for (const char *k : {"d/a", "d/b", "d/c"})
    gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), k), dir);
  gvdb_hash_table_insert_string(root.get(), "d/b", "replaced child");
  gvdb_hash_table_insert(root.get(), "d/"); // replaced parent: its children become top level
  std::string file = write_to_string(root.get());
  GvdbTablePtr table = open_bytes(file);
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "d/b")), "'replaced child'");
  std::vector<std::string> names = names_of(table.get());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/a", "d/b", "d/c"}));
  EXPECT_EQ(gvdb_table_list(table.get(), "d/"), nullptr);

  GHashTablePtr root2 = new_root();
  GvdbItem *p = gvdb_hash_table_insert(root2.get(), "p/");
  for (const char *k : {"p/a", "p/b", "p/c"})
    gvdb_item_set_parent(gvdb_hash_table_insert(root2.get(), k), p);
  gvdb_item_set_parent(gvdb_hash_table_insert(root2.get(), "p/a"), p); // re-linked replacement
  file = write_to_string(root2.get());
  table = open_bytes(file);
  EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "p/")),
            (std::vector<std::string>{"a", "b", "c"}));
}

// Children are listed by key whatever order they are linked in: in order, reversed, shuffled,
// and in order with a few strays, also when the last one linked is replaced afterwards.
TEST(WriteTest, ChildrenAreListedInKeyOrderWhateverTheLinkingOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; i++)
    names.push_back(std::to_string(i * 7919 % 2000)); // not in strcmp order as numbers
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::string> strays = sorted;
  std::swap(strays[10], strays[1500]);
  std::swap(strays[0], strays[1999]);
  for (const auto &order : {sorted, reversed, names, strays}) {
    GHashTablePtr root = new_root();
    GvdbItem *dir = gvdb_hash_table_insert(root.get(), "d/");
    for (const std::string &name : order)
      gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), ("d/" + name).c_str()), dir);
    // Replacing the child linked last takes it out of the list; its successor is linked anew.
    gvdb_hash_table_insert(root.get(), ("d/" + order.back()).c_str());
    gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), "d/~last"), dir);
    std::string file = write_to_string(root.get());
    GvdbTablePtr table = open_bytes(file);
    std::vector<std::string> expected = sorted;
    expected.erase(std::find(expected.begin(), expected.end(), order.back()));
    expected.push_back("~last");
    EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "d/")), expected);
  }
}

} // namespace

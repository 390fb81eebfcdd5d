// SPDX-License-Identifier: LGPL-2.1-or-later
// Precondition failures are GLib critical warnings that name the function and the condition,
// in the log domain the library was built with, and change nothing.
#include "gvdb_test_support.h"

#include <gio/gio.h>

#ifndef EXPECTED_LOG_DOMAIN
#error "EXPECTED_LOG_DOMAIN must name the library's log domain"
#endif

namespace {

void expect_one_critical(const LogCapture &log, const std::string &message) {
  // The entry is read by index below, so a wrong count has to end the helper here. It ends only
  // the helper; the calling test carries on.
  ASSERT_EQ(log.entries().size(), 1u);
  const LogCapture::Entry &e = log.entries()[0];
  EXPECT_EQ(e.level, G_LOG_LEVEL_CRITICAL);
  EXPECT_EQ(e.domain, EXPECTED_LOG_DOMAIN);
  EXPECT_EQ(e.message, message);
}

// Value, nested table and children exclude each other. Both content setters test the same
// condition, so only the function name in front of the message differs.
const char kItemBusy[] = "assertion '!item->value && !item->table && !item->child' failed";

TEST(PreconditionsTest, ItemTakesOnlyOneContent) {
  GHashTablePtr root = new_root();
  GvdbItem *item = gvdb_hash_table_insert(root.get(), "k");
  gvdb_item_set_value(item, g_variant_new_string("first"));
  // A rejected value is not taken: the caller keeps its reference.
  GVariantPtr second(g_variant_ref_sink(g_variant_new_string("second")));
  {
    // Each rejected call has its own capture in its own scope, so the count of one applies to that
    // call alone.
    LogCapture log;
    gvdb_item_set_value(item, second.get());
    expect_one_critical(log, std::string("gvdb_item_set_value: ") + kItemBusy);
  }
  GHashTablePtr other = new_root();
  {
    LogCapture log;
    gvdb_item_set_hash_table(item, other.get());
    expect_one_critical(log, std::string("gvdb_item_set_hash_table: ") + kItemBusy);
  }
  GvdbItem *dir = gvdb_hash_table_insert(root.get(), "d/");
  // Linking a child makes "d/" a directory, so the later attempt to give it a value fails on the
  // child part of the condition.
  gvdb_item_set_parent(gvdb_hash_table_insert(root.get(), "d/x"), dir);
  {
    LogCapture log;
    gvdb_item_set_value(dir, second.get());
    expect_one_critical(log, std::string("gvdb_item_set_value: ") + kItemBusy);
  }
  EXPECT_FALSE(g_variant_is_floating(second.get()));
  // Writing the table out and reading it back shows that the rejected calls left it alone: "k"
  // keeps its first value and has no table, and "d/" still lists x.
  GvdbTablePtr table = open_bytes(write_to_string(root.get()));
  EXPECT_EQ(value_text(gvdb_table_get_value(table.get(), "k")), "'first'");
  EXPECT_EQ(gvdb_table_get_table(table.get(), "k"), nullptr);
  EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "d/")), (std::vector<std::string>{"x"}));
}

TEST(PreconditionsTest, SetParentChecksInOrder) {
  GHashTablePtr root = new_root();
  GvdbItem *parent = gvdb_hash_table_insert(root.get(), "p/");
  GvdbItem *valued = gvdb_hash_table_insert(root.get(), "v");
  gvdb_item_set_value(valued, g_variant_new_int32(1));
  GvdbItem *child = gvdb_hash_table_insert(root.get(), "p/c");
  GvdbItem *stray = gvdb_hash_table_insert(root.get(), "q/x");
  struct Case {
    GvdbItem *item, *parent;
    const char *message;
  };
  // This link succeeds. It is made before any capture starts and sets up the last case, where the
  // same child is linked a second time.
  gvdb_item_set_parent(child, parent);
  // The cases follow the order of the checks: key prefix, then the parent's content, then an
  // existing link. "v/x" passes the prefix test against "v" and fails because "v" holds a value;
  // the repeated child passes both and fails on its own parent link.
  for (const Case &c : {
           Case{stray, parent,
                "gvdb_item_set_parent: assertion 'g_str_has_prefix (item->key, parent->key)' "
                "failed"},
           // Not a prefix and a valued parent: the prefix test comes first.
           Case{stray, valued,
                "gvdb_item_set_parent: assertion 'g_str_has_prefix (item->key, parent->key)' "
                "failed"},
           Case{gvdb_hash_table_insert(root.get(), "v/x"), valued,
                "gvdb_item_set_parent: assertion '!parent->value && !parent->table' failed"},
           Case{child, parent,
                "gvdb_item_set_parent: assertion '!item->parent && !item->sibling' failed"},
       }) {
    LogCapture log;
    gvdb_item_set_parent(c.item, c.parent);
    expect_one_critical(log, c.message);
  }
  GvdbTablePtr table = open_bytes(write_to_string(root.get()));
  EXPECT_EQ(strv_to_vector(gvdb_table_list(table.get(), "p/")), (std::vector<std::string>{"c"}));
  // An item that holds a value has no list, so the refused child "v/x" did not turn "v" into a
  // directory.
  EXPECT_EQ(gvdb_table_list(table.get(), "v"), nullptr);
  std::vector<std::string> names = names_of(table.get());
  EXPECT_NE(std::find(names.begin(), names.end(), "q/x"), names.end()); // still unlinked
}

TEST(PreconditionsTest, WriteContents) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  GHashTablePtr root = new_root();
  // An error that is already set breaks the last condition. It is passed in every case and must
  // come through unchanged.
  GError *set = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "earlier");
  struct Case {
    GHashTable *table;
    const char *filename;
    GError **error;
    const char *message;
  };
  // Each case meets one more condition than the one before. The first breaks all three and the
  // second breaks two, yet only the earliest failure is reported, which fixes the order of the
  // checks.
  for (const Case &c : {
           Case{nullptr, nullptr, &set,
                "gvdb_table_write_contents: assertion 'table != NULL' failed"},
           Case{root.get(), nullptr, &set,
                "gvdb_table_write_contents: assertion 'filename != NULL' failed"},
           Case{root.get(), path.c_str(), &set,
                "gvdb_table_write_contents: assertion 'error == NULL || *error == NULL' failed"},
       }) {
    LogCapture log;
    EXPECT_FALSE(gvdb_table_write_contents(c.table, c.filename, FALSE, c.error));
    expect_one_critical(log, c.message);
  }
  EXPECT_STREQ(set->message, "earlier");
  g_error_free(set);
  // The path was valid in the last case, so a missing file shows that the call returned before
  // writing anything.
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
}

TEST(PreconditionsTest, AsyncWriteAndFinish) {
  TempDir dir;
  std::string path = dir.file("out.gvdb");
  GHashTablePtr root = new_root();
  // A GFile is a real GObject of the wrong type, so the type check can inspect it and refuse it.
  GObjectPtr<GFile> not_cancellable(g_file_new_for_path("/"));
  int called = 0;
  // The lambda captures nothing, so it converts to a plain callback pointer; the counter reaches
  // it through the user data.
  auto callback = [](GObject *, GAsyncResult *, gpointer data) { ++*static_cast<int *>(data); };
  struct Case {
    GHashTable *table;
    const char *filename;
    GCancellable *cancellable;
    const char *message;
  };
  // Unlike the synchronous cases, each of these breaks exactly one condition.
  for (const Case &c : {
           Case{nullptr, path.c_str(), nullptr,
                "gvdb_table_write_contents_async: assertion 'table != NULL' failed"},
           Case{root.get(), nullptr, nullptr,
                "gvdb_table_write_contents_async: assertion 'filename != NULL' failed"},
           Case{root.get(), path.c_str(), reinterpret_cast<GCancellable *>(not_cancellable.get()),
                "gvdb_table_write_contents_async: assertion 'cancellable == NULL || "
                "G_IS_CANCELLABLE (cancellable)' failed"},
       }) {
    LogCapture log;
    gvdb_table_write_contents_async(c.table, c.filename, FALSE, c.cancellable, callback, &called);
    expect_one_critical(log, c.message);
  }
  // Runs everything already pending in the default main context without blocking, so a callback
  // queued by a rejected call would have been counted before the check below.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(called, 0);
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));

  // A task of someone else's (it has a source object) is not a result of ours.
  GTask *foreign = g_task_new(not_cancellable.get(), nullptr, nullptr, nullptr);
  g_task_return_boolean(foreign, TRUE);
  GError *set = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, "earlier");
  // With no source object this task passes the validity check, so the cases that use it fail on
  // the table or the error argument instead.
  GTask *ours = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_return_boolean(ours, TRUE);
  struct FinishCase {
    GHashTable *table;
    GAsyncResult *result;
    GError **error;
    const char *message;
  };
  for (const FinishCase &c : {
           FinishCase{nullptr, G_ASYNC_RESULT(ours), nullptr,
                      "gvdb_table_write_contents_finish: assertion 'table != NULL' failed"},
           FinishCase{root.get(), G_ASYNC_RESULT(foreign), nullptr,
                      "gvdb_table_write_contents_finish: assertion 'g_task_is_valid (result, "
                      "NULL)' failed"},
           FinishCase{root.get(), G_ASYNC_RESULT(ours), &set,
                      "gvdb_table_write_contents_finish: assertion 'error == NULL || *error == "
                      "NULL' failed"},
       }) {
    LogCapture log;
    // Both tasks carry TRUE, so a FALSE result shows that the precondition decided the answer and
    // not the task.
    EXPECT_FALSE(gvdb_table_write_contents_finish(c.table, c.result, c.error));
    expect_one_critical(log, c.message);
  }
  // The rejected call neither freed nor replaced this error, so the test still owns it and
  // releases it once.
  g_error_free(set);
  g_object_unref(foreign);
  g_object_unref(ours);
}

} // namespace

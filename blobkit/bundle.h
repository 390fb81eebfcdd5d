/* SPDX-License-Identifier: LGPL-2.1-or-later */
// One resource bundle held in memory. GIO's resource reader answers every lookup; each entry a
// command reads is checked first against the raw value, because GIO trusts what an entry
// states (its type, its size) and a damaged one would make it crash, raise a critical or hand
// out uninitialised bytes.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

typedef struct _GvdbTable GvdbTable;

class Bundle {
public:
  // The bundle in `bytes`, or null when they are no bundle (no message).
  static std::unique_ptr<Bundle> open(GBytes *bytes);
  ~Bundle();
  Bundle(const Bundle &) = delete;
  Bundle &operator=(const Bundle &) = delete;

  enum class Entry { sound, none, damaged };

  // Size and flags of the entry at `path`. `none` when it is no entry (a directory, or
  // nothing); `damaged`, with `error` set, when it cannot be trusted. With `check_data` the
  // entry's data is decompressed to check that it is exactly the size stated.
  Entry info(const gchar *path, bool check_data, gsize *size, guint32 *flags, GError **error);

  // The uncompressed bytes of the entry at `path`, or null with `error` set.
  GBytes *extract(const gchar *path, GError **error);

  // Child names of the directory `path`, or null with `error` set.
  gchar **enumerate(const gchar *path, GError **error);

  // Walks the bundle from "/" depth first, in GIO's order, entering the directories on the way
  // to `filter` and everything below it (paths are compared over their common length).
  // Reports each entry found and each failure (a directory that cannot be listed, a damaged
  // entry); returns false if there was a failure.
  using EntryFn = std::function<void(const std::string &path, gsize size, guint32 flags)>;
  using ErrorFn = std::function<void(const gchar *message)>;
  bool walk(const gchar *filter, bool check_data, const EntryFn &on_entry, const ErrorFn &on_error);

private:
  Bundle(GResource *resource, GvdbTable *table) : resource_(resource), table_(table) {}
  GResource *resource_;
  GvdbTable *table_;
};

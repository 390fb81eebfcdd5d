// Schema files read and run through the markup parser ahead of the compiler, on worker threads.
// Tokenising is most of the cost of a compile and needs nothing from earlier files, so it can go
// on while the main thread applies the recorded calls in file order, which the checks between
// files (enumerations, extended schemas, duplicate ids) need.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prefcast/schema.h"

class SchemaPrefetch {
public:
  // One file's contents, or why it could not be read; `recorded` when `events` holds the calls
  // the parser makes on it.
  struct File {
    std::string contents;
    GError *error = nullptr;
    gboolean recorded = FALSE;
    SchemaEvents events;
    gsize index = G_MAXSIZE; // which file this slot holds, once it is loaded
  };

  // Starts the workers for the NULL-terminated `files`, which must outlive this object. With one
  // processor, or few files, nothing runs ahead: files are read as they are taken, unrecorded.
  explicit SchemaPrefetch(gchar **files);
  ~SchemaPrefetch(); // stops the workers and frees what they read
  SchemaPrefetch(const SchemaPrefetch &) = delete;
  SchemaPrefetch &operator=(const SchemaPrefetch &) = delete;

  // File `index` (taken in increasing order), valid until the next call.
  File *take(gsize index);

private:
  void work();
  static void load(const gchar *filename, File *file, gboolean record);

  std::vector<const gchar *> names_;
  // A ring of slots, one per file the workers may be ahead by; each keeps its buffers, and only
  // the thread that fills a slot allocates or frees them (freeing across threads makes the
  // allocator's arenas contend).
  std::vector<std::unique_ptr<File>> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_ready_, file_ready_;
  gsize next_ = 0;   // the next file a worker takes up
  gsize taken_ = 0;  // the file the compiler is at
  gsize window_ = 0; // how far ahead of it the workers may go
  guint idle_workers_ = 0;
  gboolean compiler_waiting_ = FALSE;
  gboolean stopping_ = FALSE;
};

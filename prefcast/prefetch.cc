#include "prefcast/prefetch.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/platform.h"

namespace {

// Below this many files the threads cost more than they save. More than two workers made no
// run faster here (they slow each other down more than they gain), and two beat one even on two
// processors, where the compiler's thread often waits.
constexpr gsize MIN_FILES_AHEAD = 8;
constexpr guint MAX_WORKERS = 2;
// A long way ahead, so that a worker seldom sleeps and needs waking.
constexpr gsize FILES_AHEAD_PER_WORKER = 32;

thread_local gboolean recording_thread = FALSE;

// A worker meets the same malformed files the compiler then parses itself, and GLib's parser
// warns about some of them (an error set over another): the compiler's parse gives the warning,
// in its place among the other messages, so a worker's copy is dropped.
void quiet_on_workers(const gchar *domain, GLogLevelFlags level, const gchar *message,
                      gpointer data) {
  if (!recording_thread)
    g_log_default_handler(domain, level, message, data);
}

void install_worker_log_handler() {
  static gsize installed = 0;
  if (g_once_init_enter(&installed)) {
    g_log_set_handler(
        "GLib",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        quiet_on_workers, nullptr);
    g_once_init_leave(&installed, 1);
  }
}

// Reads a regular file into `contents`, reusing its buffer; FALSE on anything else.
gboolean read_regular_file(const gchar *filename, std::string *contents) {
  int fd = g_open(filename, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return FALSE;
  struct stat st;
  gboolean ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  gsize length = 0;
  if (ok) {
    contents->resize(gsize(st.st_size));
    while (ok) {
      if (length == contents->size())
        contents->resize(contents->size() * 2 + 4096); // grown since the stat
      ssize_t n = read(fd, contents->data() + length, contents->size() - length);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      length += gsize(n);
    }
  }
  close(fd);
  contents->resize(length);
  return ok;
}

} // namespace

SchemaPrefetch::SchemaPrefetch(gchar **files) {
  for (gchar **file = files; file && *file; file++)
    names_.push_back(*file);
  guint processors = kit_processor_count();
  guint n_workers = 0;
  if (processors >= 2 && names_.size() >= MIN_FILES_AHEAD)
    n_workers = std::min(processors, MAX_WORKERS);
  window_ = std::max<gsize>(1, n_workers * FILES_AHEAD_PER_WORKER);
  for (gsize i = 0; i < window_; i++)
    slots_.push_back(std::make_unique<File>());
  if (n_workers == 0)
    return;
  install_worker_log_handler();
  try {
    for (guint i = 0; i < n_workers; i++)
      workers_.emplace_back(&SchemaPrefetch::work, this);
  } catch (const std::system_error &) {
    // No more threads to be had: the ones running suffice, and with none every file is read
    // as it is taken.
  }
}

SchemaPrefetch::~SchemaPrefetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = TRUE;
  }
  work_ready_.notify_all();
  for (auto &worker : workers_)
    worker.join();
  for (auto &slot : slots_)
    g_clear_error(&slot->error);
}

void SchemaPrefetch::load(const gchar *filename, File *file, gboolean record) {
  g_clear_error(&file->error);
  file->recorded = FALSE;
  if (!read_regular_file(filename, &file->contents)) {
    // Anything unusual is read the standard way, which also words any error.
    gchar *contents;
    gsize length;
    if (!g_file_get_contents(filename, &contents, &length, &file->error))
      return;
    file->contents.assign(contents, length);
    g_free(contents);
  }
  if (record) {
    recording_thread = TRUE;
    file->recorded =
        schema_events_record(file->contents.data(), file->contents.size(), &file->events);
    recording_thread = FALSE;
  }
}

void SchemaPrefetch::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_workers_++;
    work_ready_.wait(
        lock, [this] { return stopping_ || next_ >= names_.size() || next_ < taken_ + window_; });
    idle_workers_--;
    if (stopping_ || next_ >= names_.size())
      return;
    gsize index = next_++;
    lock.unlock();
    // The slot last held file index - window_, which the compiler is done with.
    File *file = slots_[index % window_].get();
    load(names_[index], file, TRUE);
    lock.lock();
    file->index = index;
    if (compiler_waiting_)
      file_ready_.notify_one();
  }
}

SchemaPrefetch::File *SchemaPrefetch::take(gsize index) {
  File *file = slots_[index % window_].get();
  if (workers_.empty()) {
    load(names_[index], file, FALSE);
    file->index = index;
    return file;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  taken_ = index;
  if (idle_workers_ > 0)
    work_ready_.notify_all();
  if (file->index != index && next_ == index) {
    // The workers are behind: this file is read here, and parsed directly.
    next_++;
    lock.unlock();
    load(names_[index], file, FALSE);
    file->index = index;
    return file;
  }
  compiler_waiting_ = TRUE;
  file_ready_.wait(lock, [file, index] { return file->index == index; });
  compiler_waiting_ = FALSE;
  return file;
}

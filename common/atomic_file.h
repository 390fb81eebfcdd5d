/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The kit's one way of writing an output file, so that a reader only ever sees the old file or
// the complete new one. GLib-free (POSIX and C++ only): every room may use it.
//
// - The data goes to a temporary file in the target's directory: an unnamed one (O_TMPFILE)
//   where the file system allows, given a name `<target>.XXXXXX` only at the commit and renamed
//   over the target at once; else a named `<target>.XXXXXX` from the start.
// - The temporary file is removed on every failure path, and when the process dies of SIGTERM,
//   SIGINT or SIGHUP (the handler removes it, then dies of the signal as it would have).
// - An existing target that is not a regular file or a directory (a device node, a FIFO) is
//   opened and written in place, never replaced.
// - A symbolic link is followed to its final target (relative links against the link's own
//   directory); that file is replaced and the link kept.
// - The replacement keeps the permission bits of the file it replaces (not set-user-ID,
//   set-group-ID or sticky, nor the owner); new files get `new_mode` less the umask. Replacing a
//   non-empty file syncs the new data before the rename.
// Errors come back as the system's errno and the step that failed, so that callers keep their
// own message texts.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

enum class AtomicStep {
  none,
  resolve, // following a symbolic link (path: the link)
  open,    // opening a non-regular target in place (path: the target)
  create,  // creating the temporary file (path: its name)
  write,   // writing data (path: the temporary file, or the target written in place)
  sync,    // fsync of the data (path: as for write)
  close,   // closing the file (path: as for write)
  link,    // giving the unnamed temporary file its name (path: that name)
  rename,  // renaming the temporary file over the target (path: the temporary name)
};

struct AtomicError {
  int error_number = 0; // errno of the failed call
  AtomicStep step = AtomicStep::none;
  std::string path; // the file the failed step worked on (see AtomicStep)
};

struct AtomicFileOptions {
  bool unnamed_temp = true; // try O_TMPFILE first; false: always a named temporary file
  mode_t new_mode = 0666;   // mode of a new file, before the umask
};

class AtomicFile {
public:
  AtomicFile() = default;
  ~AtomicFile(); // abandons an uncommitted file
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Starts writing `target`. False with `error` set when nothing could be opened.
  bool open(const std::string &target, AtomicError *error, const AtomicFileOptions &options = {});
  // Appends bytes; short writes and EINTR are retried.
  bool write(const void *data, size_t size, AtomicError *error);
  // Any number of pieces (more than the system's per-call limit is fine).
  bool writev(const struct iovec *pieces, size_t count, AtomicError *error);
  // Makes the new contents the target's. After a failure the target is as it was (a target
  // written in place holds what was written) and no temporary file is left.
  bool commit(AtomicError *error);
  // Drops what was written: the temporary file goes, the target is untouched.
  void abandon();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file that is really written: the target with symbolic links followed.
  const std::string &resolved_target() const { return target_; }
  // The temporary file's name (named now, or the name it will get); empty when in place.
  const std::string &temp_name() const { return temp_; }
  bool in_place() const { return in_place_; }

private:
  bool fail(AtomicError *error, AtomicStep step, const std::string &path, int error_number);
  void release_temp();

  int fd_ = -1;
  std::string target_;
  std::string temp_;
  bool in_place_ = false;
  bool unnamed_ = false; // an O_TMPFILE file not linked yet
  bool linked_ = false;  // temp_ exists in the directory and must be removed on failure
  bool replaces_data_ = false;
  int registry_slot_ = -1;
};

// The one-call form: open, write `size` bytes, commit.
bool atomic_file_write(const std::string &target, const void *data, size_t size, AtomicError *error,
                       const AtomicFileOptions &options = {});

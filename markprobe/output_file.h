/* SPDX-License-Identifier: LGPL-2.1-or-later */
// One output file of markprobe or of its shell, written through the kit's
// atomic writer: the target is replaced only once everything was written
// (devices and FIFOs are written in place, symbolic links followed), so a
// failed save leaves the old file as it was and no temporary file behind.
#pragma once

#include <cstdio>
#include <string>

#include "common/atomic_file.h"

class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Starts writing target; false when nothing could be opened.
  bool open(const char *target);
  // The open file's descriptor, and a name for the library's save calls that
  // opens the same file.
  int fd() const { return file_.fd(); }
  const char *path() const { return path_.c_str(); }
  // A stdio stream on the file, flushed and closed by commit.
  FILE *stream();
  // Makes what was written the target's contents; false when anything
  // failed (then the target is as it was).
  bool commit();

private:
  AtomicFile file_;
  std::string path_;
  FILE *stream_ = nullptr;
};

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "markprobe/output_file.h"

#include <unistd.h>

OutputFile::~OutputFile() {
  if (stream_ != nullptr)
    fclose(stream_);
}

bool OutputFile::open(const char *target) {
  AtomicError error;
  if (!file_.open(target, &error))
    return false;
  // The library's savers open files by name; this one is the file just opened,
  // whether it has a name yet or not.
  path_ = "/proc/self/fd/" + std::to_string(file_.fd());
  return true;
}

FILE *OutputFile::stream() {
  if (stream_ == nullptr) {
    int fd = dup(file_.fd());
    if (fd >= 0) {
      stream_ = fdopen(fd, "wb");
      if (stream_ == nullptr)
        close(fd);
    }
  }
  return stream_;
}

bool OutputFile::commit() {
  bool ok = true;
  if (stream_ != nullptr) {
    ok = fflush(stream_) == 0 && !ferror(stream_);
    ok = fclose(stream_) == 0 && ok;
    stream_ = nullptr;
  }
  AtomicError error;
  if (!ok) {
    file_.abandon();
    return false;
  }
  return file_.commit(&error);
}

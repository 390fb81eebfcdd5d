// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto-tools/input.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

bool read_whole_file(const char *path, std::string &text) {
  FILE *file = fopen(path, "rb");
  if (!file)
    return false;
  bool ok = fseek(file, 0, SEEK_END) == 0;
  long size = ok ? ftell(file) : -1;
  ok = size >= 0 && fseek(file, 0, SEEK_SET) == 0;
  // A directory opens, and measures as the largest offset there is, but reads nothing.
  struct stat st;
  ok = ok && fstat(fileno(file), &st) == 0 && !S_ISDIR(st.st_mode);
  if (ok) {
    try {
      text.resize(size);
      ok = fread(text.data(), 1, size, file) == (size_t)size;
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  fclose(file);
  return ok;
}

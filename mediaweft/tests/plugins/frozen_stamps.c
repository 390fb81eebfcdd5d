/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Preloaded into a test's process: every stat of a directory or a file answers with the
 * modification and change times given in MWF_TEST_FROZEN_STAMP (seconds), as a file system
 * whose clock ticks so coarsely that nothing done during the test moves them; and the real-time
 * clock runs MWF_TEST_CLOCK_SHIFT seconds ahead, as if that much time had passed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

static void freeze(int result, struct stat *st) {
  const char *stamp = getenv("MWF_TEST_FROZEN_STAMP");
  if (result != 0 || !stamp || !(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)))
    return;
  struct timespec t = {strtoll(stamp, NULL, 10), 0};
  st->st_mtim = t;
  st->st_ctim = t;
}

int stat(const char *path, struct stat *st) {
  static int (*real)(const char *, struct stat *);
  if (!real)
    real = (int (*)(const char *, struct stat *))dlsym(RTLD_NEXT, "stat");
  int r = real(path, st);
  freeze(r, st);
  return r;
}

/* The 64-bit names are the same calls on this platform. */
int stat64(const char *path, struct stat64 *st) {
  return stat(path, (struct stat *)st);
}

int fstatat(int dir, const char *path, struct stat *st, int flags) {
  static int (*real)(int, const char *, struct stat *, int);
  if (!real)
    real = (int (*)(int, const char *, struct stat *, int))dlsym(RTLD_NEXT, "fstatat");
  int r = real(dir, path, st, flags);
  freeze(r, st);
  return r;
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
  return fstatat(dir, path, (struct stat *)st, flags);
}

int clock_gettime(clockid_t clock, struct timespec *t) {
  static int (*real)(clockid_t, struct timespec *);
  if (!real)
    real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  int r = real(clock, t);
  const char *shift = getenv("MWF_TEST_CLOCK_SHIFT");
  if (r == 0 && clock == CLOCK_REALTIME && shift)
    t->tv_sec += strtoll(shift, NULL, 10);
  return r;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/output_check.h"

#include <cerrno>
#include <cstring>

namespace {

int failed_flush_errno = 0; // reason of the last failed kit_flush_now

void report(const char *program, const char *what, int error_number) {
  fprintf(stderr, "%s: error writing %s: %s\n", program, what, strerror(error_number));
  fflush(stderr);
}

} // namespace

void kit_flush_now(FILE *stream) {
  errno = 0;
  if (fflush(stream) != 0)
    failed_flush_errno = errno;
}

bool kit_flush_output(FILE *stream, const char *program, const char *what) {
  // stdio keeps what a buffer overflow could not write, so a flush after such a failure fails
  // again and tells why; after a failed kit_flush_now the data is gone but its reason kept.
  bool failed_before = ferror(stream) != 0;
  clearerr(stream);
  errno = 0;
  if (fflush(stream) == 0 && !failed_before)
    return true;
  int reason = errno != 0 ? errno : failed_flush_errno;
  report(program, what, reason != 0 ? reason : EIO);
  return false;
}

bool kit_close_output(FILE *stream, const char *program, const char *what) {
  if (!kit_flush_output(stream, program, what)) {
    fclose(stream);
    return false;
  }
  errno = 0;
  if (fclose(stream) == 0)
    return true;
  report(program, what, errno != 0 ? errno : EIO);
  return false;
}

int kit_finish_stdout(const char *program, int status) {
  return kit_flush_output(stdout, program, "standard output") ? status : 1;
}

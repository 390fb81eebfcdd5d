// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/platform.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <system_error>

// Wraps operating system services: the process's own path through procfs, locale and message
// catalogue setup, and wall-clock time.
std::string kit_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

void kit_init_locale(const char *domain, const char *localedir) {
  setlocale(LC_ALL, "");
  if (domain != nullptr) {
    bindtextdomain(domain, localedir);
    bind_textdomain_codeset(domain, "UTF-8");
  }
}

int64_t kit_clock_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Widened before the multiplication, so a 32-bit time_t cannot overflow; 1 s and 999999 ns give
  // 1000.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// Debug output and the environment switches VEKTO_DEBUG and VEKTO_CODE.
#include "vekto/internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vekto {
namespace {

// Prints levelled messages to stderr and reads the two environment switches. A negative level
// means VEKTO_DEBUG has not been read yet; read_level replaces it on first use, and a level set
// before then keeps the environment from being consulted. debug_log and vekto_debug_print both
// filter and print through vprint. VEKTO_CODE is not cached: code_keywords splits it again at each
// call.
std::atomic<int> level{-1};

// Relaxed order is enough, as no other data is published through level.
int read_level() {
  int l = level.load(std::memory_order_relaxed);
  if (l < 0) {
    const char *env = std::getenv("VEKTO_DEBUG");
    // Unset or empty means 1, errors only; text that is not a number gives 0.
    l = env && *env ? std::atoi(env) : 1;
    if (l < 0)
      l = 0;
    level.store(l, std::memory_order_relaxed);
  }
  return l;
}

const char *level_name(int l) {
  static const char *const names[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "LOG"};
  // Clamps to the table: -3 gives "NONE", 9 gives "LOG".
  return names[l < 0 ? 0 : l > 5 ? 5 : l];
}

void vprint(int l, const char *file, const char *func, int line, const char *format, va_list args) {
  // At level 1 an ERROR (1) is printed and a WARNING (2) is dropped.
  if (l > read_level())
    return;
  if (file)
    std::fprintf(stderr, "VEKTO: %s: %s(%d): %s(): ", level_name(l), file, line, func ? func : "?");
  else
    std::fprintf(stderr, "VEKTO: %s: ", level_name(l));
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

} // namespace

void debug_log(int l, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprint(l, nullptr, nullptr, 0, format, args);
  va_end(args);
}

std::vector<std::string> code_keywords() {
  std::vector<std::string> words;
  const char *env = std::getenv("VEKTO_CODE");
  std::string list = env ? env : "";
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos)
      end = list.size();
    std::string word = list.substr(start, end - start);
    size_t a = word.find_first_not_of(" \t"), b = word.find_last_not_of(" \t");
    // Empty or blank pieces are dropped, so "a,,b" gives two words.
    if (a != std::string::npos)
      words.push_back(word.substr(a, b - a + 1));
    start = end + 1;
  }
  return words;
}

bool code_env_has(const char *keyword) {
  for (const std::string &word : code_keywords())
    if (word == keyword)
      return true;
  return false;
}

} // namespace vekto

extern "C" {

void vekto_debug_print(int level, const char *file, const char *func, int line, const char *format,
                       ...) {
  va_list args;
  va_start(args, format);
  vekto::vprint(level, file, func, line, format, args);
  va_end(args);
}

int vekto_debug_get_level(void) {
  return vekto::read_level();
}

void vekto_debug_set_level(int l) {
  // Negative values become 0, since storing one would make the next read go back to the
  // environment.
  vekto::level.store(l < 0 ? 0 : l);
}

const char *vekto_version_string(void) {
  return "0.4.42";
}

void vekto_init(void) {
  vekto::read_level();
}

} // extern "C"

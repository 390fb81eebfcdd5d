// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/paths.h"

std::string path_dirname_any(const std::string &path) {
  return std::string(path_dirname_view(path));
}

std::string_view path_dirname_view(std::string_view path) {
  // A plain backward scan: find_last_of tests each byte against the set with a call.
  size_t cut = path.size();
  while (cut > 0 && !is_dir_separator_any(path[cut - 1]))
    cut--;
  if (cut == 0)
    return ".";
  cut--;
  while (cut > 0 && is_dir_separator_any(path[cut - 1]))
    cut--;
  if (cut == 0)
    return path.substr(0, 1);
  return path.substr(0, cut);
}

std::string path_basename_any(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Path pieces for paths that may use either separator: '/' or, in paths written on the
// kit's other platform (descriptors, environment values), a backslash. GLib-free.
#pragma once

#include <string>
#include <string_view>

inline bool is_dir_separator_any(char c) {
  return c == '/' || c == '\\';
}

// Everything before the last separator, without the separators that end it: "." when there is
// none, the separator itself for a path directly under the root.
std::string path_dirname_any(const std::string &path);
// The same as a view of the path, for callers that read many paths and keep few.
std::string_view path_dirname_view(std::string_view path);

// Everything after the last separator.
std::string path_basename_any(const std::string &path);

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/paths.h"

#include <gtest/gtest.h>

// Holds the string and view forms of the directory part, and the base name, to one table of slash,
// backslash and mixed paths.
TEST(Paths, SplitOnEitherSeparator) {
  struct Case {
    const char *path, *dirname, *basename;
  } cases[] = {
      {"/usr/lib/flagvine/x.vine", "/usr/lib/flagvine", "x.vine"},
      {"C:\\kit\\lib\\flagvine\\x.vine", "C:\\kit\\lib\\flagvine", "x.vine"},
      {"C:\\kit/lib\\/x.vine", "C:\\kit/lib", "x.vine"},
      {"x.vine", ".", "x.vine"},
      {"/x.vine", "/", "x.vine"},
      {"\\x.vine", "\\", "x.vine"},
      {"//x", "/", "x"},
      {"dir/", "dir", ""},
      {"", ".", ""},
  };
  for (const Case &c : cases) {
    // Adds the path to the failure output, since all cases share these checks.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_dirname_any(c.path), c.dirname);
    EXPECT_EQ(path_dirname_view(c.path), c.dirname);
    EXPECT_EQ(path_basename_any(c.path), c.basename);
  }
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// The small text rules: rank names and the flags text.
#include "weftlens/output.h"
#include "weftlens/properties.h"

#include <gtest/gtest.h>

namespace {

// A rank is written as the nearest of the four named values, 0, 64, 128 and 256, plus or minus the
// distance. A tie goes to the lower name: 96 is 32 away from both 64 and 128 and becomes "marginal
// + 32".
TEST(RankName, ExactAndNearest) {
  struct Case {
    int rank;
    const char *name;
  } cases[] = {{0, "none"},          {64, "marginal"},        {128, "secondary"},
               {256, "primary"},     {257, "primary + 1"},    {96, "marginal + 32"},
               {-1, "none - 1"},     {192, "secondary + 64"}, {32, "none + 32"},
               {255, "primary - 1"}, {1000, "primary + 744"}, {160, "secondary + 32"}};
  for (const Case &c : cases) {
    char buffer[64];
    EXPECT_STREQ(get_rank_name(c.rank, buffer), c.name) << c.rank;
  }
}

// Without an exact match, entries are tried from last to first and bits no entry covers are
// dropped: in combined, 7 takes "ab" for 3 and the remaining 4 vanishes.
TEST(FlagsText, ExactMatchThenGreedyFromTheLast) {
  GFlagsValue abc[] = {{1, "A", "a"}, {2, "B", "b"}, {4, "C", "c"}, {0, nullptr, nullptr}};
  GFlagsValue with_zero[] = {{0, "NONE", "none"}, {1, "A", "a"}, {0, nullptr, nullptr}};
  GFlagsValue combined[] = {{1, "A", "a"}, {2, "B", "b"}, {3, "AB", "ab"}, {0, nullptr, nullptr}};
  struct Case {
    GFlagsValue *values;
    guint flags;
    const char *text;
  } cases[] = {
      {abc, 6, "c+b"},     {abc, 7, "c+b+a"},   {abc, 2, "b"},          {abc, 0, "(none)"},
      {abc, 8, "(none)"},  {abc, 9, "a"},       {with_zero, 0, "none"}, {with_zero, 1, "a"},
      {combined, 3, "ab"}, {combined, 7, "ab"},
  };
  for (const Case &c : cases) {
    gchar *text = flags_to_string(c.values, c.flags);
    EXPECT_STREQ(text, c.text) << c.flags;
    // The caller owns the returned text.
    g_free(text);
  }
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// Version ordering, checked on the comparison routine and through the tool's version options.
#include "fixture.h"
#include "flagvine/vercmp.h"

namespace {

// Runs each pair of versions through rpmvercmp directly and then through the tool's three version
// options, which must agree with the table's sign. Single checks of version_test and
// comparison_to_str follow.
TEST(FlagvineVersionCompare, OrderingTable) {
  struct Row {
    const char *a, *b;
    int expected;
  };
  // Separators only divide segments, so 2.0 equals 2_0, and numbers ignore leading zeros, so 1.010
  // equals 1.10. Leftover text makes a version newer, even `~rc1`.
  const Row rows[] = {
      {"1.0", "1.0.0", -1},  {"1.0.0", "1.0", 1},
      {"1.10", "1.9", 1},    {"1.010", "1.10", 0},
      {"2.0", "2_0", 0},     {"1.0", "1.0.", -1},
      {"1.0a", "1.0", 1},    {"1.0alpha", "1.0.1", -1},
      {"1.0rc1", "1.0", 1},  {"1.0~rc1", "1.0", 1},
      {"a", "1", -1},        {"1", "a", 1},
      {"FOO", "foo", -1},    {"", "1", -1},
      {"0.29.2", "0.29", 1}, {"2.74.6", "2.74.6", 0},
      {"10.42", "10.4", 1},  {"1.0\xc3\xa9", "1.0", 1},
  };
  VineDir dir;
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("'") + row.a + "' vs '" + row.b + "'");
    EXPECT_EQ(rpmvercmp(row.a, row.b), row.expected);
    // The same answer through the tool: --exact-version says equal, --atleast-version says >=.
    dir.add("v", vine("v", row.a));
    // The package carries a and the option b: for 1.10 against 1.9 only at_least holds.
    const int equal = flagvine(dir, {"--exact-version", row.b, "v"}).status == 0;
    const int at_least = flagvine(dir, {"--atleast-version", row.b, "v"}).status == 0;
    const int at_most = flagvine(dir, {"--max-version", row.b, "v"}).status == 0;
    EXPECT_EQ(equal, row.expected == 0);
    EXPECT_EQ(at_least, row.expected >= 0);
    EXPECT_EQ(at_most, row.expected <= 0);
  }
  // CMP_ANY accepts a null second version.
  EXPECT_TRUE(version_test(CMP_ANY, "1.0", nullptr));
  EXPECT_TRUE(version_test(CMP_GREATER_EQUAL, "1.010", "1.10"));
  EXPECT_FALSE(version_test(CMP_NOT_EQUAL, "1.010", "1.10"));
  EXPECT_TRUE(version_test(CMP_LESS, "1.9", "1.10"));
  EXPECT_STREQ(comparison_to_str(CMP_ANY), "(any)");
  EXPECT_STREQ(comparison_to_str(CMP_NOT_EQUAL), "!=");
}

} // namespace

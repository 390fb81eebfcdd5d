// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/platform.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

// Checks the platform layer against the running binary, which must be named common_test, and the C
// library's clock.
TEST(Platform, ExecutablePathIsThisTestProgram) {
  std::string self = kit_executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(std::filesystem::path(self).is_absolute());
  EXPECT_EQ(std::filesystem::path(self).filename(), "common_test");
}

TEST(Platform, ClockIsMillisecondsOfRealTime) {
  int64_t ms = kit_clock_ms();
  int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  // time() drops the fraction, up to a second; the rest is slack.
  EXPECT_LE(std::llabs(ms - now), 2000);
}

#include "common/platform.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

TEST(Platform, ExecutablePathIsThisTestProgram) {
  std::string self = kit_executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(std::filesystem::path(self).is_absolute());
  EXPECT_EQ(std::filesystem::path(self).filename(), "common_test");
}

TEST(Platform, ClockIsMillisecondsOfRealTime) {
  gint64 ms = kit_clock_ms();
  gint64 now = static_cast<gint64>(time(nullptr)) * 1000;
  EXPECT_LE(std::llabs(ms - now), 2000);
}

#include "common/platform.h"

#include <gtest/gtest.h>

#include <sched.h>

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

// A build job pinned to some processors (a CI runner's cpuset, taskset) must not count the rest.
TEST(Platform, ProcessorCountFollowsAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(kit_processor_count(), unsigned(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved))
    first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(kit_processor_count(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

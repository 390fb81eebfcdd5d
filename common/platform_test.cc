#include "common/platform.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <ctime>
#include <filesystem>

#include "common/testing/run.h"

TEST(Platform, ExecutablePathIsThisTestProgram) {
  std::string self = kit_executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(std::filesystem::path(self).is_absolute());
  EXPECT_EQ(std::filesystem::path(self).filename(), "common_test");
}

TEST(Platform, ClockIsMillisecondsOfRealTime) {
  int64_t ms = kit_clock_ms();
  int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  EXPECT_LE(std::llabs(ms - now), 2000);
}

// A build job pinned to some processors (a CI runner's cpuset, taskset) must not count the rest.
TEST(Platform, ProcessorCountFollowsAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(kit_processor_count(), unsigned(CPU_COUNT(&allowed)));
  {
    OneProcessor one;
    ASSERT_TRUE(one.pinned());
    EXPECT_EQ(kit_processor_count(), 1u);
  }
  EXPECT_EQ(kit_processor_count(), unsigned(CPU_COUNT(&allowed)));
}

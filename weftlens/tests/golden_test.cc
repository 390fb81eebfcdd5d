// Golden reports over the bundled plugins, colour off and forced on. WL_UPDATE_GOLDEN=1
// rewrites the files; read the differences before committing them.
#include "wl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct Golden {
  std::string file;
  std::vector<std::string> args;
};

const Golden kGolden[] = {
    {"list", {}},
};

void check_golden(const std::string &file, const std::string &actual) {
  std::string path = std::string(WL_GOLDEN_DIR) + "/" + file;
  if (getenv("WL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(WL_GOLDEN_DIR);
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(actual, read_file(path)) << file;
}

TEST(Golden, ReportsColourOffAndOn) {
  for (const Golden &g : kGolden) {
    RunResult plain = weftlens(g.args);
    EXPECT_EQ(plain.status, 0) << g.file << plain.err;
    check_golden(g.file + ".txt", normalised(plain.out));
    std::vector<std::string> args = g.args;
    args.insert(args.begin(), "--color");
    RunResult colour = weftlens(args);
    EXPECT_EQ(colour.status, 0) << g.file;
    check_golden(g.file + ".color.txt", normalised(colour.out));
  }
}

} // namespace

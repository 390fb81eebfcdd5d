// SPDX-License-Identifier: LGPL-2.1-or-later
// The package text arena, called directly.
#include "flagvine/text_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Text kept earlier must survive the arena growing block by block, each copy ending in a NUL
// (printed with %s), whatever the sizes: empty, small, and larger than any block so far.
TEST(FlagvineTextArena, KeptTextSurvivesGrowth) {
  TextArena arena;
  arena.reserve(40);
  std::vector<std::string> originals;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < 300; i++) {
    const size_t size = i % 7 == 0 ? 0 : i % 50 == 0 ? 5000 + i : i % 23;
    std::string text(size, static_cast<char>('a' + i % 26));
    kept.push_back(arena.keep(text));
    originals.push_back(std::move(text));
  }
  for (size_t i = 0; i < kept.size(); i++) {
    EXPECT_EQ(kept[i], originals[i]) << i;
    EXPECT_EQ(kept[i].data()[kept[i].size()], '\0') << i;
  }
}

// Text written in place after a claim is kept up to where the writer stopped, and the next
// string starts after it.
TEST(FlagvineTextArena, ClaimedTextKeepsWhatWasWritten) {
  TextArena arena;
  char *out = arena.claim(10);
  out = std::copy_n("-I/x", 4, out);
  const std::string_view first = arena.commit(out);
  const std::string_view second = arena.keep("-lz");
  EXPECT_EQ(first, "-I/x");
  EXPECT_STREQ(first.data(), "-I/x");
  EXPECT_EQ(second, "-lz");
  EXPECT_STREQ(second.data(), "-lz");
}

} // namespace

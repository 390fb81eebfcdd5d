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

// A string appended piece by piece may outgrow its block: it moves whole to a larger one, and
// text kept before stays where it was. An append that is not finished keeps nothing.
TEST(FlagvineTextArena, AppendedTextMovesWholeWhenItGrows) {
  TextArena arena;
  arena.reserve(16);
  const std::string_view before = arena.keep("-I/a");
  arena.begin();
  arena.append("abandoned");
  arena.begin();
  std::string expected;
  for (int i = 0; i < 400; i++) {
    const std::string piece = std::to_string(i) + (i % 3 == 0 ? "" : "/x");
    arena.append(piece);
    arena.append(' ');
    expected += piece + ' ';
    ASSERT_EQ(arena.written(), expected.size());
  }
  const std::string_view appended = arena.finish();
  const std::string_view after = arena.keep("-lz");
  EXPECT_EQ(appended, expected);
  EXPECT_EQ(appended.data()[appended.size()], '\0');
  EXPECT_STREQ(before.data(), "-I/a");
  EXPECT_STREQ(after.data(), "-lz");
  // An empty append is an empty string, even in an arena with no block yet.
  TextArena empty;
  empty.begin();
  const std::string_view none = empty.finish();
  EXPECT_EQ(none, "");
  EXPECT_EQ(none.data()[0], '\0');
}

// Lists kept in an arena keep their values, in order, through growth, among other text, and
// aligned for their type; removal keeps the order of what stays.
TEST(FlagvineTextArena, ListsGrowAndShrinkInOrder) {
  TextArena arena;
  ArenaList<size_t> numbers;
  ArenaList<std::string_view> words;
  for (size_t i = 0; i < 1000; i++) {
    numbers.push_back(arena, i * 7);
    if (i % 10 == 0)
      words.push_back(arena, arena.keep(std::to_string(i)));
    arena.keep(std::string(i % 5, 'x')); // text between the lists' moves
    ASSERT_EQ(reinterpret_cast<uintptr_t>(numbers.begin()) % alignof(size_t), 0u);
  }
  ASSERT_EQ(numbers.size(), 1000u);
  for (size_t i = 0; i < numbers.size(); i++)
    EXPECT_EQ(numbers[i], i * 7) << i;
  ASSERT_EQ(words.size(), 100u);
  EXPECT_EQ(words[37], "370");
  numbers.erase_if([](size_t n) { return n % 2 == 1; });
  ASSERT_EQ(numbers.size(), 500u);
  for (size_t i = 0; i < numbers.size(); i++)
    EXPECT_EQ(numbers[i], i * 14) << i;
  // Reserved room is used without moving again.
  ArenaList<int> sized;
  sized.reserve(arena, 3);
  const int *start = sized.begin();
  for (int i = 0; i < 3; i++)
    sized.push_back(arena, i);
  EXPECT_EQ(sized.begin(), start);
  EXPECT_EQ(std::vector<int>(sized.begin(), sized.end()), (std::vector<int>{0, 1, 2}));
}

} // namespace

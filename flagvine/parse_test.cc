// SPDX-License-Identifier: LGPL-2.1-or-later
// The descriptor parser's own routines, called directly.
#include "flagvine/parse.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

namespace {

// The quick split of plain flag lines must give exactly the shell parser's words.
TEST(FlagvineSplit, PlainWordsMatchTheShellParser) {
  const char alphabet[] = "a-L/ \t\n\r\v\f$=;|*~<>()&";
  GRand *rand = g_rand_new_with_seed(20261221);
  int compared = 0;
  for (int round = 0; round < 20000; round++) {
    std::string value;
    const int length = g_rand_int_range(rand, 0, 12);
    for (int i = 0; i < length; i++)
      value += alphabet[g_rand_int_range(rand, 0, sizeof alphabet - 1)];
    std::vector<std::string_view> quick_words;
    bool escaped = false;
    const bool quick = split_plain_words(value, quick_words, &escaped);
    gchar **words = nullptr;
    const bool parsed = g_shell_parse_argv(value.c_str(), nullptr, &words, nullptr);
    GStrvPtr shell(words);
    if (!parsed) {
      EXPECT_FALSE(quick) << "'" << value << "'";
      continue;
    }
    ASSERT_TRUE(quick) << "'" << value << "'";
    compared++;
    std::vector<std::string> a(quick_words.begin(), quick_words.end());
    std::vector<std::string> b(shell.get(), shell.get() + g_strv_length(shell.get()));
    EXPECT_EQ(a, b) << "'" << value << "'";
    // The hint that a word needs escaping agrees with the escaper itself.
    bool changed = false;
    for (const std::string &word : a)
      changed |= strdup_escape_shell(word) != word;
    EXPECT_EQ(escaped, changed) << "'" << value << "'";
  }
  g_rand_free(rand);
  EXPECT_GT(compared, 10000);
  // Quoting, escapes and comments are left to the shell parser.
  for (const char *special : {"-I'a b'", "-DX=\"1\"", "a\\ b", "-la #comment", "#"}) {
    std::vector<std::string_view> words;
    EXPECT_FALSE(split_plain_words(special, words)) << special;
  }
}

} // namespace

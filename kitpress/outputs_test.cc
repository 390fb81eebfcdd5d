// SPDX-License-Identifier: LGPL-2.1-or-later
// The pure helpers of the outputs: compiler identification, extensions, make escaping, c_name.
#include "kitpress/outputs.h"

#include "common/holders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The returned std::string copies the characters while the temporary GCharPtr still holds them, so
// no caller has to free anything.
std::string escaped(const char *in) {
  return GCharPtr(escape_makefile_string(in)).get();
}
std::string c_name(const char *in) {
  return GCharPtr(c_name_from_manifest(in)).get();
}

TEST(EscapeMakefileString, EscapesWhatMakeWouldReadSpecially) {
  EXPECT_EQ(escaped("plain/path.txt"), "plain/path.txt");
  EXPECT_EQ(escaped("a b"), "a\\ b");
  EXPECT_EQ(escaped("a\tb"), "a\\\tb");
  EXPECT_EQ(escaped("$x#y"), "$$x\\#y");
  // A backslash right before a blank is doubled and the blank then gets its own, so one becomes
  // three here and the two in the next case become five.
  EXPECT_EQ(escaped("a\\ b"), "a\\\\\\ b");
  EXPECT_EQ(escaped("a\\\\ b"), "a\\\\\\\\\\ b");
  EXPECT_EQ(escaped("a\\b"), "a\\b"); // backslashes elsewhere stay single
}

TEST(CNameFromManifest, KeepsAnIdentifier) {
  // The leading digit goes, the dash turns into an underscore, and the cut comes at the first dot
  // of the base name.
  EXPECT_EQ(c_name("9lives-data.blobkit.xml"), "lives_data");
  EXPECT_EQ(c_name("/some/dir.d/app.blobkit.xml"), "app");
  EXPECT_EQ(c_name("_app.xml"), "_app");
  // The digit stays because the dash before it has already given the name a legal first character.
  EXPECT_EQ(c_name("-1x.xml"), "_1x");
  EXPECT_EQ(c_name("a+b c2.xml"), "abc2");
  EXPECT_EQ(c_name("123"), "");
}

TEST(GetCompilerId, OnlyExactBaseNamesCount) {
  g_unsetenv("MSYSTEM");
  EXPECT_EQ(get_compiler_id("gcc"), COMPILER_GCC);
  EXPECT_EQ(get_compiler_id("/usr/bin/gcc"), COMPILER_GCC);
  EXPECT_EQ(get_compiler_id("C:/llvm/clang.exe"), COMPILER_CLANG);
  EXPECT_EQ(get_compiler_id("msvc"), COMPILER_MSVC);
  EXPECT_EQ(get_compiler_id("cc"), COMPILER_UNKNOWN);
  EXPECT_EQ(get_compiler_id("clang-18"), COMPILER_UNKNOWN);
  EXPECT_EQ(get_compiler_id("gcc-12.2"), COMPILER_UNKNOWN);
  g_setenv("CC", "clang", TRUE);
  // CC names clang here, yet without MSYSTEM it is not consulted.
  EXPECT_EQ(get_compiler_id(nullptr), COMPILER_MSVC);
  g_setenv("MSYSTEM", "MINGW64", TRUE);
  EXPECT_EQ(get_compiler_id(nullptr), COMPILER_CLANG);
  g_setenv("CC", "", TRUE);
  EXPECT_EQ(get_compiler_id(nullptr), COMPILER_MSVC);
  // The environment belongs to the whole process, so values left set would reach later tests.
  g_unsetenv("MSYSTEM");
  g_unsetenv("CC");
}

TEST(ExtensionInSet, ComparesTheLastExtensionIgnoringCase) {
  const gchar *const set[] = {"c", "c++", nullptr};
  EXPECT_TRUE(extension_in_set("x.C", set));
  EXPECT_TRUE(extension_in_set("dir.h/x.c++", set));
  EXPECT_FALSE(extension_in_set("x.c.h", set));
  // A name without a dot has no extension, even when its whole text is in the set.
  EXPECT_FALSE(extension_in_set("c", set));
  EXPECT_FALSE(extension_in_set("x.", set));
}

} // namespace

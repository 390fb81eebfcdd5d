// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding descriptors: search order, uninstalled variants, descriptors named by path,
// requirement resolution with its version and conflict checks, variable overrides.
#include "fixture.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

TEST(FlagvineDatabase, SearchOrderAndPathPosition) {
  VineDir first, second;
  first.add("foo", vine("first-foo", "1", "Libs: -L/first -lfoo\n"));
  second.add("foo", vine("second-foo", "2", "Libs: -L/second -lfoo\n"));
  const std::string both = first.path() + ";" + second.path();
  EXPECT_RUN(flagvine(both, {"--modversion", "foo"}), "1\n", "", 0);
  // Listing reads every file; the later one replaces the earlier.
  EXPECT_RUN(flagvine(both, {"--list-all"}), "foo second-foo - the second-foo package\n", "", 0);
  // -L directories follow the search path, -l flags the requirement order.
  second.add("app", vine("app", "1", "Requires: lib\nLibs: -L/app -lapp\n"));
  first.add("lib", vine("lib", "1", "Libs: -L/lib -llib\n"));
  second.add("lib2", vine("lib2", "1", "Libs: -L/lib2 -llib2\n"));
  second.add("app2", vine("app2", "1", "Requires: lib2\nLibs: -L/app -lapp\n"));
  EXPECT_RUN(flagvine(both, {"--libs", "app"}), "-L/lib -L/app -lapp -llib\n", "", 0);
  EXPECT_RUN(flagvine(both, {"--libs", "app2"}), "-L/app -L/lib2 -lapp -llib2\n", "", 0);
  // Backslashes in the search path are directory separators.
  std::filesystem::create_directories(first.path() + "/x/y");
  write_file(first.path() + "/x/y/deep.vine", vine("deep", "7"));
  EXPECT_RUN(flagvine(first.path() + "\\x\\y", {"--modversion", "deep"}), "7\n", "", 0);
  RunResult r = flagvine("a;;b", {"--exists", "deep"}, {{"FLAGVINE_DEBUG_SPEW", ""}});
  EXPECT_NE(r.err.find("Adding directory 'a' from FLAGVINE_PATH\nAdding directory '' from "
                       "FLAGVINE_PATH\nAdding directory 'b' from FLAGVINE_PATH\n"),
            std::string::npos);
}

// The first existing descriptor on the path is the package's, also when it cannot be read:
// the run says so instead of quietly taking a later one.
TEST(FlagvineDatabase, UnreadableDescriptorIsNotSkipped) {
  VineDir first, second;
  const std::string hidden = first.add("foo", vine("foo", "1"));
  second.add("foo", vine("foo", "2"));
  ASSERT_EQ(chmod(hidden.c_str(), 0), 0);
  RunOptions opts;
  opts.clear_env = true;
  opts.env["FLAGVINE_PATH"] = first.path() + ";" + second.path();
  opts.env["FLAGVINE_LIBDIR"] = "";
  opts.args = {"--modversion", "foo"};
  std::string program = kit_bin("flagvine");
  if (geteuid() == 0) {
    // Root reads any file; run without the capabilities that let it.
    if (access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "needs setpriv to run without root's file access";
    opts.args.insert(opts.args.begin(), {"--bounding-set=-dac_override,-dac_read_search", program});
    program = "/usr/bin/setpriv";
  }
  EXPECT_RUN(run_program(program, opts), "",
             "Failed to open '" + hidden + "': Permission denied\nNo package 'foo' found\n", 1);
}

TEST(FlagvineDatabase, UninstalledPreference) {
  VineDir dir;
  dir.add("foo", vine("foo", "1.0", "Cflags: -I/installed\n"));
  dir.add("foo-uninstalled", vine("foo", "1.1-dev", "Cflags: -I/build\n"));
  dir.add("foo-uninstalled-uninstalled", vine("foo", "never"));
  dir.add("app", vine("app", "1", "Requires: foo\n"));
  dir.add("vapp", vine("vapp", "1", "Requires: foo >= 5\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "foo"}), "-I/build\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-provides", "foo"}), "foo-uninstalled = 1.1-dev\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--modversion", "foo-uninstalled"}), "1.1-dev\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "foo"}), "", "", 0);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "app"}), "", "", 0);
  EXPECT_RUN(flagvine(dir, {"--cflags", "foo"}, {{"FLAGVINE_DISABLE_UNINSTALLED", ""}}),
             "-I/installed\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "app"}, {{"FLAGVINE_DISABLE_UNINSTALLED", "1"}}), "",
             "", 1);
  // The version constraint is keyed by the written name, so the uninstalled variant passes it.
  EXPECT_RUN(flagvine(dir, {"--exists", "vapp"}), "", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exists", "vapp"},
                      {{"FLAGVINE_DISABLE_UNINSTALLED", "1"}}),
             "", "Package 'vapp' requires 'foo >= 5' but version of foo is 1.0\n", 1);
}

TEST(FlagvineDatabase, DescriptorNamedByPath) {
  VineDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  write_file(dir.file("sub/local.VINE"), vine("local", "4.2", "Cflags: -DLOCAL\n"));
  EXPECT_RUN(flagvine("", {"--modversion", "--cflags", "sub/local.VINE"}, {}, dir.path()), "4.2\n",
             "Ignoring incompatible output option \"--cflags\"\n", 0);
  EXPECT_RUN(flagvine("", {"--print-provides", "sub/local.VINE"}, {}, dir.path()), "local = 4.2\n",
             "", 0);
  EXPECT_RUN(flagvine("", {"--print-errors", "--cflags", "sub/none.vine"}, {}, dir.path()), "",
             "Failed to open 'sub/none.vine': No such file or directory\n"
             "No package 'sub/none.vine' found\n",
             1);
  // A five-character name is a package name, not a file.
  EXPECT_RUN(flagvine("", {"--print-errors", "--exists", ".vine"}, {}, dir.path()), "",
             "Package .vine was not found in the flagvine search path.\n"
             "Perhaps you should add the directory containing `.vine.vine'\n"
             "to the FLAGVINE_PATH environment variable\nNo package '.vine' found\n",
             1);
}

TEST(FlagvineDatabase, RequirementsAndCycles) {
  VineDir dir;
  dir.add("a", vine("a", "1", "Requires: b\nCflags: -DA\nLibs: -la\n"));
  dir.add("b", vine("b", "1", "Requires: a\nRequires.private: c\nCflags: -DB\nLibs: -lb\n"));
  dir.add("c", vine("c", "1", "Requires.private: b\nCflags: -DC\nLibs: -lc\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "a"}), "-DA -DB -DC -la -lb\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--static", "--libs", "c"}), "-lc -lb -la\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "a"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--print-requires", "b"}), "a\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-requires", "--print-requires-private", "b"}), "a\nc\n", "", 0);

  dir.add("top", vine("top", "1", "Requires: missing-dep\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "top"}), "",
             "Package missing-dep was not found in the flagvine search path.\n"
             "Perhaps you should add the directory containing `missing-dep.vine'\n"
             "to the FLAGVINE_PATH environment variable\n"
             "Package 'missing-dep', required by 'top', not found\n",
             1);
  EXPECT_RUN(flagvine(dir, {"--short-errors", "--cflags", "top"}), "",
             "Package 'missing-dep', required by 'top', not found\n", 1);
  // Requirement errors end the run whatever error printing says.
  EXPECT_RUN(flagvine(dir, {"--exists", "top", "a"}), "", "", 1);
  // --modversion does not read Requires, so the missing requirement goes unnoticed.
  EXPECT_RUN(flagvine(dir, {"--modversion", "top"}), "1\n", "", 0);
}

TEST(FlagvineDatabase, VersionChecksAndConflicts) {
  VineDir dir;
  dir.add("lib", vine("Lib", "1.9", "URL: http://lib.example\n"));
  dir.add("old", vine("old", "0.9"));
  dir.add("mid", vine("mid", "1", "Requires: old\n"));
  dir.add("app", vine("app", "1.0", "Requires: lib >= 2.0\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "app"}), "",
             "Package 'app' requires 'lib >= 2.0' but version of lib is 1.9\n"
             "You may find new versions of Lib at http://lib.example\n",
             1);
  dir.add("app", vine("app", "1.0",
                      "Requires: lib < 2.0\nRequires.private: mid\n"
                      "Conflicts: old < 1.0\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "app"}), "",
             "Version 0.9 of old creates a conflict.\n(old < 1.0 conflicts with app 1.0)\n", 1);
  // Without Requires.private read, old is outside the closure.
  EXPECT_RUN(flagvine(dir, {"--libs", "app"}), "\n", "", 0);
  dir.add("app", vine("app", "1.0", "Requires: mid\nConflicts: old\n"));
  EXPECT_RUN(flagvine(dir, {"--libs", "app"}), "",
             "Version 0.9 of old creates a conflict.\n(old (any) (any) conflicts with app 1.0)\n",
             1);
  dir.add("app", vine("app", "1.0", "Requires: mid\nConflicts: old >= 1.0, other\n"));
  EXPECT_RUN(flagvine(dir, {"--libs", "app"}), "\n", "", 0);
}

// The entry that constrains a requirement: for a name listed twice the private one, else the
// later one. Short lists are searched in place and long ones through an index, so both sizes.
TEST(FlagvineDatabase, RequirementEntryOfANameListedTwice) {
  for (const int fillers : {0, 12}) {
    SCOPED_TRACE(fillers);
    VineDir dir;
    std::string filler_list;
    for (int i = 0; i < fillers; i++) {
      dir.add("f" + std::to_string(i), vine("f", "1"));
      filler_list += " f" + std::to_string(i);
    }
    dir.add("lib", vine("lib", "2.0"));
    dir.add("mid", vine("mid", "1"));
    const std::string requires_line = "Requires: lib >= 1.0" + filler_list + ", lib < 9, mid\n";
    dir.add("app", vine("app", "1", requires_line + "Requires.private: lib >= 1.5" + filler_list));
    dir.add("new", vine("new", "1", requires_line + "Requires.private: lib >= 3.0" + filler_list));
    std::string filler_lines;
    for (int i = 0; i < fillers; i++)
      filler_lines += "f" + std::to_string(i) + "\n";
    // Private entries are read only where they count: here the later public entry decides.
    EXPECT_RUN(flagvine(dir, {"--print-requires", "app"}),
               "lib < 9\n" + filler_lines + "lib < 9\nmid\n", "", 0);
    EXPECT_RUN(flagvine(dir, {"--print-requires", "--print-requires-private", "app"}),
               "lib >= 1.5\n" + filler_lines + "lib >= 1.5\nmid\n", "", 0);
    EXPECT_RUN(flagvine(dir, {"--cflags", "app"}), "\n", "", 0);
    EXPECT_RUN(flagvine(dir, {"--cflags", "new"}), "",
               "Package 'new' requires 'lib >= 3.0' but version of lib is 2.0\n", 1);
    EXPECT_RUN(flagvine(dir, {"--libs", "new"}), "\n", "", 0);
  }
}

TEST(FlagvineDatabase, MandatoryFields) {
  VineDir dir;
  dir.add("noname", "Description: d\nVersion: 1\n");
  dir.add("noversion", "Name: n\nDescription: d\n");
  dir.add("nodesc", "Name: n\nVersion: 1\n");
  dir.add("user", vine("user", "1", "Requires: nodesc\n"));
  EXPECT_RUN(flagvine(dir, {"--modversion", "noname"}), "", "Package 'noname' has no Name: field\n",
             1);
  EXPECT_RUN(flagvine(dir, {"--modversion", "noversion"}), "",
             "Package 'noversion' has no Version: field\n", 1);
  EXPECT_RUN(flagvine(dir, {"--exists", "user"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exists", "user"}), "",
             "Package 'nodesc' has no Description: field\n", 1);
  // Listing reads every descriptor, so one broken file fails the listing.
  EXPECT_RUN(flagvine(dir, {"--list-all"}), "", "", 1);
}

TEST(FlagvineDatabase, ListingReadsEveryDescriptor) {
  VineDir dir;
  dir.add("alpha", vine("Alpha", "1", "Requires: nowhere\nName: twice\nCflags: ${undefined}\n"));
  dir.add("beta-longer-name", vine("Beta", "1"));
  write_file(dir.file("README"), "not a descriptor\n");
  std::filesystem::create_directories(dir.file("sub.vine"));
  RunResult r = flagvine(dir, {"--list-all"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Lines come in the package table's order; each is padded to the longest key plus one.
  const std::string alpha = "alpha            Alpha - the Alpha package\n";
  const std::string beta = "beta-longer-name Beta - the Beta package\n";
  EXPECT_TRUE(r.out == alpha + beta || r.out == beta + alpha) << r.out;
  // A missing directory is skipped.
  EXPECT_EQ(flagvine(dir.path() + "/nowhere;" + dir.path(), {"--list-all"}).out, r.out);
}

TEST(FlagvineDatabase, ListingFollowsThePackageTableOrder) {
  VineDir dir;
  for (int i = 0; i < 40; i++)
    dir.add("pkg" + std::to_string(i * 37), vine("N" + std::to_string(i), "1"));
  // The table is a GLib string hash table filled in directory order; listing walks it as is.
  GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  DIR *d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vine") == 0) {
      std::string key = name.substr(0, name.size() - 5);
      const std::string value = read_file(dir.file(name)).substr(6);
      g_hash_table_insert(table, g_strdup(key.c_str()),
                          g_strdup(value.substr(0, value.find('\n')).c_str()));
    }
  }
  closedir(d);
  std::string expected;
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    const std::string k = static_cast<const char *>(key);
    const std::string name = static_cast<const char *>(value);
    expected += k + std::string(std::strlen("pkg1443") + 1 - k.size(), ' ') + name + " - the " +
                name + " package\n";
  }
  g_hash_table_unref(table);
  EXPECT_RUN(flagvine(dir, {"--list-all"}), expected, "", 0);
}

TEST(FlagvineDatabase, EnvironmentOverridesVariables) {
  VineDir dir;
  dir.add("gtk+-3.0", vine("gtk", "3", "prefix=/usr\nlibdir=${prefix}/lib\nLibs: -L${libdir}\n"));
  const Env env{{"FLAGVINE_GTK__3_0_PREFIX", "/env"}};
  EXPECT_RUN(flagvine(dir, {"--variable=prefix", "gtk+-3.0"}, env), "/env\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--define-variable=prefix=/def", "--libs", "gtk+-3.0"}, env),
             "-L/env/lib\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--define-variable=prefix=/def", "--libs", "gtk+-3.0"}), "-L/def/lib\n",
             "", 0);
  EXPECT_RUN(flagvine(dir, {"--variable=libdir", "gtk+-3.0"}, {{"FLAGVINE_GTK__3_0_LIBDIR", "/x"}}),
             "/x\n", "", 0);
  // An empty override is an override too.
  EXPECT_RUN(flagvine(dir, {"--libs", "gtk+-3.0"}, {{"FLAGVINE_GTK__3_0_PREFIX", ""}}), "-L/lib\n",
             "", 0);
}

// Listed directories stay open for the run, but not so many that a long search path runs out
// of file descriptors for the descriptors themselves.
TEST(FlagvineDatabase, LongSearchPathUnderALowDescriptorLimit) {
  VineDir root;
  std::string search, expected;
  std::vector<std::string> args{"--modversion"};
  for (int i = 0; i < 120; i++) {
    const std::string sub = root.file("d" + std::to_string(i));
    std::filesystem::create_directories(sub);
    write_file(sub + "/q" + std::to_string(i) + ".vine", vine("q", "1." + std::to_string(i)));
    search += (i == 0 ? "" : ";") + sub;
    args.push_back("q" + std::to_string(i));
    expected += "1." + std::to_string(i) + "\n";
  }
  RunOptions opts;
  opts.clear_env = true;
  opts.env["FLAGVINE_PATH"] = search;
  opts.env["FLAGVINE_LIBDIR"] = "";
  opts.args = {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", kit_bin("flagvine")};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  EXPECT_RUN(run_program("/bin/sh", opts), expected, "", 0);
}

// After a few lookups a search directory is listed and later lookups are answered from the
// listing; each answer must be the one the files themselves give. Forty packages make the
// listing's table grow several times.
TEST(FlagvineDatabase, ListedDirectoryAnswersLikeTheFiles) {
  VineDir dir;
  for (int i = 0; i < 40; i++)
    dir.add("p" + std::to_string(i), vine("p", std::to_string(i)));
  dir.add("Foo", vine("Foo", "upper"));
  dir.add("foo", vine("foo", "lower"));
  dir.add("Mixed", vine("Mixed", "mixed"));
  dir.add("x", vine("x", "installed"));
  dir.add("x-uninstalled", vine("x", "uninstalled"));
  std::filesystem::create_directories(dir.file("sub.vine"));
  std::filesystem::create_symlink("p7.vine", dir.file("link.vine"));
  std::filesystem::create_symlink("nowhere.vine", dir.file("dead.vine"));
  const struct {
    const char *name;
    const char *version; // none when the package is not found
  } cases[] = {
      {"foo", "lower"},     {"Foo", "upper"}, {"FOO", nullptr},  {"Mixed", "mixed"},
      {"mixed", nullptr},   {"link", "7"},    {"dead", nullptr}, {"sub", nullptr},
      {"x", "uninstalled"}, {"p39", "39"},    {"p40", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The first three lookups list the directory.
    const RunResult r = flagvine(dir, {"--short-errors", "--modversion", "p0", "p1", "p2", c.name});
    if (c.version != nullptr)
      EXPECT_RUN(r, std::string("0\n1\n2\n") + c.version + "\n", "", 0);
    else
      EXPECT_RUN(r, "", "No package '" + std::string(c.name) + "' found\n", 1);
  }
}

// A directory too large to be listed in one read of its entries: every entry counts, whichever
// read brought it.
TEST(FlagvineDatabase, ListingOfADirectoryReadInPieces) {
  VineDir dir;
  constexpr int count = 3000; // about 100 KB of directory entries
  std::vector<std::string> args{"--modversion"};
  std::string expected;
  for (int i = 0; i < count; i++) {
    const std::string name = "package-with-a-longer-name-" + std::to_string(i);
    dir.add(name, vine(name, std::to_string(i)));
    args.push_back(name);
    expected += std::to_string(i) + "\n";
  }
  EXPECT_RUN(flagvine(dir, args), expected, "", 0);
  EXPECT_RUN(flagvine(dir, {"--short-errors", "--modversion", "package-with-a-longer-name-0",
                            "package-with-a-longer-name-1", "package-with-a-longer-name-3000"}),
             "", "No package 'package-with-a-longer-name-3000' found\n", 1);
}

// Once a search directory has been listed its descriptors are opened relative to it; a name
// with a directory part still means the same file as the directory's path joined to it, an
// absolute one included.
TEST(FlagvineDatabase, NamesWithDirectoriesAfterTheListing) {
  VineDir dir, elsewhere;
  dir.add("a", vine("a", "1"));
  dir.add("b", vine("b", "2"));
  std::filesystem::create_directories(dir.file("sub"));
  write_file(dir.file("sub/c.vine"), vine("c", "3"));
  const std::string absolute = elsewhere.path() + "/d";
  write_file(absolute + ".vine", vine("d", "outside"));
  std::filesystem::create_directories(dir.path() + "/" + elsewhere.path());
  write_file(dir.path() + "/" + absolute + ".vine", vine("d", "inside"));
  const std::string up = "../" + std::filesystem::path(dir.path()).filename().string() + "/b";
  EXPECT_RUN(flagvine(dir, {"--modversion", "a", "b", "sub/c", up, absolute}),
             "1\n2\n3\n2\ninside\n", "", 0);
}

} // namespace

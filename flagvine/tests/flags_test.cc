// SPDX-License-Identifier: LGPL-2.1-or-later
// Flag strings: class order, requirement and search-path order, adjacent repeats, the system
// directory filter and the system root.
#include "fixture.h"

namespace {

// Each test writes small descriptors into its own directory and compares the tool's whole output,
// so order and spacing count as much as content. Output is grouped by class: other compiler flags,
// include directories, library directories, then libraries together with other linker flags.
// Within a class, a package's flags come before those of the packages it requires.
TEST(FlagvineFlags, OrderOfClassesAndPackages) {
  VineDir dir;
  dir.add("foo", vine("foo", "1", "Requires: bar\nCflags: -DFOO -I/a\nLibs: -L/x -lfoo\n"));
  dir.add("bar", vine("bar", "1", "Cflags: -I/b -pthread\nLibs: -L/y -lbar -pthread\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "foo"}), "-DFOO -pthread -I/a -I/b\n", "", 0);
  // The linker's -pthread stays behind -lbar as written, since it shares a class with the -l
  // flags, while bar's -L/y moves ahead of -lfoo.
  EXPECT_RUN(flagvine(dir, {"--libs", "foo"}), "-L/x -L/y -lfoo -lbar -pthread\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--libs", "--cflags", "foo"}),
             "-DFOO -pthread -I/a -I/b -L/x -L/y -lfoo -lbar -pthread\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--libs-only-l", "--libs-only-other", "foo"}), "-lfoo -lbar -pthread\n",
             "", 0);
  // Shared requirements come after every package that needs them.
  dir.add("a", vine("a", "1", "Requires: c\nLibs: -la\n"));
  dir.add("b", vine("b", "1", "Requires: c\nLibs: -lb\n"));
  dir.add("c", vine("c", "1", "Libs: -lc\n"));
  EXPECT_RUN(flagvine(dir, {"--libs", "a", "b"}), "-la -lb -lc\n", "", 0);
  // Naming c first does not put it first: a requires it, so -la still precedes -lc.
  EXPECT_RUN(flagvine(dir, {"--libs", "c", "a"}), "-la -lc\n", "", 0);
  dir.add("none", vine("none", "1"));
  // Packages without flags still produce the closing newline.
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "none"}), "\n", "", 0);
}

TEST(FlagvineFlags, AdjacentRepeatsAreDropped) {
  VineDir dir;
  dir.add("p", vine("p", "1", "Requires: q\nLibs: -lx -lx -L/d\n"));
  dir.add("q", vine("q", "1", "Libs: -lx -ly -lx -L/d\n"));
  // Joined, the libraries read -lx -lx -lx -ly -lx. The first three collapse into one even across
  // the package boundary, but the last stays because -ly separates it. The two -L/d become
  // neighbours once grouped, so one is left.
  EXPECT_RUN(flagvine(dir, {"--libs", "p"}), "-L/d -lx -ly -lx\n", "", 0);
  EXPECT_EQ(flagvine(dir, {"--debug", "--libs-only-L", "p"}).out, "-L/d\n");
}

TEST(FlagvineFlags, StaticFollowsPrivateRequirements) {
  VineDir dir;
  dir.add("s", vine("s", "1", "Requires.private: t\nLibs: -ls\nLibs.private: -lsp\n"));
  dir.add("t", vine("t", "1", "Libs: -L/t -lt\n"));
  EXPECT_RUN(flagvine(dir, {"--libs", "s"}), "-ls\n", "", 0);
  // The private library follows its own package's -ls directly, and the private requirement's -lt
  // comes after both.
  EXPECT_RUN(flagvine(dir, {"--libs", "--static", "s"}), "-L/t -ls -lsp -lt\n", "", 0);
}

TEST(FlagvineFlags, SystemDirectoryFilter) {
  VineDir dir;
  dir.add("sys", vine("sys", "1",
                      "Cflags: -I/usr/include -I/opt/inc -isystem /usr/include "
                      "-IC:/inc\nLibs: -L/usr/lib -L/lib -lsys\n"));
  struct Case {
    Env env;
    std::vector<std::string> args;
    std::string out;
  };
  // The -isystem directory survives in every row, so only the -I form is filtered. CPATH and
  // C_INCLUDE_PATH extend the filter: -IC:/inc goes while -I/usr/include is still removed. With
  // --msvc-syntax, INCLUDE has that effect and CPATH does not. An allow variable works even when
  // set to an empty string.
  const Case cases[] = {
      {{}, {"--cflags"}, "-I/opt/inc -isystem /usr/include -IC:/inc\n"},
      {{{"FLAGVINE_ALLOW_SYSTEM_CFLAGS", ""}},
       {"--cflags"},
       "-I/usr/include -I/opt/inc -isystem /usr/include -IC:/inc\n"},
      {{{"FLAGVINE_SYSTEM_INCLUDE_PATH", "/opt/inc;/usr/include"}},
       {"--cflags"},
       "-isystem /usr/include -IC:/inc\n"},
      {{{"CPATH", "C:/inc"}}, {"--cflags"}, "-I/opt/inc -isystem /usr/include\n"},
      {{{"C_INCLUDE_PATH", "x;C:/inc"}}, {"--cflags"}, "-I/opt/inc -isystem /usr/include\n"},
      {{{"CPATH", "C:/inc"}},
       {"--msvc-syntax", "--cflags"},
       "-I/opt/inc -isystem /usr/include -IC:/inc\n"},
      {{{"INCLUDE", "C:/inc"}},
       {"--msvc-syntax", "--cflags"},
       "-I/opt/inc -isystem /usr/include\n"},
      {{}, {"--libs"}, "-L/usr/lib -L/lib -lsys\n"},
      {{{"FLAGVINE_SYSTEM_LIBRARY_PATH", "/usr/lib"}}, {"--libs"}, "-L/lib -lsys\n"},
      {{{"FLAGVINE_SYSTEM_LIBRARY_PATH", "/usr/lib;/lib"}}, {"--libs"}, "-lsys\n"},
      {{{"FLAGVINE_SYSTEM_LIBRARY_PATH", "/usr/lib"}, {"FLAGVINE_ALLOW_SYSTEM_LIBS", "1"}},
       {"--libs"},
       "-L/usr/lib -L/lib -lsys\n"},
      {{{"FLAGVINE_SYSTEM_LIBRARY_PATH", "/usr/lib"}},
       {"--msvc-syntax", "--libs"},
       "/libpath:/usr/lib /libpath:/lib sys.lib\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("sys");
    std::string trace;
    // A variable in Env may hold no value, hence the fallback to an empty string in the failure
    // label.
    for (const auto &[k, v] : c.env)
      trace += k + "=" + v.value_or("") + " ";
    SCOPED_TRACE(trace + args[0]);
    EXPECT_RUN(flagvine(dir, args, c.env), c.out, "", 0);
  }
  RunResult r = flagvine(dir, {"--debug", "--cflags", "sys"});
  EXPECT_NE(r.err.find("Package sys has -I/usr/include in Cflags\n"
                       "Removing -I/usr/include from cflags for sys\n"),
            std::string::npos);
}

TEST(FlagvineFlags, SystemRoot) {
  VineDir dir;
  dir.add("r", vine("r", "1",
                    "Cflags: -I/usr/include/foo -isystem /x -DX=/y\n"
                    "Libs: -L/opt/lib -lfoo /abs/libz.a\n"));
  // The root is put before the directories of -I, -isystem and -L only. The define's /y and the
  // library given by absolute path keep their text.
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "r"}, {{"FLAGVINE_SYSROOT_DIR", "/sr"}}),
             "-DX=/y -I/sr/usr/include/foo -isystem /sr/x -L/sr/opt/lib -lfoo /abs/libz.a\n", "",
             0);
  // An empty root leaves the paths as written.
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "r"}, {{"FLAGVINE_SYSROOT_DIR", ""}}),
             "-DX=/y -I/usr/include/foo -isystem /x -L/opt/lib -lfoo /abs/libz.a\n", "", 0);
  // The root is combined with the syntax change: -L/opt/lib becomes /libpath:/sr/opt/lib.
  EXPECT_RUN(flagvine(dir, {"--msvc-syntax", "--libs", "r"}, {{"FLAGVINE_SYSROOT_DIR", "/sr"}}),
             "/libpath:/sr/opt/lib foo.lib /abs/libz.a\n", "", 0);
}

} // namespace

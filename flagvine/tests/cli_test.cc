// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: output modes and their compatibility, error printing, variables, the
// tool's own version and package, the log file.
#include "fixture.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

namespace {

// Runs flagvine with lists of arguments and compares standard output, standard error and exit
// status with exact expected text. The fixture fills a descriptor directory with foo and bar; a
// test adds further descriptors to it or passes environment variables before it runs the program.
// EXPECT_RUN takes the result, then the expected output, error text and status in that order. Two
// tests go beyond the shared directory: one copies the executable into made-up installation trees,
// and one sends output to a device that refuses writes.
const char kNotFound[] = "Package missing was not found in the flagvine search path.\n"
                         "Perhaps you should add the directory containing `missing.vine'\n"
                         "to the FLAGVINE_PATH environment variable\n"
                         "No package 'missing' found\n";

// GoogleTest builds a new fixture object for each test, so descriptors such as baz or broken,
// added inside one test, go into that test's own dir.
class FlagvineCli : public ::testing::Test {
protected:
  // The tests lean on the differences between the two. bar has a URL, so a version mismatch on it
  // adds the "You may find new versions" line, while foo gets one line. foo's Cflags spell out
  // /opt/foo, whereas bar's libdir goes through ${prefix} and so shows what a global prefix does
  // to expansion.
  void SetUp() override {
    dir.add("foo", vine("Foo", "1.5",
                        "prefix=/opt/foo\nCflags: -DFOO -I/opt/foo/include\n"
                        "Libs: -L/opt/foo/lib -lfoo\n"));
    dir.add("bar", vine("Bar", "2.0",
                        "prefix=/opt/bar\nlibdir=${prefix}/lib\n"
                        "URL: https://bar.example/\nLibs: -lbar\n"));
  }
  VineDir dir;
};

TEST_F(FlagvineCli, NoPackageNames) {
  EXPECT_RUN(flagvine(dir, {}), "", "Must specify package names on the command line\n", 1);
  // A lone comma is a separator with no name beside it. The arguments go through the same list
  // syntax as a Requires field, hence the field names in the message and a placeholder where a
  // file path would stand.
  EXPECT_RUN(flagvine(dir, {"--cflags", " , "}), "",
             "Empty package name in Requires or Conflicts in file '(command line arguments)'\n", 1);
}

TEST_F(FlagvineCli, BareNameIsAnExistenceCheck) {
  EXPECT_RUN(flagvine(dir, {"foo"}), "", "", 0);
  // An existence check keeps quiet about failures and answers through the status; --print-errors
  // in the next run brings the text back.
  EXPECT_RUN(flagvine(dir, {"missing"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--print-errors", "missing"}), "", kNotFound, 1);
  EXPECT_RUN(flagvine(dir, {"--exists", "foo", "missing"}), "", "", 1);
  // Every requested package is looked up, so every problem is reported.
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exists", "missing", "bar > 2.0"}), "",
             std::string(kNotFound) + "Requested 'bar > 2.0' but version of Bar is 2.0\n"
                                      "You may find new versions of Bar at https://bar.example/\n",
             1);
}

// The first output option decides the mode. A later one that cannot join it is named on standard
// error and dropped, and the query still runs with its own status.
TEST_F(FlagvineCli, OutputOptionCompatibility) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // Order matters in these rows: --exists accepts a later --atleast-version, but not the other way
  // round. In the --max-version row the status shows the drop, since 1.5 passes the minimum 1.0
  // but would fail a maximum of 1.0. --version succeeds even with a package that does not exist.
  const Case cases[] = {
      {{"--cflags", "--libs", "foo"}, "-DFOO -I/opt/foo/include -L/opt/foo/lib -lfoo\n", "", 0},
      {{"--cflags", "--modversion", "foo"},
       "-DFOO -I/opt/foo/include\n",
       "Ignoring incompatible output option \"--modversion\"\n",
       0},
      {{"--modversion", "--variable=prefix", "--libs", "foo"},
       "1.5\n",
       "Ignoring incompatible output option \"--variable\"\n"
       "Ignoring incompatible output option \"--libs\"\n",
       0},
      {{"--exists", "--atleast-version", "2.0", "foo"}, "", "", 1},
      {{"--exists", "--atleast-version", "1.5", "foo"}, "", "", 0},
      {{"--atleast-version", "2.0", "--exists", "foo"},
       "",
       "Ignoring incompatible output option \"--exists\"\n",
       1},
      {{"--atleast-version=1.0", "--max-version=1.0", "foo"},
       "",
       "Ignoring incompatible output option \"--max-version\"\n",
       0},
      {{"--print-requires-private", "--print-requires", "foo"}, "", "", 0},
      {{"--version", "--modversion", "foo"},
       "0.29.2\n",
       "Ignoring incompatible output option \"--modversion\"\n",
       0},
      {{"--version", "foo"}, "0.29.2\n", "", 0},
      {{"--version", "nonexistent"}, "0.29.2\n", "", 0},
  };
  for (const Case &c : cases) {
    // The joined arguments name the failing row, as the rows share one EXPECT_RUN line.
    std::string joined;
    for (const auto &a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_RUN(flagvine(dir, c.args), c.out, c.err, c.status);
  }
}

TEST_F(FlagvineCli, VersionOptionsApplyToEveryPackage) {
  // The constraint written after foo is discarded in favour of the option's.
  EXPECT_RUN(flagvine(dir, {"--atleast-version=1.5", "foo = 1.0", "bar"}), "", "", 0);
  // The message quotes 'foo >= 1.6', not the written '= 1.0', which shows the replacement. bar at
  // 2.0 satisfies 1.6 and adds nothing.
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--atleast-version=1.6", "foo = 1.0", "bar"}), "",
             "Requested 'foo >= 1.6' but version of Foo is 1.5\n", 1);
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exact-version=2.0", "bar"}), "", "", 0);
  // Without an option the command line's own constraints count, in any word split.
  EXPECT_RUN(flagvine(dir, {"--exists", "foo", ">=", "1.2", "bar", ">=", "9"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--exists", "foo", ">=", "1.2", "bar", ">=", "2"}), "", "", 0);
  // The comma splits packages inside one argument, while bar's constraint is spread over three:
  // the arguments are read as one list.
  EXPECT_RUN(flagvine(dir, {"--modversion", "foo >= 1.2,bar", "!=", "1"}), "1.5\n2.0\n", "", 0);
}

TEST_F(FlagvineCli, ErrorPrinting) {
  EXPECT_RUN(flagvine(dir, {"--silence-errors", "--cflags", "missing"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--cflags", "missing"}), "", kNotFound, 1);
  // The same text moves to standard output, leaving standard error empty.
  EXPECT_RUN(flagvine(dir, {"--errors-to-stdout", "--print-errors", "--exists", "missing"}),
             kNotFound, "", 1);
  // The debug variable wins over --silence-errors: the log shows the option's value as 1 and
  // printing enabled all the same.
  RunResult spew =
      flagvine(dir, {"--silence-errors", "--cflags", "missing"}, {{"FLAGVINE_DEBUG_SPEW", "1"}});
  EXPECT_EQ(spew.status, 1);
  EXPECT_EQ(spew.out, "");
  // rfind with position 0 can match at the start alone, so this checks that the line comes first.
  EXPECT_EQ(spew.err.rfind("FLAGVINE_DEBUG_SPEW variable enabling debug spew\n", 0), 0u);
  EXPECT_NE(spew.err.find("Value of --silence-errors: 1\nError printing enabled\n"),
            std::string::npos);
  EXPECT_NE(spew.err.find(kNotFound), std::string::npos);
  RunResult debug = flagvine(dir, {"--debug", "foo"});
  EXPECT_EQ(debug.status, 0);
  EXPECT_NE(debug.err.find("no output option set, defaulting to --exists\n"
                           "Error printing disabled by default due to use of output options "
                           "--exists, --atleast/exact/max-version, --list-all or no output option "
                           "at all. Value of --print-errors: 0\nError printing disabled\n"),
            std::string::npos);
  EXPECT_NE(debug.err.find("Looking for package 'foo'\n"), std::string::npos);
}

TEST_F(FlagvineCli, VariablesOfSeveralPackages) {
  dir.add("baz", vine("Baz", "1", "zeta=1\nalpha=2\nBeta=3\n"));
  // baz has no prefix and leaves no gap: the values of foo and bar are joined by one space, in
  // command-line order.
  EXPECT_RUN(flagvine(dir, {"--variable=prefix", "foo", "baz", "bar"}), "/opt/foo /opt/bar\n", "",
             0);
  EXPECT_RUN(flagvine(dir, {"--variable", "nosuch", "foo"}), "\n", "", 0);
  // Names come out in byte order, so Beta precedes alpha. vinefiledir is listed although no
  // descriptor here defines it, and an empty line separates the packages.
  EXPECT_RUN(flagvine(dir, {"--print-variables", "baz", "foo"}),
             "Beta\nalpha\nvinefiledir\nzeta\n\nprefix\nvinefiledir\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--variable=vinefiledir", "foo"}), dir.path() + "\n", "", 0);
}

TEST_F(FlagvineCli, DefineVariable) {
  // Blanks around the name and value are dropped, and so is a second equals sign directly after
  // the first.
  for (const char *arg : {"prefix=/usr", "prefix = /usr", "prefix==/usr", "  prefix=/usr"}) {
    SCOPED_TRACE(arg);
    EXPECT_RUN(flagvine(dir, {"--define-variable", arg, "--variable=prefix", "foo"}), "/usr\n", "",
               0);
  }
  // The name ends at the first equals sign; one further inside the value is kept, giving a the
  // value b=c.
  EXPECT_RUN(flagvine(dir, {"--define-variable=a=b=c", "--variable=a", "foo"}), "b=c\n", "", 0);
  // Globals take part in expansion: bar's libdir was expanded from the global prefix.
  EXPECT_RUN(flagvine(dir, {"--define-variable=prefix=/x", "--variable=libdir", "bar"}), "/x/lib\n",
             "", 0);
  for (const char *arg : {"prefix", "prefix=", "", "   ", "prefix = "}) {
    SCOPED_TRACE(arg);
    EXPECT_RUN(flagvine(dir, {"--define-variable", arg, "--modversion", "foo"}), "",
               "--define-variable argument does not have a value for the variable\n", 1);
  }
  // Only a missing value is refused: an empty name is a name like any other, which ${} and
  // --variable= reach.
  for (const char *arg : {"=/e", "  =/e", " = /e"}) {
    SCOPED_TRACE(arg);
    EXPECT_RUN(flagvine(dir, {"--define-variable", arg, "--variable=", "foo"}), "/e\n", "", 0);
  }
  dir.add("empty", vine("empty", "1", "Cflags: -I${}/inc\n"));
  // The first equals sign ends the option name, so the argument is "=/e": an empty name with the
  // value /e, which ${} then picks up.
  EXPECT_RUN(flagvine(dir, {"--define-variable==/e", "--cflags", "empty"}), "-I/e/inc\n", "", 0);
  // vine_sysrootdir already has a global value before the options define it, so this counts as a
  // second definition.
  EXPECT_RUN(flagvine(dir, {"--define-variable=vine_sysrootdir=/x", "--cflags", "foo"}), "", "", 1);
  EXPECT_RUN(
      flagvine(dir, {"--print-errors", "--define-variable=vine_sysrootdir=/x", "--cflags", "foo"}),
      "", "Variable 'vine_sysrootdir' defined twice globally\n", 1);
  // A repeated definition fails while the options are still being read. Here --print-errors comes
  // after it and has no effect yet; in the run above it comes first and the message appears.
  EXPECT_RUN(flagvine(dir, {"--define-variable=x=1", "--define-variable=x=2", "--print-errors",
                            "--cflags", "foo"}),
             "", "", 1);
  EXPECT_RUN(
      flagvine(dir, {"--variable=vine_sysrootdir", "foo"}, {{"FLAGVINE_SYSROOT_DIR", "/sr"}}),
      "/sr\n", "", 0);
  // The default is a make-style reference, printed as it stands.
  EXPECT_RUN(flagvine(dir, {"--variable=vine_top_builddir", "foo"}), "$(top_builddir)\n", "", 0);
}

TEST_F(FlagvineCli, OwnVersionAndSelfPackage) {
  EXPECT_RUN(flagvine(dir, {"--version"}), "0.29.2\n", "", 0);
  for (const char *v : {"0.29", "0.29.2", "0.1", "0"}) {
    SCOPED_TRACE(v);
    EXPECT_RUN(flagvine(dir, {"--atleast-flagvine-version", v}), "", "", 0);
  }
  // Versions compare part by part as numbers: 0.30 is newer than 0.29.2 because 30 exceeds 29.
  for (const char *v : {"1.0", "0.29.3", "0.30"}) {
    SCOPED_TRACE(v);
    EXPECT_RUN(flagvine(dir, {"--atleast-flagvine-version", v}), "", "", 1);
  }
  // No descriptor of this name has been written yet, so the answer comes from the program's
  // built-in package.
  EXPECT_RUN(flagvine(dir, {"--modversion", "flagvine"}), "0.29.2\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-provides", "flagvine"}), "flagvine = 0.29.2\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-variables", "flagvine"}), "vine_path\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "flagvine"}), "\n", "", 0);
  // The default search path hangs off the directory above the executable's bin directory.
  const std::string root =
      std::filesystem::path(kit_bin("flagvine")).parent_path().parent_path().string();
  EXPECT_RUN(flagvine(dir, {"--variable=vine_path", "flagvine"}),
             root + "/lib/flagvine;" + root + "/share/flagvine\n", "", 0);
  // The environment value replaces the computed path and comes back unchanged.
  EXPECT_RUN(
      flagvine(dir, {"--variable=vine_path", "flagvine"}, {{"FLAGVINE_FLAGVINE_VINE_PATH", "x"}}),
      "x\n", "", 0);
  // A descriptor named by its path may replace the self package.
  const std::string own = dir.file("flagvine.vine");
  write_file(own, vine("mine", "9.9"));
  EXPECT_RUN(flagvine(dir, {"--modversion", own}), "9.9\n", "", 0);
  // flagvine.vine now lies in the search directory, yet the bare name still yields the built-in
  // package; the replacement above needed the path.
  EXPECT_RUN(flagvine(dir, {"--modversion", "flagvine"}), "0.29.2\n", "", 0);
}

TEST_F(FlagvineCli, InstallationRootGivesTheDefaultSearchPath) {
  TempDir kit;
  struct Layout {
    std::string exe_dir, descriptor_dir;
  };
  // The root is the directory above a bin or lib component, matched without regard to case and
  // also when the executable sits one level deeper: /kit/BIN/x86 gives /kit. With no such
  // component, as in /tools, the executable's own directory is the root.
  const Layout layouts[] = {
      {"/kit/bin", "/kit/lib/flagvine"},
      {"/kit/BIN/x86", "/kit/share/flagvine"},
      {"/sdk/Lib/tools", "/sdk/lib/flagvine"},
      {"/tools", "/tools/lib/flagvine"},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.exe_dir);
    std::filesystem::create_directories(kit.path() + l.exe_dir);
    std::filesystem::create_directories(kit.path() + l.descriptor_dir);
    const std::string exe = kit.path() + l.exe_dir + "/flagvine";
    // The program is copied because it derives the root from where it is run.
    std::filesystem::copy_file(kit_bin("flagvine"), exe,
                               std::filesystem::copy_options::overwrite_existing);
    write_file(kit.path() + l.descriptor_dir + "/installed.vine", vine("installed", "3.1"));
    RunOptions opts;
    opts.args = {"--modversion", "installed"};
    // An inherited search path or library directory setting would hide the default under test.
    opts.clear_env = true;
    EXPECT_RUN(run_program(exe, opts), "3.1\n", "", 0);
    // An empty FLAGVINE_LIBDIR replaces the default directories.
    opts.env["FLAGVINE_LIBDIR"] = "";
    opts.args = {"--exists", "installed"};
    EXPECT_RUN(run_program(exe, opts), "", "", 1);
    // The first two layouts share the root /kit. A descriptor left in lib would let the second
    // pass without share ever being searched.
    std::filesystem::remove(kit.path() + l.descriptor_dir + "/installed.vine");
  }
}

TEST_F(FlagvineCli, LogFile) {
  TempDir tmp;
  const std::string log = tmp.file("queries.log");
  // The existing line must survive, which shows that the log is appended to.
  write_file(log, "earlier line\n");
  EXPECT_RUN(flagvine(dir, {"foo", "missing", "bar >= 1.0"}, {{"FLAGVINE_LOG", log}}), "", "", 1);
  // One line per request, in order. A request without a version is logged as "(any) (null)", and
  // bar is still logged after the missing package.
  EXPECT_EQ(read_file(log), "earlier line\nfoo (any) (null)\nmissing NOT-FOUND\nbar >= 1.0\n");
  EXPECT_RUN(flagvine(dir, {"--atleast-version=1", "foo"}, {{"FLAGVINE_LOG", log}}), "", "", 0);
  // The log has grown, so rfind picks out the last entry, which records the option's constraint.
  EXPECT_EQ(read_file(log).substr(read_file(log).rfind("foo")), "foo >= 1\n");
  // foo exists, but a log that cannot be opened fails the run.
  EXPECT_RUN(flagvine(dir, {"foo"}, {{"FLAGVINE_LOG", tmp.file("no/such/dir.log")}}), "",
             "Cannot open log file: " + tmp.file("no/such/dir.log") + "\n", 1);
}

TEST_F(FlagvineCli, OptionParserErrors) {
  RunResult r = flagvine(dir, {"--no-such-option", "foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown option --no-such-option\n");
  r = flagvine(dir, {"foo", "--variable"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Missing argument for --variable\n");
  r = flagvine(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  // Searching for pieces of the help text leaves its layout free to change.
  EXPECT_NE(r.out.find("--cflags-only-other"), std::string::npos);
  EXPECT_NE(r.out.find("output cflags not covered by the cflags-only-I option"), std::string::npos);
}

TEST_F(FlagvineCli, Validate) {
  EXPECT_RUN(flagvine(dir, {"--validate", "foo", "bar"}), "", "", 0);
  dir.add("broken", vine("broken", "1", "Libs: -la\nLibs: -lb\n"));
  // Validation reports a repeated field without --print-errors, and so does the missing package
  // below, unlike an existence check.
  EXPECT_RUN(flagvine(dir, {"--validate", "broken"}), "",
             "Libs field occurs twice in '" + dir.file("broken.vine") + "'\n", 1);
  EXPECT_RUN(flagvine(dir, {"--validate", "missing"}), "", kNotFound, 1);
}

// Repeated names are neither merged nor reordered, so a caller can match output lines to its
// arguments.
TEST_F(FlagvineCli, RequestedTwiceIsFoundTwice) {
  EXPECT_RUN(flagvine(dir, {"--modversion", "foo", "bar", "foo"}), "1.5\n2.0\n1.5\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--print-provides", "foo,bar"}), "foo = 1.5\nbar = 2.0\n", "", 0);
}

// Output that cannot be written is a failure: standard output or the log file on a full
// device (a node made here, not the system's).
TEST_F(FlagvineCli, WriteErrorsOnStandardOutputAndTheLogAreReported) {
  TempDir devices;
  const std::string full = devices.file("full");
  // On Linux this device number is the full device, where writes fail with "No space left on
  // device". Creating the node needs the privilege to do so; without it the assertion ends the
  // test here.
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  auto run = [&](const std::vector<std::string> &args, const Env &env, const std::string &out) {
    RunOptions opts;
    opts.args = args;
    opts.env = env;
    // Set after the caller's environment is copied, so the test directory wins over any path given
    // there.
    opts.env["FLAGVINE_PATH"] = dir.path();
    opts.stdout_file = out;
    return run_tool("flagvine", opts);
  };
  const std::string no_space = "flagvine: error writing standard output: No space left on device\n";
  // Naming the type on the first element fixes the type of the whole list; bare braces alone would
  // give the loop nothing to deduce from.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--cflags", "--libs", "foo"},
        {"--modversion", "foo"},
        {"--list-all"},
        {"--version"},
        {"--variable=prefix", "foo"},
        {"--print-variables", "bar"},
        {"--print-requires", "foo"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args, {}, full);
    EXPECT_EQ(r.err, args[0] == "--print-requires" ? "" : no_space);
    EXPECT_EQ(r.status, args[0] == "--print-requires" ? 0 : 1); // nothing to print
  }

  // The query itself succeeds, so the status of 1 comes from the log alone.
  EXPECT_RUN(run({"--exists", "foo"}, {{"FLAGVINE_LOG", full}}, ""), "",
             "flagvine: error writing log file " + full + ": No space left on device\n", 1);
  const std::string log = devices.file("log");
  // The same query with an ordinary log file succeeds, which ties the failure above to the device.
  // The file did not exist before, so the program creates it.
  EXPECT_RUN(run({"--exists", "foo"}, {{"FLAGVINE_LOG", log}}, ""), "", "", 0);
  EXPECT_EQ(read_file(log), "foo (any) (null)\n");
}

} // namespace

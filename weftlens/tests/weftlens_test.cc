// SPDX-License-Identifier: LGPL-2.1-or-later
// weftlens as users run it: errors and their statuses, the existence test, the version report,
// colour on pipes, the German catalogue, and plugins given as files.
#include "wl.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each row pins the whole of standard error, so a reworded message must be changed here too. Rows
// with two problems fix the order of the checks: with --print-all, --uri-handlers and "x" the
// complaint is about -a. --atleast-version implies the existence test, so when the name is missing
// the message speaks of --exists. The version needs more than one number: "1" is refused, while
// "1.0" gets as far as the missing argument.
TEST(Errors, MessageOnStandardErrorAndStatus255) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-a", "x"}, "-a requires no extra arguments\n"},
      {{"-u", "x"}, "-u requires no extra arguments\n"},
      {{"--print-all", "--uri-handlers", "x"}, "-a requires no extra arguments\n"},
      {{"--atleast-version=1", "x"}, "Can't parse version '1' passed to --atleast-version\n"},
      {{"--atleast-version=a.b", "x"}, "Can't parse version 'a.b' passed to --atleast-version\n"},
      {{"--exists"}, "--exists requires an extra command line argument\n"},
      {{"--atleast-version=1.0"}, "--exists requires an extra command line argument\n"},
      {{"--exists", "--plugin", "x"}, "Checking for plugins is not supported yet\n"},
      {{"no-such-thing"}, "No such element or plugin 'no-such-thing'\n"},
      {{"--plugin", "no-such-thing"}, "No such element or plugin 'no-such-thing'\n"},
      {{"--sort=size"},
       "Error initializing: Unknown sort key 'size'; the sorting keys are name "
       "and none\n"},
      {{"--bogus"}, "Error initializing: Unknown option --bogus\n"},
      {{"--types"}, "Error initializing: Missing argument for --types\n"},
  };
  for (const Case &c : cases) {
    RunResult r = weftlens(c.args);
    // Several rows share their first argument, so the label shown on a failure takes in the second
    // one as well.
    std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
  }
}

TEST(Version, ToolAndFrameworkVersions) {
  RunResult r = weftlens(WeftlensRun{{"--version"}, {{"MWF_PLUGIN_SYSTEM_PATH", ""}}, ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "weftlens version 1.28.4\nMediaweft 1.28.4\nUnknown package origin\n");
  EXPECT_EQ(r.err, "");
}

TEST(Pipe, NoEscapeSequencesUnlessForced) {
  // The empty list is the plain listing with no arguments, which is why the label below must not
  // read args[0] unguarded.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-a"}, {"-u"}, {"-b"}}) {
    RunResult r = weftlens(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << (args.empty() ? "" : args[0]);
  }
  RunResult forced = weftlens({"-C"});
  EXPECT_NE(forced.out.find("\033[94m"), std::string::npos);
  RunResult forced_long = weftlens({"--color"});
  EXPECT_EQ(forced_long.out, forced.out);
  // Both switches off win over --color.
  EXPECT_EQ(weftlens({"-C", "--no-colors"}).out.find('\033'), std::string::npos);
  // The variable counts by being set, not by its value: even empty it beats -C, and the output
  // equals the plain listing byte for byte.
  RunResult empty_var = weftlens(WeftlensRun{{"-C"}, {{"WEFTLENS_NO_COLORS", ""}}});
  EXPECT_EQ(empty_var.out.find('\033'), std::string::npos);
  // The vector type is spelled out because a bare {} could mean either an argument list or a
  // WeftlensRun.
  EXPECT_EQ(empty_var.out, weftlens(std::vector<std::string>{}).out);
}

// A report that could not be written is a failure, not a success.
TEST(Output, WriteFailureIsAnError) {
  // /dev/full refuses every write with ENOSPC. Short output such as the version report can sit in
  // a buffer until the final flush, so a failure at that point has to reach the exit status too.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"weftknobs"}, {"--version"}}) {
    WeftlensRun run;
    run.args = args;
    run.stdout_file = "/dev/full";
    RunResult r = weftlens(run);
    std::string what = args.empty() ? "listing" : args[0];
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_EQ(r.err, "Could not write to standard output: No space left on device\n") << what;
  }
}

// Features whose details cannot be shown: the report says so on standard output and the name is
// then tried as a plugin; listings go on past them.
TEST(Unshowable, LoadFailuresAndMissingTemplates) {
  // The directory is appended to the default plugin path, so the odd features are found next to
  // the ordinary ones, which the -u and -a runs below rely on.
  auto odd = [](std::vector<std::string> args) {
    WeftlensRun run;
    run.args = std::move(args);
    run.plugin_path += ":" WL_ODD_DIR;
    return weftlens(run);
  };
  // A feature that fails gives two messages: the reason on standard output, then the failed plugin
  // lookup on standard error with status 255. The auto-install row differs: weftnocaps is reported
  // on standard error, yet weftabstract still follows it and the status stays 0.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"weftunloadable"},
       "element plugin couldn't be loaded\n",
       "No such element or plugin 'weftunloadable'\n",
       255},
      {{"-C", "weftunloadable"},
       "\033[0melement plugin couldn't be loaded\033[0m\n",
       "No such element or plugin 'weftunloadable'\n",
       255},
      {{"weftabstract"},
       "couldn't construct element for some reason\n",
       "No such element or plugin 'weftabstract'\n",
       255},
      {{"weftbadtracer"},
       "tracer plugin couldn't be loaded\n",
       "No such element or plugin 'weftbadtracer'\n",
       255},
      {{"weftabstracttracer"},
       "couldn't construct tracer for some reason\n",
       "No such element or plugin 'weftabstracttracer'\n",
       255},
      {{"--print-plugin-auto-install-info", "weftodd"},
       "element-weftunloadable\nelement-weftnocaps\nelement-weftabstract\n",
       "Couldn't find static pad template for decoder 'weftnocaps'\n",
       0},
  };
  for (const Case &c : cases) {
    RunResult r = odd(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }

  RunResult uri = odd({"-u"});
  EXPECT_EQ(uri.status, 0);
  // Only the tail is compared, since the handlers of the ordinary plugins come first. Unlike the
  // single-element report, these messages name the element or plugin, and the status is still 0.
  EXPECT_TRUE(uri.out.ends_with("testpattern\ncouldn't construct element for weftabstract for some "
                                "reason\nelement plugin weftodd couldn't be loaded\n"))
      << uri.out;

  // In -a mode the message has no line prefix, and the next element follows.
  RunResult all = odd({"-a"});
  EXPECT_EQ(all.status, 0);
  // The line feed at the start of the pattern is what proves that no prefix precedes the message.
  EXPECT_NE(all.out.find("\nelement plugin couldn't be loaded\nweftdrop: Factory Details:\n"),
            std::string::npos);
  EXPECT_NE(all.out.find("\nweftnocaps: Factory Details:\n"), std::string::npos);
  EXPECT_NE(all.out.find("\ncouldn't construct element for some reason\n"), std::string::npos);
}

// Listing lines out of the ordinary come out whole: a long name longer than any line buffer,
// and a missing one as "(null)"; colour off and on, from the scan and from the cache.
TEST(Listing, LongAndMissingLongNames) {
  // Forty pieces of 31 characters and "end" make a name of 1243 characters.
  std::string long_name;
  for (int i = 0; i < 40; i++)
    long_name += "Weft element with a long name, ";
  long_name += "end";
  const std::string plain = "weftwide:  weftlongname: " + long_name +
                            "\n"
                            "weftwide:  weftnameless: (null)\n";
  // Every coloured part is closed by its own reset, and the long name, which has no colour, is
  // still wrapped in resets on both sides.
  const std::string colored = "\033[94mweftwide\033[0m:  \033[32mweftlongname\033[0m: \033[0m" +
                              long_name +
                              "\033[0m\n"
                              "\033[94mweftwide\033[0m:  \033[32mweftnameless\033[0m: "
                              "\033[0m(null)\033[0m\n";
  const std::string plain_listing = plain + "\nTotal count: 1 plugin, 2 features\n";
  const std::string colored_listing = colored + "\n\033[94mTotal count\033[0m: \033[0m1 "
                                                "plugin\033[0m, \033[0m2 features\033[0m\n";
  TempDir tmp;
  // All four launches name the same registry file in a fresh directory, so the first has to scan
  // the plugins and later ones can read what it left. Moving the TempDir inside the loop would
  // lose the cached case.
  for (int run = 0; run < 2; run++)
    for (bool color : {false, true}) {
      WeftlensRun r;
      // Here the path is replaced, not extended, and the system path is emptied below, because the
      // total must be exactly 1 plugin and 2 features.
      r.plugin_path = WL_WIDE_DIR;
      r.args = color ? std::vector<std::string>{"-C"} : std::vector<std::string>{};
      r.env["MWF_PLUGIN_SYSTEM_PATH"] = "";
      r.env["MWF_REGISTRY"] = tmp.file("registry.bin");
      RunResult out = weftlens(r);
      EXPECT_EQ(out.status, 0) << out.err;
      // The label is the pass followed by the colour flag: "10" means the second pass without
      // colour.
      EXPECT_EQ(out.out, color ? colored_listing : plain_listing) << run << color;
    }
}

} // namespace

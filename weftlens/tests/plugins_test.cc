// SPDX-License-Identifier: LGPL-2.1-or-later
// weftlens over the bundled plugins and over plugin directories made up from them: the
// existence test, the German catalogue, and plugins given as files.
#include "wl.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Names from the bundled plugins.
const char kElement[] = "weftsrc";                    // an element factory
const char kPluginOnly[] = "weftcore";                // a plugin whose name is no feature's
const char kSingleFeaturePlugin[] = "libweftsolo.so"; // file name (in the plugin directory) of a
                                                      // plugin with exactly one feature

TEST(Exists, StatusesZeroOneTwo) {
  // Status 0 means the element exists and is new enough, 1 that there is no such element, 2 that
  // it is older than asked. A missing name counts before the version, as the last row shows. The
  // rows for 1.28.4 and 1.28.5 enclose the version of the bundled element and have to move with
  // it.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--exists", kElement}, 0},
      {{"--exists", "no-such-element"}, 1},
      {{"--exists", kPluginOnly}, 1},
      {{"--exists", kElement, "no-such-element"}, 0}, // the first name is tested
      {{"--exists", "no-such-element", kElement}, 1},
      {{"--atleast-version=1.28", kElement}, 0},
      {{"--atleast-version=1.28.4", kElement}, 0},
      {{"--atleast-version=1.28.5", kElement}, 2},
      {{"--atleast-version=1.30", kElement}, 2}, // 1.30.0
      {{"--atleast-version=2.0.0", kElement}, 2},
      {{"--atleast-version=0.1", kElement}, 0},
      {{"--exists", "--atleast-version=9.9", "no-such-element"}, 1},
  };
  for (const Case &c : cases) {
    RunResult r = weftlens(c.args);
    // The message reads args[1], so a new case needs at least two arguments.
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A plugin directory holding copies of some bundled modules and made-up files.
struct PluginDir {
  TempDir dir;
  void copy(const std::string &file) {
    std::filesystem::copy_file(std::string(WL_PLUGIN_DIR) + "/" + file, dir.file(file));
  }
  // The content is plain text, so the loader refuses the file whatever its name. The tests below
  // count on such a file turning up in the blacklist.
  void junk(const std::string &file) { write_file(dir.file(file), "this is no module\n"); }
};

RunResult weftlens_over(const PluginDir &plugins, const std::vector<std::string> &args,
                        std::map<std::string, std::optional<std::string>> env = {}) {
  // Set after the caller's entries, so it replaces one of the same name. env is taken by value,
  // which keeps a map shared between calls, such as de below, unchanged.
  env["MWF_PLUGIN_SYSTEM_PATH"] = "";
  return weftlens(WeftlensRun{args, env, plugins.dir.path()});
}

TEST(German, TranslatedTextsWithPluralForms) {
  PluginDir one;
  one.copy(kSingleFeaturePlugin);
  one.junk("libbroken.so");
  const std::map<std::string, std::optional<std::string>> de = {{"LANGUAGE", "de"}};

  // The blacklisted file is part of the plugin count: one good module and one broken one give "2
  // Plugins", with the broken one mentioned in the brackets. The single feature comes from the
  // good module.
  RunResult list = weftlens_over(one, {}, de);
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(list.out.ends_with(
      "\nGesamtzahl: 2 Plugins (1 Eintrag der Sperrliste nicht angezeigt), 1 Funktion\n"))
      << list.out;
  RunResult english = weftlens_over(one, {});
  EXPECT_TRUE(
      english.out.ends_with("\nTotal count: 2 plugins (1 blacklist entry not shown), 1 feature\n"))
      << english.out;
  // The C locale ignores LANGUAGE.
  RunResult c_locale = weftlens_over(one, {}, {{"LANGUAGE", "de"}, {"LC_ALL", "C"}});
  EXPECT_EQ(c_locale.out, english.out);

  RunResult blacklist = weftlens_over(one, {"-b"}, de);
  EXPECT_EQ(blacklist.out, "Gesperrte Dateien:\n  libbroken.so\n\nGesamtzahl: 1 gesperrte Datei\n");
  // A second broken file turns the singular forms into plurals, "Datei" into "Dateien" and
  // "Eintrag" into "Einträge", and raises the plugin count from 2 to 3. The feature count stays at
  // 1 and so keeps its singular.
  one.junk("libbroken2.so");
  blacklist = weftlens_over(one, {"-b"}, de);
  EXPECT_EQ(
      blacklist.out,
      "Gesperrte Dateien:\n  libbroken.so\n  libbroken2.so\n\nGesamtzahl: 2 gesperrte Dateien\n");
  list = weftlens_over(one, {}, de);
  EXPECT_TRUE(list.out.ends_with(
      "\nGesamtzahl: 3 Plugins (2 Einträge der Sperrliste nicht angezeigt), 1 Funktion\n"))
      << list.out;

  // With an empty directory both counts are zero, which takes the plural in German, and the remark
  // about the blacklist disappears.
  PluginDir none;
  RunResult empty = weftlens_over(none, {}, de);
  EXPECT_EQ(empty.out, "\nGesamtzahl: 0 Plugins, 0 Funktionen\n");

  RunResult help = weftlens_over(none, {"--help"}, de);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  -a, --print-all                      Alle Elemente ausgeben\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("  -C, --color                          Farbige Ausgabe, auch wenn "
                          "nicht auf ein Terminal ausgegeben wird.\n"),
            std::string::npos);

  RunResult unknown = weftlens_over(none, {"nichts"}, de);
  EXPECT_EQ(unknown.err, "Kein Element oder Plugin namens »nichts«\n");
  EXPECT_EQ(unknown.status, 255);
}

TEST(PluginFile, LoadedAndShownOrRefused) {
  // The plugin path names the empty directory, while the module lies in the other one. A
  // successful run must therefore have loaded it from the path given as the argument and not found
  // it by searching.
  PluginDir none;
  PluginDir elsewhere;
  elsewhere.copy(kSingleFeaturePlugin);
  std::string path = elsewhere.dir.file(kSingleFeaturePlugin);
  RunResult shown = weftlens_over(none, {path});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Plugin Details:\n  Name  "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  Filename                 " + path + "\n"), std::string::npos)
      << shown.out;
  // This line holds as long as the chosen module has exactly one feature.
  EXPECT_NE(shown.out.find("\n  1 features:\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.err, "");

  elsewhere.junk("libjunk.so");
  RunResult broken = weftlens_over(none, {elsewhere.dir.file("libjunk.so")});
  EXPECT_EQ(broken.status, 255);
  // The fixed beginning and the final newline are checked, and the reason between them is left
  // open.
  EXPECT_TRUE(broken.err.starts_with("Could not load plugin file: ")) << broken.err;
  EXPECT_TRUE(broken.err.ends_with("\n"));
  EXPECT_EQ(broken.out, "");

  RunResult broken_de =
      weftlens_over(none, {elsewhere.dir.file("libjunk.so")}, {{"LANGUAGE", "de"}});
  EXPECT_TRUE(broken_de.err.starts_with("Plugin-Datei konnte nicht geladen werden: "))
      << broken_de.err;
}

} // namespace

namespace {

TEST(DebugLog, AdviceOnCharAndLongPropertiesOnlyWhenLogging) {
  // The vector type is spelled out because weftlens is also called with a WeftlensRun, and a bare
  // braced list would name neither.
  RunResult quiet = weftlens(std::vector<std::string>{"weftknobs"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  RunResult logged = weftlens(std::vector<std::string>{"--mwf-debug-level=1", "weftknobs"});
  EXPECT_EQ(logged.status, 0);
  // Equal reports show that the advice stays out of the listing itself and appears in the error
  // output alone.
  EXPECT_EQ(normalised(logged.out), normalised(quiet.out));
  // The notes come from print_value_line. A uchar property is reported as "of type char" because
  // both types share one case there, whereas long and ulong have texts of their own.
  for (const char *advice : {"WeftKnobs: property 'char-knob' of type char: consider changing "
                             "to int/string\n",
                             "WeftKnobs: property 'uchar-knob' of type char: consider changing "
                             "to int/string\n",
                             "WeftKnobs: property 'long-knob' of type long: consider changing "
                             "to int/int64\n",
                             "WeftKnobs: property 'ulong-knob' of type ulong: consider changing "
                             "to uint/uint64\n"})
    EXPECT_NE(logged.err.find(advice), std::string::npos) << advice << logged.err;
  EXPECT_NE(logged.err.find(" ERROR "), std::string::npos);
}

TEST(FrameworkOptions, BadValueIsAnInitialisationError) {
  // The bad value stops the program before it reports anything, so standard output has to stay
  // empty and the message has to name the value.
  RunResult r = weftlens(std::vector<std::string>{"--mwf-debug-level=bogus"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.starts_with("Error initializing: ")) << r.err;
  EXPECT_NE(r.err.find("bogus"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

} // namespace

namespace {

// The SDK prefix as users get it, moved after installing: weftlens still finds its library,
// the bundled plugins and its German catalogue, all relative to itself.
TEST(Installed, MovedPrefixKeepsLibraryPluginsAndCatalogue) {
  TempDir tmp;
  RunOptions install;
  install.args = {"--install", WL_BUILD_DIR, "--prefix", tmp.file("sdk")};
  RunResult installed = run_program(WL_CMAKE, install);
  ASSERT_EQ(installed.status, 0) << installed.err;
  // Both names lie in the same temporary directory, so the rename stays within one file system,
  // which std::filesystem::rename needs. Afterwards a path that still leads to "sdk" finds
  // nothing.
  std::filesystem::rename(tmp.file("sdk"), tmp.file("moved"));

  RunOptions opts;
  // The registry cache is kept in the temporary directory, so it goes away with the rest. No entry
  // names a directory of plugins or libraries.
  opts.env = {{"LC_ALL", "C.UTF-8"},
              {"LANGUAGE", "de"},
              {"MWF_PLUGIN_PATH", std::nullopt},
              {"MWF_PLUGIN_SYSTEM_PATH", std::nullopt},
              {"MWF_REGISTRY", tmp.file("registry.cache")},
              {"LD_LIBRARY_PATH", std::nullopt}};
  RunResult list = run_program(tmp.file("moved") + "/bin/weftlens", opts);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("weftcore:  weftsrc: Weft test source\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\nGesamtzahl: "), std::string::npos) << list.out;
  // The numbers are left out of these checks, so a new bundled plugin does not break them.
  EXPECT_NE(list.out.find(" Plugins, "), std::string::npos);
  EXPECT_NE(list.out.find(" Funktionen\n"), std::string::npos);

  opts.args = {"weftsolo"};
  RunResult plugin = run_program(tmp.file("moved") + "/bin/weftlens", opts);
  EXPECT_EQ(plugin.status, 0) << plugin.err;
  // The file name has to lie under the new prefix, which shows that the module was not taken from
  // the build directory.
  EXPECT_NE(plugin.out.find("  Filename                 " + tmp.file("moved") +
                            "/lib/mediaweft-1.0/libweftsolo.so\n"),
            std::string::npos)
      << plugin.out;
}

} // namespace

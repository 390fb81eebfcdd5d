// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver: output kinds and target names, make rules, file lists and the exact C text.
#include "press.h"

#include <cstdio>

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// A lower-case ".blobkit.xml" or ".xml" is cut from the manifest name before the new suffix is
// added; the upper-case name keeps its ending and just grows. An explicit target is used as given,
// and its extension selects the kind only together with --generate.
TEST_F(PressTest, TargetNamesFollowTheManifestAndTheOutputKind) {
  struct Case {
    std::string manifest;
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {"app.blobkit.xml", {}, "app.blobkit"},
      {"app.blobkit.xml", {"--generate-source"}, "app.c"},
      {"app.blobkit.xml", {"--generate-header"}, "app.h"},
      {"app.xml", {}, "app.blobkit"},
      {"app", {}, "app.blobkit"},
      {"APP.BLOBKIT.XML", {}, "APP.BLOBKIT.XML.blobkit"},
      {"sub/app.blobkit.xml", {"--generate-source"}, "sub/app.c"},
      {"app.blobkit.xml", {"--generate"}, "app.blobkit"}, // --generate needs --target
      {"x.xml", {"--generate", "--target", "out.CPP"}, "out.CPP"},
      {"x.xml", {"--generate", "--target", "out.c++"}, "out.c++"},
      {"x.xml", {"--generate", "--target", "out.hh"}, "out.hh"},
      {"x.xml", {"--generate", "--target", "out.bin"}, "out.bin"},
      {"x.xml", {"--target", "out.c"}, "out.c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.manifest + " " + ::testing::PrintToString(c.args));
    // A fresh directory per case lets the listing at the end be compared exactly. The manifest is
    // passed by its full path, and a derived target lands beside it.
    TempDir dir;
    if (c.manifest.rfind("sub/", 0) == 0)
      fs::create_directories(dir.file("sub"));
    write_file(dir.file(c.manifest), "<blobkits/>");
    std::vector<std::string> args = c.args;
    args.push_back(dir.file(c.manifest));
    // Relative "out." targets would not land in this case's directory, so they are turned into
    // full paths first.
    for (auto &a : args)
      if (a.rfind("out.", 0) == 0)
        a = dir.file(a);
    RunResult r = press(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir.file(c.target)));
    std::string text = read_file(dir.file(c.target));
    // The kind is read from the first bytes of the output and not from its name, because out.c
    // without --generate has to hold a bundle.
    std::string kind = text.rfind("GVariant", 0) == 0               ? "bundle"
                       : text.rfind("#ifndef __RESOURCE_", 0) == 0  ? "header"
                       : text.rfind("#include <gio/gio.h>", 0) == 0 ? "source"
                                                                    : "?";
    std::string want = "bundle";
    // The loop goes over the original c.args, since args already holds full paths that would not
    // equal "out.CPP" or "out.hh". An argument list matching none of the names leaves the
    // expectation at a bundle.
    for (const auto &a : c.args)
      if (a == "--generate-source" || a == "out.CPP" || a == "out.c++")
        want = "source";
      else if (a == "--generate-header" || a == "out.hh")
        want = "header";
    EXPECT_EQ(kind, want);
    // Nothing else is left beside the target (the source case's bundle is temporary).
    Names expected = {c.manifest, c.target};
    // The listing covers only the top level, where manifest and target are both hidden inside sub.
    if (c.manifest.rfind("sub/", 0) == 0)
      expected = {"sub"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(dir.path()), expected);
  }
}

// A manifest named like a bundle would be its own derived target.
TEST_F(PressTest, DerivedTargetNeverOverwritesTheManifest) {
  put("a.txt", "A");
  std::string text = manifest("", {"<file>a.txt</file>"});
  put("app.blobkit", text);
  // The name has no ".xml" to cut and already ends in ".blobkit", so the derived target is the
  // manifest itself. The message spells it with "./" while the argument has none: the two differ
  // as text but name one file.
  RunResult r = press({"app.blobkit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The output file ./app.blobkit would replace the manifest; name another with "
                   "--target\n");
  EXPECT_EQ(read_file(work.file("app.blobkit")), text);
  // An explicit target elsewhere removes the conflict, so the unusual manifest name is no error by
  // itself.
  r = press({"--target", "out.blobkit", "app.blobkit"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Listing writes no target, so the derived name only appears in the rule.
  r = press({"--generate-dependencies", "--dependency-file", "-", "app.blobkit"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The rule comes first, then a blank line, then the file list, all on standard output because
  // the dependency file is "-".
  EXPECT_EQ(r.out, "./app.blobkit: app.blobkit a.txt\n\na.txt\n");
  EXPECT_EQ(read_file(work.file("app.blobkit")), text);
}

// Both at once: only the header is written, and the temporary bundle does not stay behind.
TEST_F(PressTest, HeaderAndSourceTogetherWriteTheHeaderOnly) {
  put("a.txt", "A");
  put("app.blobkit.xml", manifest("/a", {"<file>a.txt</file>"}));
  RunResult r = press({"--generate-header", "--generate-source", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The source flag decides the name app.c, while the header flag decides the content, as the
  // include guard below shows. No app.h appears.
  EXPECT_EQ(list_dir(work.path()), (Names{"a.txt", "app.blobkit.xml", "app.c"}));
  EXPECT_EQ(read_file(work.file("app.c")).rfind("#ifndef __RESOURCE_app_H__\n", 0), 0u);
}

TEST_F(PressTest, VersionAndCommandLineErrors) {
  // --version is answered before the file names are counted, so two of them are no error here.
  RunResult r = press({"--version", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2.82.4\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "You should give exactly one file name\n"},
      {{"a.xml", "b.xml"}, "You should give exactly one file name\n"},
      {{"--bogus", "a.xml"}, "Unknown option --bogus\n"},
      {{"a.xml", "--target"}, "Missing argument for --target\n"},
  };
  // The messages are compared whole, including the newline, and nothing may reach standard output.
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = press(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // After "--" a manifest name may start with "-"; the option parser leaves the "--" in place
  // then, but it ends the options and names no file.
  put("a.txt", "A");
  put("-m.blobkit.xml", manifest("", {"<file>a.txt</file>"}));
  // The options have to come before "--", as all that follows is taken as a file name.
  r = press({"--target", "m.blobkit", "--", "-m.blobkit.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bundle(work.file("m.blobkit")).data("/a.txt"), "A");
  // Two names after "--" are still one too many. In the run before, "--" and one name passed, so
  // the "--" itself is not counted.
  r = press({"--", "-m.blobkit.xml", "b.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "You should give exactly one file name\n");

  r = press({"--help"});
  EXPECT_EQ(r.status, 0);
  // Only parts of the help are searched for, so the other options and their layout may change
  // without breaking this test.
  EXPECT_NE(r.out.find("Usage:\n  kitpress [OPTION…] FILE\n\nCompile a resource specification "
                       "into a resource file.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  -C, --compiler=COMMAND       The target C compiler (default: the CC "
                       "environment variable)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(PressTest, UnwritableOutputsFailAndKeepNothingBehind) {
  put("a.txt", "A");
  put("app.blobkit.xml", manifest("", {"<file>a.txt</file>"}));
  // None of the parent directories exist, and the program is expected to fail instead of creating
  // them.
  std::string missing = work.file("no/such/dir/out");
  RunResult r = press({"--target", missing, "app.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  // For a bundle just the path and the final newline are checked, not the wording of the message.
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');

  r = press({"--generate-header", "--target", missing, "app.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  // Unlike the bundle's message, the one for C outputs ends without a newline, and the exact
  // comparison holds it to that.
  EXPECT_EQ(r.err, "can't write to file " + missing);

  r = press({"--generate-source", "--target", missing, "app.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't write to file " + missing);

  // There is no --target here, so the derived app.blobkit could be written. The listing below
  // shows that the failed dependency file stops the run before that happens.
  r = press({"--dependency-file", missing, "app.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error writing dependency file: ", 0), 0u) << r.err;
  EXPECT_EQ(list_dir(work.path()), (Names{"a.txt", "app.blobkit.xml"}));

  // The source case cannot even make its temporary bundle.
  r = press({"--generate-source", "app.blobkit.xml"}, {{"TMPDIR", work.file("no-tmp")}});
  EXPECT_EQ(r.status, 1);
  // Source output first builds a bundle in a temporary file, so pointing TMPDIR at a directory
  // that does not exist stops it before any C text is written.
  EXPECT_EQ(r.err, "Can't open temp file\n");
}

TEST_F(PressTest, GeneratedFilesReplaceTheOldOnesWhole) {
  put("a.txt", "A");
  put("app.blobkit.xml", manifest("", {"<file>a.txt</file>"}));
  // The old file is far longer than the new header, so text written over its start without cutting
  // the rest would leave some of the filler letters behind.
  put("app.h", std::string(100000, 'Q'));
  RunResult r = press({"--generate-header", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work.file("app.h")).find('Q'), std::string::npos);
  // The exact listing also shows that no temporary file remains next to the new header.
  EXPECT_EQ(list_dir(work.path()), (Names{"a.txt", "app.blobkit.xml", "app.h"}));
  // A target that is no regular file is written in place, and a failed write is reported.
  r = press({"--generate-header", "--target", "/dev/null", "app.blobkit.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  // /dev/full can be opened but refuses the data with "no space left", so success here would mean
  // that a write or flush error was ignored.
  r = press({"--generate-source", "--target", "/dev/full", "app.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't write to file /dev/full");
}

TEST_F(PressTest, DependencyRuleEscapesForMake) {
  // This name holds a blank and both characters special to make: "$" is doubled, while "#" and the
  // blank get a backslash.
  put("my file$#.txt", "A");
  put("back\\ slash", "B");
  put("app.blobkit.xml", manifest("", {"<file>my file$#.txt</file>"}));
  // "-" sends the rule to standard output. The phony option adds an empty rule for the resource
  // file, so make does not stop when that file is later deleted; the manifest gets none.
  RunResult r = press({"--dependency-file", "-", "--generate-phony-targets", "--target",
                       "out dir/app.blobkit", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 1); // the target's directory does not exist; the rule came first
  EXPECT_EQ(r.out, "out\\ dir/app.blobkit: app.blobkit.xml my\\ file$$\\#.txt\n"
                   "\n"
                   "my\\ file$$\\#.txt:\n\n"
                   "\n");

  put("app.blobkit.xml",
      manifest("", {"<file>back\\ slash</file>", "<file>app.blobkit.xml</file>"}));
  r = press({"--dependency-file", "app.d", "--target", "t\\\tab", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With a real file as dependency output, the rule does not show up on standard output.
  EXPECT_EQ(r.out, "");
  // The manifest itself, listed as a resource, is named once.
  EXPECT_EQ(read_file(work.file("app.d")), "t\\\\\\\tab: app.blobkit.xml back\\\\\\ slash\n");
}

TEST_F(PressTest, DependencyListingNamesFilesAsWritten) {
  put("data/here.txt", "A");
  put("app.blobkit.xml", manifest("/p", {"<file compressed=\"true\">here.txt</file>"}));
  RunResult r = press({"--generate-dependencies", "--sourcedir", "data", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A file found through a source directory is listed with that directory in front.
  EXPECT_EQ(r.out, "data/here.txt\n");

  // An unknown processing option and a file that does not exist would both fail a normal run.
  // Listing accepts them, and the name that could not be located appears as the manifest has it.
  put("app.blobkit.xml", manifest("/p", {"<file preprocess=\"bogus\">gone.txt</file>"}));
  r = press({"--generate-dependencies", "--sourcedir", "data", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "gone.txt\n");
  // Neither listing run has written a bundle.
  EXPECT_EQ(list_dir(work.path()), (Names{"app.blobkit.xml", "data"}));

  // When both are asked for, the rule precedes the list, separated by a blank line.
  r = press({"--generate-dependencies", "--dependency-file", "-", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "./app.blobkit: app.blobkit.xml gone.txt\n\ngone.txt\n");
}

// The exact C text for an empty manifest (a 32-byte bundle, a multiple of 16).
class SourceTextTest : public PressTest {
protected:
  // The real bundle bytes, from which the expected C text is computed instead of being spelled
  // out.
  std::string bundle;
  void SetUp() override {
    put("app.blobkit.xml", "<blobkits/>");
    ASSERT_EQ(press({"app.blobkit.xml"}).status, 0);
    bundle = read_file(work.file("app.blobkit"));
    // The expected texts below have their lengths, 32 and 33, written in, so a bundle of another
    // size must stop the test here.
    ASSERT_EQ(bundle.size(), 32u);
  }
  // Each call replaces out.c and returns its whole text. The C name comes from the manifest and
  // not from the target, which is why the expected names start with app and not out.
  std::string source(const std::vector<std::string> &extra,
                     std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> args = {"--generate-source", "--target", "out.c"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("app.blobkit.xml");
    RunResult r = press(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(work.file("out.c"));
  }
  // The array has 33 elements for 32 bytes, the last being the terminator of the string literal.
  // Three digits per byte, as in \107 for 'G', keep a following digit from being read into the
  // escape. A line ends after each 16 bytes, at index 15 and 31, so the last literal is empty.
  std::string octal_string_form(const std::string &c_name) {
    std::string text = "static const SECTION union { const guint8 data[33]; const double "
                       "alignment; void * const ptr;}  " +
                       c_name + "_resource_data = {\n  \"";
    char buf[8];
    for (size_t i = 0; i < bundle.size(); i++) {
      // Without the cast a byte above 127 could be negative, and its octal form would be far
      // longer than three digits.
      snprintf(buf, sizeof buf, "\\%3.3o", static_cast<unsigned char>(bundle[i]));
      text += buf;
      if (i % 16 == 15)
        text += "\"\n  \"";
    }
    return text + "\" };\n";
  }
  // Only 32 values are listed for the 33 elements, and C sets the last to zero, so the data ends
  // like that of the string form. Each value has a leading 0 to make it an octal constant, as in
  // 0107.
  std::string array_form(const std::string &c_name) {
    std::string text = "static const SECTION union { const guint8 data[33]; const double "
                       "alignment; void * const ptr;}  " +
                       c_name + "_resource_data = { {\n";
    char buf[8];
    for (size_t i = 0; i < bundle.size(); i++) {
      if (i % 16 == 0)
        text += "  ";
      snprintf(buf, sizeof buf, "0%3.3o", static_cast<unsigned char>(bundle[i]));
      text += buf;
      // The comma and blank follow each value but the last, so a full line ends in a blank before
      // its newline.
      if (i + 1 < bundle.size())
        text += ", ";
      if (i % 16 == 15)
        text += "\n";
    }
    return text + "} };\n";
  }
};

// The shared start of the generated source for a manifest named app, whose name is also part of
// the section name.
const char kPrologue[] =
    "#include <gio/gio.h>\n"
    "#ifndef BLOBKIT_TYPE_DEFINED\n#define BLOBKIT_TYPE_DEFINED\ntypedef GResource "
    "Blobkit;\n#endif\n"
    "\n#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 6))\n"
    "# define SECTION __attribute__ ((section (\".blobkit.app\"), aligned (sizeof(void *) > 8 ? "
    "sizeof(void *) : 8)))\n#else\n# define SECTION\n#endif\n\n";

TEST_F(SourceTextTest, StringFormForGccAndClang) {
  // Directory and everything from the first dot of the base name are ignored, so clang.exe counts
  // as clang and gcc.12 as gcc.
  for (const char *compiler : {"gcc", "/usr/bin/clang.exe", "x86_64/gcc.12"}) {
    SCOPED_TRACE(compiler);
    // Manual registration leaves out the constructor block, so the whole file is short enough to
    // be compared in full. The size given to GLib is one less than the array, to leave out the
    // terminator.
    std::string text = source({"-C", compiler, "--manual-register"});
    std::string expected =
        std::string(kPrologue) + octal_string_form("app") +
        "\nstatic GStaticResource static_resource = { app_resource_data.data, sizeof "
        "(app_resource_data.data) - 1 /* nul terminator */, NULL, NULL, NULL };\n\n"
        "G_MODULE_EXPORT\nBlobkit *app_get_resource (void);\nBlobkit *app_get_resource (void)\n"
        "{\n  return g_static_resource_get_resource (&static_resource);\n}\n"
        "\nG_MODULE_EXPORT\nvoid app_unregister_resource (void);\nvoid app_unregister_resource "
        "(void)\n{\n  g_static_resource_fini (&static_resource);\n}\n\n"
        "G_MODULE_EXPORT\nvoid app_register_resource (void);\nvoid app_register_resource (void)\n"
        "{\n  g_static_resource_init (&static_resource);\n}\n";
    EXPECT_EQ(text, expected);
    // A multiple of 16 bytes ends with a line holding only an empty literal.
    EXPECT_NE(text.find("\"\n  \"\" };\n"), std::string::npos);
  }
}

TEST_F(SourceTextTest, ArrayFormForOtherCompilers) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {{}, {}},                         // default: msvc
      {{"-C", "cc"}, {}},               // unknown
      {{"--compiler", "clang-18"}, {}}, // only the exact base name counts
      {{}, {{"CC", "gcc"}}},            // CC counts only under MSYSTEM
      {{}, {{"CC", ""}, {"MSYSTEM", "MINGW64"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // Marks the functions as internal instead of exported, which the last check of the loop looks
    // for.
    args.push_back("--internal");
    std::string text = source(args, c.env);
    // sizeof counts the terminating zero of the literal, so one is taken off to compare just the
    // text.
    EXPECT_EQ(text.substr(0, sizeof kPrologue - 1), kPrologue);
    // A search instead of a full comparison, because these runs also emit the constructor block
    // after the array.
    EXPECT_NE(text.find(array_form("app")), std::string::npos) << text;
    EXPECT_NE(text.find("G_GNUC_INTERNAL\nBlobkit *app_get_resource (void);"), std::string::npos);
  }
  // The same variable that was ignored in the loop takes effect once MSYSTEM is set, and its path
  // is reduced to gcc.
  std::string text = source({}, {{"CC", "/opt/bin/gcc"}, {"MSYSTEM", "MINGW64"}});
  EXPECT_NE(text.find(octal_string_form("app")), std::string::npos);
}

// With external data the file only declares the array: 32 elements and the plain sizeof, as there
// is no terminator to subtract. The section name has no underscore although the C name starts with
// one, and the constructor names are the C name and "resource_constructor" with nothing between
// them.
TEST_F(SourceTextTest, ConstructorBlockAndExternalData) {
  std::string text = source({"--c-name", "_app", "--external-data"});
  EXPECT_NE(text.find("(\".blobkit.app\")"), std::string::npos);
  EXPECT_NE(text.find("extern const G_MODULE_EXPORT SECTION union { const guint8 data[32]; const "
                      "double alignment; void * const ptr;}  _app_resource_data;\n"),
            std::string::npos);
  EXPECT_NE(text.find("sizeof (_app_resource_data.data), NULL, NULL, NULL };"), std::string::npos);
  EXPECT_NE(text.find("#define G_HAS_CONSTRUCTORS"), std::string::npos);
  EXPECT_NE(text.find("#ifndef __G_CONSTRUCTOR_H__"), std::string::npos);
  std::string tail =
      "\n#ifdef G_HAS_CONSTRUCTORS\n\n#ifdef G_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n#pragma "
      "G_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_appresource_constructor)\n#endif\n"
      "G_DEFINE_CONSTRUCTOR(_appresource_constructor)\n#ifdef G_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n"
      "#pragma G_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_appresource_destructor)\n#endif\n"
      "G_DEFINE_DESTRUCTOR(_appresource_destructor)\n\n#else\n#warning \"Constructor not "
      "supported on this compiler, linking in resources will not work\"\n#endif\n\n"
      "static void _appresource_constructor (void)\n{\n  g_static_resource_init "
      "(&static_resource);\n}\n\nstatic void _appresource_destructor (void)\n{\n  "
      "g_static_resource_fini (&static_resource);\n}\n";
  // Were the text shorter than the tail, the unsigned subtraction below would wrap round and
  // substr would throw, so this check has to come first.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The output file keeps the manifest's name, 9lives-data, while guard and function use the C name
// lives_data. By default the accessor is the only function declared.
TEST_F(PressTest, HeaderText) {
  put("9lives-data.blobkit.xml", "<blobkits/>");
  RunResult r = press({"--generate-header", "9lives-data.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work.file("9lives-data.h")),
            "#ifndef __RESOURCE_lives_data_H__\n#define __RESOURCE_lives_data_H__\n\n"
            "#include <gio/gio.h>\n"
            "#ifndef BLOBKIT_TYPE_DEFINED\n#define BLOBKIT_TYPE_DEFINED\ntypedef GResource "
            "Blobkit;\n#endif\n"
            "\nextern Blobkit *lives_data_get_resource (void);\n#endif\n");
  // Manual registration adds the register and unregister functions, and --internal puts its marker
  // where "extern" stood before. The given C name replaces the derived one.
  r = press({"--generate-header", "--manual-register", "--internal", "--c-name", "x",
             "9lives-data.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = read_file(work.file("9lives-data.h"));
  EXPECT_NE(text.find("\nG_GNUC_INTERNAL Blobkit *x_get_resource (void);\n\n"
                      "G_GNUC_INTERNAL void x_register_resource (void);\n"
                      "G_GNUC_INTERNAL void x_unregister_resource (void);\n\n#endif\n"),
            std::string::npos)
      << text;
}

} // namespace

// blobkit as users run it: help texts, the listing and extraction commands over bundles that
// kitpress writes, and files that are no bundle at all.
#include "common/testing/run.h"
#include "gvdb/gvdb-builder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

RunResult blobkit(const std::vector<std::string> &args) {
  RunOptions opts;
  opts.args = args;
  opts.env = {{"LC_ALL", "C.UTF-8"}};
  return run_program(kit_bin("blobkit"), opts);
}

const std::string kUsage = "Usage:\n"
                           "  blobkit [--section SECTION] COMMAND [ARGS…]\n"
                           "\n"
                           "Commands:\n"
                           "  help                      Show this information\n"
                           "  sections                  List resource sections\n"
                           "  list                      List resources\n"
                           "  details                   List resources with details\n"
                           "  extract                   Extract a resource\n"
                           "\n"
                           "Use “blobkit help COMMAND” to get detailed help.\n"
                           "\n";

const std::string kFileArg = "  FILE      An elf file (a binary or a shared library)\n"
                             "            or a compiled resource file\n";

struct CommandHelp {
  std::string command, text;
};
const CommandHelp kHelp[] = {
    {"help", "Usage:\n  blobkit help [COMMAND]\n\nPrint help\n\nArguments:\n"
             "  COMMAND   The (optional) command to explain\n\n"},
    {"sections", "Usage:\n  blobkit sections FILE\n\nList sections containing resources in an elf "
                 "FILE\n\nArguments:\n  FILE      An elf file (a binary or a shared library)\n\n"},
    {"list", "Usage:\n  blobkit [--section SECTION] list FILE [PATH]\n\nList resources\nIf "
             "SECTION is given, only list resources in this section\nIf PATH is given, only list "
             "matching resources\n\nArguments:\n  SECTION   An (optional) elf section name\n" +
                 kFileArg + "  PATH      An (optional) resource path (may be partial)\n\n"},
    {"details", "Usage:\n  blobkit [--section SECTION] details FILE [PATH]\n\nList resources "
                "with details\nIf SECTION is given, only list resources in this section\nIf PATH "
                "is given, only list matching resources\nDetails include the section, size and "
                "compression\n\nArguments:\n  SECTION   An (optional) elf section name\n" +
                    kFileArg + "  PATH      An (optional) resource path (may be partial)\n\n"},
    {"extract", "Usage:\n  blobkit [--section SECTION] extract FILE PATH\n\nExtract a resource "
                "file to stdout\n\nArguments:\n  SECTION   An (optional) elf section name\n" +
                    kFileArg + "  PATH      A resource path\n\n"},
};

TEST(BlobkitHelp, GeneralUsage) {
  RunResult r = blobkit({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");

  r = blobkit({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage + "\n");
}

TEST(BlobkitHelp, EachCommandRequestedOrMisused) {
  struct Misuse {
    std::string command;
    std::vector<std::string> args;
  } misuses[] = {
      {"sections", {"sections"}},
      {"sections", {"sections", "a", "b"}},
      {"list", {"list"}},
      {"list", {"list", "a", "b", "c"}},
      {"details", {"details", "a", "b", "c"}},
      {"extract", {"extract", "a"}},
      {"extract", {"--section", "s", "extract", "a"}},
  };
  for (const auto &help : kHelp) {
    SCOPED_TRACE(help.command);
    RunResult r = blobkit({"help", help.command, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help.text);
    for (const auto &m : misuses) {
      if (m.command != help.command)
        continue;
      SCOPED_TRACE(::testing::PrintToString(m.args));
      r = blobkit(m.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, help.text + "\n");
    }
  }
}

TEST(BlobkitHelp, UnknownCommands) {
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"frobnicate"}, {"help", "frobnicate"}, {"frobnicate", "x", "y"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = blobkit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown command frobnicate\n\n" + kUsage + "\n");
  }
  // Too few arguments for a section: "--section" is then the command word.
  RunResult r = blobkit({"--section", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown command --section\n\n" + kUsage + "\n");
}

// Bundles made by kitpress from a small tree of files.
class BlobkitBundleTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string bundle;
  void SetUp() override {
    if (!std::filesystem::exists(kit_bin("kitpress")))
      GTEST_SKIP() << "kitpress is not part of this build";
    write_file(dir.file("a.txt"), "hello");
    write_file(dir.file("a.css"), "body {}\n");
    write_file(dir.file("big"), std::string(1234567, 'q'));
    write_file(dir.file("m.blobkit.xml"),
               "<blobkits>\n"
               "  <blobkit prefix=\"/org/app\">\n"
               "    <file>a.css</file>\n"
               "    <file alias=\"icons/one.png\">a.txt</file>\n"
               "    <file alias=\"icons/two.png\" compressed=\"true\">big</file>\n"
               "  </blobkit>\n"
               "  <blobkit><file>a.txt</file></blobkit>\n"
               "</blobkits>\n");
    bundle = make(dir.file("m.blobkit.xml"));
  }
  std::string make(const std::string &manifest) {
    RunOptions opts;
    opts.args = {manifest};
    opts.cwd = dir.path();
    RunResult r = run_program(kit_bin("kitpress"), opts);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = manifest;
    return out.substr(0, out.size() - 4); // "x.blobkit.xml" -> "x.blobkit"
  }
  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "unterminated last line";
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(BlobkitBundleTest, ListAndDetails) {
  RunResult r = blobkit({"list", bundle});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (Lines{"/a.txt", "/org/app/a.css", "/org/app/icons/one.png",
                                 "/org/app/icons/two.png"}));

  r = blobkit({"details", bundle});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), (Lines{"     5 u /a.txt", "     5 u /org/app/icons/one.png",
                                 "     8 u /org/app/a.css", "1234567 c /org/app/icons/two.png"}));

  // A partial path: directories on the way are entered, everything under the match listed.
  r = blobkit({"list", bundle, "/org/app/ic"});
  EXPECT_EQ(lines(r.out), (Lines{"/org/app/icons/one.png", "/org/app/icons/two.png"}));
  r = blobkit({"--section", "anything", "details", bundle, "/a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "     5 u /a.txt\n");
  r = blobkit({"list", bundle, "/nothing/here"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(BlobkitBundleTest, Extract) {
  RunResult r = blobkit({"extract", bundle, "/org/app/icons/two.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(1234567, 'q')); // decompressed

  r = blobkit({"--section", "s", "extract", bundle, "/a.txt"});
  EXPECT_EQ(r.out, "hello");

  for (const char *path : {"/missing", "/org/app/", "/org/app/icons", "a.txt"}) {
    SCOPED_TRACE(path);
    r = blobkit({"extract", bundle, path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  r = blobkit({"sections", bundle});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(BlobkitBundleTest, EmptyBundleHasNoRootDirectory) {
  write_file(dir.file("e.blobkit.xml"), "<blobkits/>");
  std::string empty = make(dir.file("e.blobkit.xml"));
  RunResult r = blobkit({"list", empty});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "The resource at “/” does not exist\n");
}

TEST_F(BlobkitBundleTest, FilesThatAreNoBundle) {
  write_file(dir.file("text"), "just some text, long enough to hold a header");
  write_file(dir.file("short"), "GVariant");
  for (const std::string &file :
       {dir.file("text"), dir.file("short"), dir.file("missing"), dir.path()}) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"list", file},
                                               {"details", file, "/"},
                                               {"extract", file, "/a.txt"},
                                               {"sections", file}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult r = blobkit(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Don't know how to handle " + file + "\nblobkit is built without elf support\n");
    }
  }
}

// Truncated and corrupted bundles: whatever the reader makes of them, nothing crashes.
TEST_F(BlobkitBundleTest, DamagedBundlesNeverCrash) {
  write_file(dir.file("s.blobkit.xml"),
             "<blobkits><blobkit prefix=\"/p\"><file>a.txt</file>"
             "<file compressed=\"true\">a.css</file></blobkit></blobkits>");
  std::string good = read_file(make(dir.file("s.blobkit.xml")));
  ASSERT_GT(good.size(), 100u);
  std::vector<std::string> damaged;
  for (size_t len = 0; len < good.size(); len += 5)
    damaged.push_back(good.substr(0, len));
  for (size_t i = 24; i < good.size(); i += 3) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
    damaged.push_back(flipped);
  }
  std::string file = dir.file("damaged");
  int unreadable = 0;
  for (const auto &bytes : damaged) {
    write_file(file, bytes);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"details", file}, {"extract", file, "/p/a.css"}}) {
      RunResult r = blobkit(args);
      ASSERT_EQ(r.status, 0) << "size " << bytes.size() << ": " << r.err;
      if (r.err.rfind("Don't know how to handle", 0) == 0)
        unreadable++;
    }
  }
  EXPECT_GT(unreadable, 0); // at least the files without a whole header
}

// Bundles whose single entry /a GIO would mishandle: a value of another type (GIO unpacks it
// blindly), a compressed entry claiming an impossible size (GIO allocates it up front), and
// uncompressed data without its terminator (GIO computes its length as -1).
// An empty uncompressed entry stored without its terminator is still one GIO reads safely
// (it never looks at the data of an empty entry), so the bundle is shown.
TEST(BlobkitCraftedBundles, EmptyEntryWithoutTerminatorIsShown) {
  TempDir dir;
  std::string file = dir.file("empty-entry");
  GHashTable *table = gvdb_hash_table_new(nullptr, nullptr);
  GvdbItem *root = gvdb_hash_table_insert(table, "/");
  GvdbItem *item = gvdb_hash_table_insert(table, "/a");
  gvdb_item_set_parent(item, root);
  gvdb_item_set_value(item, g_variant_new("(uu@ay)", 0u, 0u,
                                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1)));
  ASSERT_TRUE(gvdb_table_write_contents(table, file.c_str(), FALSE, nullptr));
  g_hash_table_unref(table);

  RunResult r = blobkit({"details", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "     0 u /a\n");
  r = blobkit({"extract", file, "/a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(BlobkitCraftedBundles, EntriesGioCannotUnpackAreRefused) {
  TempDir dir;
  GVariant *values[] = {
      g_variant_new_string("not an entry"),
      g_variant_new("(uu@ay)", 0xFFFFFFF0u, 1u,
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "x\x9c\x03\0\0\0\0\x01", 8, 1)),
      g_variant_new("(uu@ay)", 5u, 0u, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1)),
  };
  int n = 0;
  for (GVariant *value : values) {
    std::string file = dir.file("crafted" + std::to_string(n++));
    GHashTable *table = gvdb_hash_table_new(nullptr, nullptr);
    GvdbItem *root = gvdb_hash_table_insert(table, "/");
    GvdbItem *item = gvdb_hash_table_insert(table, "/a");
    gvdb_item_set_parent(item, root);
    gvdb_item_set_value(item, value);
    ASSERT_TRUE(gvdb_table_write_contents(table, file.c_str(), FALSE, nullptr));
    g_hash_table_unref(table);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"details", file}, {"extract", file, "/a"}}) {
      SCOPED_TRACE(file + " " + args[0]);
      RunResult r = blobkit(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Don't know how to handle " + file + "\nblobkit is built without elf support\n");
    }
  }
}

} // namespace

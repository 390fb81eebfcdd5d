// SPDX-License-Identifier: LGPL-2.1-or-later
// blobkit as users run it: help texts, the listing and extraction commands over bundles that
// kitpress writes, and files that are no bundle at all.
#include "common/testing/run.h"
#include "common/testing/tools.h"
#include "gvdb/gvdb-builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <filesystem>

namespace {

// A GLib critical inside GIO's reader ends the run, so no test can pass over one.
RunResult blobkit(const std::vector<std::string> &args) {
  return run_tool("blobkit", args, {{"G_DEBUG", "fatal-criticals"}});
}

// Runs blobkit with standard output sent to `out` (a file or a device), through a shell that
// first runs `setup` (limits, signal dispositions).
RunResult blobkit_to(const std::string &out, const std::vector<std::string> &args,
                     const std::string &setup = "", const std::string &locale = "C.UTF-8") {
  RunOptions opts;
  opts.args = {"-c", setup + "exec \"$0\" \"$@\" >\"$OUT\"", kit_bin("blobkit")};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  opts.env = {{"LC_ALL", locale}, {"G_DEBUG", "fatal-criticals"}, {"OUT", out}};
  return run_program("/bin/sh", opts);
}

// A device node like the system's full device, made in `dir`: every write to it fails with
// "No space left on device". Empty when this process may not make device nodes.
std::string full_device(const TempDir &dir) {
  std::string path = dir.file("full");
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    return "";
  return path;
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
    ASSERT_TRUE(std::filesystem::exists(kit_bin("kitpress"))) << "kitpress is built with blobkit";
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
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello");

  r = blobkit({"sections", bundle});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// A path that is no entry (a directory, a partial or relative path) is a failure that says
// what is missing, in the reader's words.
TEST_F(BlobkitBundleTest, ExtractOfAPathNotInTheBundle) {
  struct Case {
    std::string path, missing;
  } cases[] = {{"/missing", "/missing"},
               {"/org/app/", "/org/app"},
               {"/org/app/icons", "/org/app/icons"},
               {"a.txt", "a.txt"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = blobkit({"extract", bundle, c.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The resource at “" + c.missing + "” does not exist\n");
  }
}

TEST_F(BlobkitBundleTest, EmptyBundleHasNoRootDirectory) {
  write_file(dir.file("e.blobkit.xml"), "<blobkits/>");
  std::string empty = make(dir.file("e.blobkit.xml"));
  for (const char *command : {"list", "details"}) {
    RunResult r = blobkit({command, empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The resource at “/” does not exist\n");
  }
}

TEST_F(BlobkitBundleTest, FilesThatAreNoBundle) {
  write_file(dir.file("text"), "just some text, long enough to hold a header");
  write_file(dir.file("short"), "GVariant");
  struct Case {
    std::string file, reason;
  } cases[] = {
      {dir.file("text"), dir.file("text") + " is neither a resource bundle nor an elf file\n"},
      {dir.file("short"), dir.file("short") + " is neither a resource bundle nor an elf file\n"},
      {dir.file("missing"),
       "Failed to open file “" + dir.file("missing") + "”: No such file or directory\n"},
      {dir.path(), "Error reading file “" + dir.path() + "”: Is a directory\n"},
  };
  for (const auto &c : cases) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"list", c.file},
                                               {"details", c.file, "/"},
                                               {"extract", c.file, "/a.txt"},
                                               {"sections", c.file}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult r = blobkit(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Don't know how to handle " + c.file + "\n" + c.reason);
    }
  }
}

// Output that cannot be written is a failure, never a silent success.
TEST_F(BlobkitBundleTest, WriteErrorsOnStandardOutput) {
  std::string full = full_device(dir);
  ASSERT_FALSE(full.empty()) << "making a device node failed";
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"list", bundle}, {"details", bundle}, {"details", bundle, "/a"}, {"help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = blobkit_to(full, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blobkit: error writing standard output: No space left on device\n");
  }
  // Where the console's charset is not UTF-8 the text is converted first, and still checked.
  RunResult r = blobkit_to(full, {"help"}, "", "C");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blobkit: error writing standard output: No space left on device\n");

  r = blobkit_to(full, {"extract", bundle, "/a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Data truncated\n");

  // A genuinely short write: the file size limit lets the first 512 bytes through.
  std::string out = dir.file("out");
  r = blobkit_to(out, {"extract", bundle, "/org/app/icons/two.png"}, "trap '' XFSZ; ulimit -f 1; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Data truncated\n");
  EXPECT_LT(read_file(out).size(), 1234567u);
}

// Truncated and corrupted bundles: whatever the reader makes of them, nothing crashes, no GLib
// critical is raised (they are fatal here), and a run is a success exactly when it is silent.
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
  int unreadable = 0, failed = 0;
  for (const auto &bytes : damaged) {
    write_file(file, bytes);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"details", file}, {"extract", file, "/p/a.css"}}) {
      RunResult r = blobkit(args);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << "size " << bytes.size() << ": " << r.err;
      EXPECT_EQ(r.status == 0, r.err.empty()) << r.err;
      if (r.err.rfind("Don't know how to handle", 0) == 0)
        unreadable++;
      failed += r.status;
    }
  }
  EXPECT_GT(unreadable, 0); // at least the files without a whole header
  EXPECT_GT(failed, unreadable);
}

// Bundles written entry by entry with the gvdb builder, so that an entry can state anything.
class BlobkitCraftedBundles : public ::testing::Test {
protected:
  TempDir dir;
  int count = 0;
  // A bundle whose root holds the given entries; takes the values.
  std::string bundle(const std::vector<std::pair<std::string, GVariant *>> &entries) {
    std::string file = dir.file("crafted" + std::to_string(count++));
    GHashTable *table = gvdb_hash_table_new(nullptr, nullptr);
    GvdbItem *root = gvdb_hash_table_insert(table, "/");
    for (const auto &[path, value] : entries) {
      GvdbItem *item = gvdb_hash_table_insert(table, path.c_str());
      gvdb_item_set_parent(item, root);
      gvdb_item_set_value(item, value);
    }
    EXPECT_TRUE(gvdb_table_write_contents(table, file.c_str(), FALSE, nullptr));
    g_hash_table_unref(table);
    return file;
  }
  static GVariant *entry(guint32 size, guint32 flags, const std::string &data) {
    return g_variant_new(
        "(uu@ay)", size, flags,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1));
  }
  static std::string deflated(const std::string &data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size,
                       reinterpret_cast<const Bytef *>(data.data()), data.size()),
              Z_OK);
    out.resize(size);
    return out;
  }
};

// An empty uncompressed entry stored without its terminator is one GIO reads safely (it never
// looks at the data of an empty entry), so the bundle is shown.
TEST_F(BlobkitCraftedBundles, EmptyEntryWithoutTerminatorIsShown) {
  std::string file = bundle({{"/a", entry(0, 0, "")}});
  RunResult r = blobkit({"details", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "     0 u /a\n");
  r = blobkit({"extract", file, "/a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// Entries whose data is not what they state. details and extract read the data and refuse it;
// list shows only names, so only an entry that is no entry at all stops it.
TEST_F(BlobkitCraftedBundles, DamagedEntriesAreRefusedWhenRead) {
  const std::string damaged = "The resource at “/a” is damaged: ";
  std::string hello = deflated("hello");
  struct Case {
    const char *what;
    GVariant *value;
    std::string error;
    bool listed;
  } cases[] = {
      {"a value of another type", g_variant_new_string("not an entry"),
       damaged + "it is not a resource entry\n", false},
      {"compressed, stated larger", entry(500, 1, hello),
       damaged + "it decompresses to 5 bytes, not the 500 it states\n", true},
      {"compressed, stated smaller", entry(3, 1, hello),
       damaged + "it decompresses to more than the 3 bytes it states\n", true},
      {"compressed, an impossible size", entry(0xFFFFFFF0u, 1, deflated("")),
       damaged + "it decompresses to 0 bytes, not the 4294967280 it states\n", true},
      {"compressed, the stream cut short", entry(5, 1, hello.substr(0, hello.size() - 5)),
       "The resource at “/a” failed to decompress\n", true},
      {"compressed, not a stream", entry(5, 1, "hello"),
       "The resource at “/a” failed to decompress\n", true},
      {"uncompressed, no data", entry(5, 0, ""),
       damaged + "it holds 0 bytes, not the 5 it states\n", true},
      {"uncompressed, stated smaller", entry(3, 0, std::string("hello", 6)),
       damaged + "it holds 5 bytes, not the 3 it states\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Beside a sound entry, which is still shown.
    std::string file = bundle({{"/a", c.value}, {"/b", entry(2, 0, std::string("ok", 3))}});
    RunResult r = blobkit({"details", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "     2 u /b\n");
    EXPECT_EQ(r.err, c.error);

    r = blobkit({"extract", file, "/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    r = blobkit({"extract", file, "/b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok");

    r = blobkit({"list", file});
    EXPECT_EQ(r.status, c.listed ? 0 : 1);
    EXPECT_EQ(r.out, c.listed ? "/a\n/b\n" : "/b\n");
    EXPECT_EQ(r.err, c.listed ? "" : c.error);
  }
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// The manifest grammar, key joining, file lookup and the bundle GIO reads back.
#include "press.h"

#include "gvdb/gvdb-reader.h"

#include <zlib.h>

#include <algorithm>

namespace {

using Keys = std::vector<std::string>;

// Keys come back in the order of the bundle's hash table, not of the manifest, so lists are sorted
// before comparing. The parameter is a copy and the caller's list keeps its order.
Keys sorted(Keys keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The raw "(uuay)" entry of a key, read with the gvdb reader.
struct RawEntry {
  // size is the length of the original data, not of the stored content; flags is 1 for a
  // compressed entry and 0 for a plain one.
  guint32 size, flags;
  std::string content;
};
// Gives nullopt when the table cannot be opened or has no value for the key, so tests assert the
// result before using it. The value is still read after the table is freed and is released here at
// the end.
std::optional<RawEntry> raw_entry(const std::string &bundle, const std::string &key) {
  GvdbTable *table = gvdb_table_new(bundle.c_str(), TRUE, nullptr);
  if (table == nullptr)
    return std::nullopt;
  GVariant *value = gvdb_table_get_raw_value(table, key.c_str());
  gvdb_table_free(table);
  if (value == nullptr)
    return std::nullopt;
  RawEntry entry;
  GVariant *bytes = nullptr;
  // The "@ay" in the format hands back the byte array as a new reference, which has to be dropped
  // separately from that of the value.
  g_variant_get(value, "(uu@ay)", &entry.size, &entry.flags, &bytes);
  gsize n = 0;
  auto *p = static_cast<const char *>(g_variant_get_fixed_array(bytes, &n, 1));
  // The pointer leads into the variant's own memory, so the bytes are copied before the two
  // unrefs. The explicit length keeps zero bytes inside the content and at its end.
  entry.content.assign(p, n);
  g_variant_unref(bytes);
  g_variant_unref(value);
  return entry;
}

// Covers compressed and plain entries, empty files of both kinds, a prefix with a trailing slash
// and a group without prefix. The bundle is checked twice: first through GIO as a program would
// see it, then through raw_entry for the stored bytes.
TEST_F(PressTest, GioReadsEveryEntryOfTheBundle) {
  std::string css = "body { color: red; }\n";
  std::string big(5000, 'x');
  // Every seventh byte gets a varying letter (0 gives 'a', 7 gives 'h', 14 gives 'o'), so the data
  // is not one single run but still compresses to less than its size.
  for (size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>('a' + i % 26);
  put("data/a.css", css);
  put("data/icons/b.png", big);
  put("data/empty1", "");
  put("data/empty2", "");
  put("app.blobkit.xml", "<blobkits>\n"
                         "  <blobkit prefix=\"/org/app/\">\n"
                         "    <file>a.css</file>\n"
                         "    <file compressed=\"true\">icons/b.png</file>\n"
                         "    <file alias=\"z/empty-c\" compressed=\"yes\">empty1</file>\n"
                         "    <file alias=\"z/empty-u\">empty2</file>\n"
                         "  </blobkit>\n"
                         "  <blobkit>\n"
                         "    <file alias=\"top.css\">a.css</file>\n"
                         "  </blobkit>\n"
                         "</blobkits>\n");
  RunResult r = press({"--sourcedir", "data", "app.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  Bundle b(work.file("app.blobkit"));
  ASSERT_TRUE(b.ok()) << b.load_error;
  // a.css is stored under two keys, and the aliases replace the file names empty1 and empty2
  // completely.
  EXPECT_EQ(sorted(b.keys()), (Keys{"/org/app/a.css", "/org/app/icons/b.png", "/org/app/z/empty-c",
                                    "/org/app/z/empty-u", "/top.css"}));
  // Children that are directories end in a slash, resources do not.
  EXPECT_EQ(sorted(b.children("/")), (Keys{"org/", "top.css"}));
  EXPECT_EQ(sorted(b.children("/org/app/")), (Keys{"a.css", "icons/", "z/"}));

  // Both pairs hold the uncompressed size; only the flag tells that icons/b.png is stored
  // compressed.
  EXPECT_EQ(b.info("/org/app/a.css"), std::make_pair(css.size(), guint32(0)));
  EXPECT_EQ(b.info("/org/app/icons/b.png"), std::make_pair(big.size(), guint32(1)));
  EXPECT_EQ(b.data("/org/app/a.css"), css);
  EXPECT_EQ(b.data("/top.css"), css);
  EXPECT_EQ(b.data("/org/app/icons/b.png"), big); // GIO decompresses
  EXPECT_EQ(b.data("/org/app/z/empty-c"), "");
  EXPECT_EQ(b.data("/org/app/z/empty-u"), "");
  // A directory can be listed but is no resource, so asking for its info gives nothing.
  EXPECT_FALSE(b.info("/org/app/"));

  // Stored form: uncompressed data carries one terminating zero; compressed is a zlib stream.
  std::string bundle = work.file("app.blobkit");
  auto plain = raw_entry(bundle, "/org/app/a.css");
  ASSERT_TRUE(plain);
  // The 21 bytes of css take 22 in the bundle. The reported size stays 21, so a reader does not
  // see the extra zero.
  EXPECT_EQ(plain->content, css + std::string(1, '\0'));
  auto packed = raw_entry(bundle, "/org/app/icons/b.png");
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->size, big.size());
  EXPECT_LT(packed->content.size(), big.size());
  EXPECT_EQ(gunzip(packed->content), big);
  // Level 9 at the default window, exactly as zlib itself produces it.
  std::string expected(compressBound(big.size()), '\0');
  // compress2 takes the buffer's capacity in len and returns the length used. The string is cut to
  // that length before comparing, or its unused zeros would make it differ.
  uLongf len = expected.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(expected.data()), &len,
                      reinterpret_cast<const Bytef *>(big.data()), big.size(), 9),
            Z_OK);
  expected.resize(len);
  EXPECT_EQ(packed->content, expected);

  auto empty_c = raw_entry(bundle, "/org/app/z/empty-c");
  ASSERT_TRUE(empty_c);
  EXPECT_EQ(empty_c->size, 0u);
  EXPECT_EQ(empty_c->flags, 1u);
  EXPECT_EQ(gunzip(empty_c->content), "");
  // A zlib stream of no data still has its header and checksum, so the stored content is not empty
  // although the size is 0.
  EXPECT_FALSE(empty_c->content.empty());
  auto empty_u = raw_entry(bundle, "/org/app/z/empty-u");
  ASSERT_TRUE(empty_u);
  EXPECT_EQ(empty_u->size, 0u);
  EXPECT_EQ(empty_u->flags, 0u);
  // An empty plain file consists of the terminating zero alone.
  EXPECT_EQ(empty_u->content, std::string(1, '\0'));
}

// The 32 bytes are a 24-byte header and an 8-byte hash region, which the root pointer gives as
// 0x18 to 0x20. The expected string needs its explicit length, since a C string would end at the
// first zero after "GVariant".
TEST_F(PressTest, EmptyManifestGivesAnEmptyRootTable) {
  put("e.blobkit.xml", "<blobkits/>");
  RunResult r = press({"e.blobkit.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = read_file(work.file("e.blobkit"));
  // Header (signature, version 0, options 0, root 24..32) and a hash region with no buckets.
  std::string expected("GVariant\0\0\0\0\0\0\0\0\x18\0\0\0\x20\0\0\0\0\0\0\x28\0\0\0\0", 32);
  EXPECT_EQ(bytes, expected);
}

// A missing leading slash is added and trailing slashes of the prefix shrink to one: "org/x//"
// with d/b.txt gives /org/x/d/b.txt. A leading slash of an alias merges with the joining one, but
// a double slash inside the alias stays. Blank text ahead of a CDATA section does not become part
// of the name.
TEST_F(PressTest, KeysJoinPrefixAndNameWithOneSlash) {
  put("a.txt", "A");
  put("d/b.txt", "B");
  struct Case {
    std::string prefix, file, key;
  } cases[] = {
      {"", "<file>a.txt</file>", "/a.txt"},
      {"/org/x", "<file>a.txt</file>", "/org/x/a.txt"},
      {"/org/x/", "<file>a.txt</file>", "/org/x/a.txt"},
      {"org/x//", "<file>d/b.txt</file>", "/org/x/d/b.txt"},
      {"/p", "<file alias=\"/q//r.txt\">a.txt</file>", "/p/q//r.txt"},
      {"/p", "<file>\n  <![CDATA[a.txt]]></file>", "/p/a.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.file);
    // Manifest and bundle have the same names in each round, so the bundle read below replaces
    // that of the round before.
    put("m.blobkit.xml", manifest(c.prefix, {c.file}));
    RunResult r = press({"m.blobkit.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bundle b(work.file("m.blobkit"));
    // Comparing with a list of one key also shows that no second entry was stored.
    EXPECT_EQ(b.keys(), Keys{c.key});
  }
}

// Duplicates are judged by the full key, not by the file, so one file may be listed under several
// prefixes.
TEST_F(PressTest, SameNameUnderTwoPrefixesIsTwoResources) {
  put("a.txt", "A");
  put("m.xml", "<blobkits><blobkit prefix=\"/one\"><file>a.txt</file></blobkit>"
               "<blobkit prefix=\"/two\"><file>a.txt</file></blobkit>"
               "<blobkit><file>a.txt</file></blobkit></blobkits>");
  RunResult r = press({"m.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bundle b(work.file("m.blobkit"));
  EXPECT_EQ(sorted(b.keys()), (Keys{"/a.txt", "/one/a.txt", "/two/a.txt"}));
}

TEST_F(PressTest, FileNameIsTheTextAsWritten) {
  put("a.png", "png");
  // The blank inside the element belongs to the name and is looked up with it, so a.png is not
  // found.
  put("m.xml", manifest("", {"<file> a.png</file>"}));
  RunResult r = press({"m.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "m.xml: Failed to locate “ a.png” in current directory.\n");

  // The same file without the blank is found, which pins the failure above on the blank alone.
  put("m.xml", manifest("", {"<file>a.png</file>"}));
  r = press({"m.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// x.txt exists in both directories, so the first one named decides; y.txt is only in the second
// and shows that the search goes on. The absolute path is found without help from a source
// directory.
TEST_F(PressTest, SourceDirectoriesAreSearchedInOrder) {
  put("a/x.txt", "from a");
  put("b/x.txt", "from b");
  put("b/y.txt", "only b");
  std::string absolute = put("abs/z.txt", "absolute");
  put("m.xml", manifest("", {"<file>x.txt</file>", "<file>y.txt</file>",
                             "<file alias=\"z\">" + absolute + "</file>"}));
  RunResult r = press({"--sourcedir", "a", "--sourcedir", "b", "m.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bundle b(work.file("m.blobkit"));
  EXPECT_EQ(b.data("/x.txt"), "from a");
  EXPECT_EQ(b.data("/y.txt"), "only b");
  EXPECT_EQ(b.data("/z"), "absolute");

  // Swapping the two options changes which x.txt is stored.
  r = press({"--sourcedir", "b", "--sourcedir", "a", "m.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bundle b2(work.file("m.blobkit"));
  EXPECT_EQ(b2.data("/x.txt"), "from b");

  // Without --sourcedir, names are relative to the current directory.
  put("m.xml", manifest("", {"<file>x.txt</file>"}));
  r = press({"m.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "m.xml: Failed to locate “x.txt” in current directory.\n");
  // Once a source directory is given, the message speaks of source directories instead of the
  // current one.
  r = press({"--sourcedir", "nowhere", "m.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "m.xml: Failed to locate “x.txt” in any source directory.\n");
}

// Each bad manifest gets its message and status 1, and an existing target is left alone.
TEST_F(PressTest, BadManifestsFailAndKeepTheOldTarget) {
  put("a.txt", "A");
  // The directory serves two cases. Listed alone it fails on reading, but under an alias that is
  // already taken the duplicate is reported, so that check comes before the read.
  std::filesystem::create_directory(work.file("dir"));
  struct Case {
    std::string text, err;
  } cases[] = {
      {"<blobkit/>",
       "m.xml: Error on line 1 char 10: Element <blobkit> not allowed at toplevel.\n"},
      {"<blobkits><file/></blobkits>",
       "m.xml: Error on line 1 char 17: Element <file> not allowed inside <blobkits>.\n"},
      {"<blobkits><blobkit><blobkit/></blobkit></blobkits>",
       "m.xml: Error on line 1 char 29: Element <blobkit> not allowed inside <blobkit>.\n"},
      {"<blobkits><blobkit><file>a.txt<x/></file></blobkit></blobkits>",
       "m.xml: Error on line 1 char 34: Element <x> not allowed inside <file>.\n"},
      {"<blobkits><blobkit>words</blobkit></blobkits>",
       "m.xml: Error on line 1 char 25: text may not appear inside <blobkit>.\n"},
      {"<blobkits>words<blobkit/></blobkits>",
       "m.xml: Error on line 1 char 16: text may not appear inside <blobkits>.\n"},
      {"<blobkits><blobkit><file bogus=\"1\">a.txt</file></blobkit></blobkits>",
       "m.xml: Error on line 1 char 36: attribute 'bogus' invalid for element 'file'.\n"},
      {"<blobkits><blobkit><file compressed=\"maybe\">a.txt</file></blobkit></blobkits>",
       "m.xml: Error on line 1 char 45: element 'file', attribute 'compressed', value 'maybe' "
       "cannot be parsed as a boolean value.\n"},
      {"<blobkits><blobkit prefix=\"/a\" prefix=\"/b\"/></blobkits>",
       "m.xml: Error on line 1 char 44: attribute 'prefix' given multiple times for element "
       "'blobkit'.\n"},
      {"<blobkits><blobkit prefix=\"/p\"><file>a.txt</file><file>a.txt</file></blobkit></blobkits>",
       "m.xml: File /p/a.txt appears multiple times in the resource.\n"},
      {"<blobkits><blobkit><file>a.txt</file><file alias=\"a.txt\">dir</file></blobkit></blobkits>",
       "m.xml: File /a.txt appears multiple times in the resource.\n"},
      {"<blobkits><blobkit><file preprocess=\"bogus\">a.txt</file></blobkit></blobkits>",
       "m.xml: Unknown processing option “bogus”.\n"},
      {"<blobkits><blobkit><file preprocess=\"xml-stripblanks, to-pixdata\">a.txt</file>"
       "</blobkit></blobkits>",
       "m.xml: Unknown processing option “ to-pixdata”.\n"},
      {"<blobkits><blobkit><file preprocess=\"to-pixdata,,xml-stripblanks\">a.txt</file>"
       "</blobkit></blobkits>",
       "m.xml: Unknown processing option “”.\n"},
      {"<blobkits><blobkit><file preprocess=\"to-pixdata\">a.txt</file></blobkit></blobkits>",
       "m.xml: to-pixdata preprocessing requested, but GDK_PIXBUF_PIXDATA is not set, and "
       "gdk-pixbuf-pixdata is not in PATH.\n"},
      {"<blobkits><blobkit><file>dir</file></blobkit></blobkits>",
       "m.xml: Error reading file dir: Error reading file “dir”: Is a directory.\n"},
      {"<blobkits><blobkit>", "m.xml: Error on line 1 char 20: Document ended unexpectedly with "
                              "elements still open — “blobkit” was the last element opened.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The old target is written afresh for each case, so a bundle left by one round cannot hide a
    // failure in the next.
    put("m.blobkit", "OLD");
    put("m.xml", c.text);
    RunResult r = press({"m.xml", "--target", "m.blobkit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(work.file("m.blobkit")), "OLD");
  }
}

// GLib's parser reports invalid UTF-8 in CDATA and goes on to the next element, whose error
// must not be set over the first one ("GError set over the top", a GLib-WARNING).
TEST_F(PressTest, InvalidUtf8InCdataGivesOnlyOurMessage) {
  // The 16 bytes are 9 for the CDATA opening, 1 invalid byte, 3 for the closing and 3 for the
  // malformed element that raises the second error.
  put("m.xml", std::string("<![CDATA[\xff]]><:>", 16));
  // With the empty setting a GLib warning would show up as extra text in err; with fatal warnings
  // it would abort the program, and the status would not be 1.
  for (const char *debug : {"", "fatal-criticals,fatal-warnings"}) {
    SCOPED_TRACE(debug);
    RunResult r = press({"m.xml"}, {{"G_DEBUG", debug}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "m.xml: Error on line 1 char 14: Invalid UTF-8 encoded text in name — not "
                     "valid “\xff]]>”.\n");
    EXPECT_FALSE(std::filesystem::exists(work.file("m.blobkit")));
  }
}

TEST_F(PressTest, AttributesOfTheDocumentElementAreIgnored) {
  put("a.txt", "A");
  put("m.xml",
      "<blobkits anything=\"goes\" more=\"x\"><blobkit><file>a.txt</file></blobkit></blobkits>");
  RunResult r = press({"m.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bundle(work.file("m.blobkit")).keys(), Keys{"/a.txt"});
}

// A resource whose key is also the directory of another cannot be stored soundly.
TEST_F(PressTest, AFileThatIsAlsoADirectoryIsRefused) {
  put("a.txt", "A");
  // Both orders are tried, since the conflict must be found whether the file or the directory
  // entry comes first. In each, /p/a/ is a resource and also the parent of /p/a/b.
  for (const auto &files : std::vector<std::vector<std::string>>{
           {"<file alias=\"a/\">a.txt</file>", "<file alias=\"a/b\">a.txt</file>"},
           {"<file alias=\"a/b\">a.txt</file>", "<file alias=\"a/\">a.txt</file>"}}) {
    put("m.xml", manifest("/p", files));
    RunResult r = press({"m.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "m.xml: Resource /p/a/ is both a file and a directory.\n");
    EXPECT_FALSE(std::filesystem::exists(work.file("m.blobkit")));
  }
}

// This message has no manifest prefix, unlike errors found while parsing, because the file name is
// already in its text.
TEST_F(PressTest, UnreadableManifest) {
  RunResult r = press({"missing.blobkit.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to open file “missing.blobkit.xml”: No such file or directory\n");
}

} // namespace

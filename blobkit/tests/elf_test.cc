// SPDX-License-Identifier: LGPL-2.1-or-later
// blobkit on ELF files: programs and shared libraries built with the system compiler from
// kitpress's generated C, stripped and unstripped, read back exactly as the bundle itself
// reads; and damaged ELF files, which end in a clear error.
#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <regex>
#include <sstream>

namespace {

// Builds real ELF files once for the whole suite, then runs blobkit on them as a child process and
// compares exit status, output and error text. The build leaves programs, libraries and the plain
// bundle files side by side in one shared directory, so a test can hold what is read from a
// section against what is read from its bundle. Build trouble is kept as text and fails each test
// in its set-up. The last test copies the linked program in memory, damages one thing per copy and
// writes each to the same file before running the commands.
RunResult run_in(const std::string &cwd, const std::string &program,
                 const std::vector<std::string> &args) {
  RunOptions opts;
  opts.args = args;
  opts.cwd = cwd;
  // The expected messages contain curly quotes, so the child runs in a UTF-8 locale. Fatal
  // criticals turn a GLib critical into an abnormal end, which the status checks then catch.
  opts.env = {{"LC_ALL", "C.UTF-8"}, {"G_DEBUG", "fatal-criticals"}};
  return run_program(program, opts);
}

// Two bundles, compiled into one program and (the first) into a shared library.
class BlobkitElfTest : public ::testing::Test {
protected:
  // Shared by all tests of the suite, since compiling and linking for each one would be slow.
  // Tests treat the built files as read-only and write only new names beside them.
  static TempDir *dir;
  static std::string failure;

  static void SetUpTestSuite() {
    dir = new TempDir;
    // Holds the text of the first build step that failed, or stays empty.
    failure = build();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    // This check comes first because build() also returns an empty text when kitpress is absent,
    // so an empty failure alone does not prove that the files exist.
    ASSERT_TRUE(std::filesystem::exists(kit_bin("kitpress"))) << "kitpress is built with blobkit";
    ASSERT_EQ(failure, "");
  }

  static std::string path(const std::string &name) { return dir->file(name); }
  static RunResult blobkit(const std::vector<std::string> &args) {
    return run_in(dir->path(), kit_bin("blobkit"), args);
  }

  // Runs a build step; an empty text when it worked, else what went wrong.
  static std::string step(const std::string &program, const std::vector<std::string> &args) {
    RunResult r = run_in(dir->path(), program, args);
    return r.status == 0 ? "" : program + " failed: " + r.err;
  }

  // The steps depend on each other in order: kitpress writes the C sources, gcc links them, and
  // strip and objcopy then work on the linked results.
  static std::string build() {
    if (!std::filesystem::exists(kit_bin("kitpress")))
      return "";
    write_file(path("a.txt"), "hello");
    // The size is 40000 + 3 = 40003 bytes, the number the details test expects. The differing tail
    // shows whether decompression reached the end.
    write_file(path("big"), std::string(40000, 'q') + "end");
    write_file(path("x.css"), "body {}\n");
    write_file(path("app.blobkit.xml"),
               "<blobkits><blobkit prefix=\"/org/app\">\n"
               "  <file>a.txt</file>\n"
               "  <file alias=\"icons/big.bin\" compressed=\"true\">big</file>\n"
               "</blobkit><blobkit><file>a.txt</file></blobkit></blobkits>\n");
    write_file(path("extra.blobkit.xml"),
               "<blobkits><blobkit prefix=\"/org/extra\"><file>x.css</file></blobkit></blobkits>");
    // The program exits with 0 only when the lookup finds the resource, because a found resource
    // makes the comparison with NULL false. Running it as the last build step thus proves that the
    // linked bundle is usable by GIO itself.
    write_file(path("main.c"), "#include <gio/gio.h>\n"
                               "int main (void) { return g_resources_lookup_data "
                               "(\"/org/app/a.txt\", 0, NULL) == NULL; }\n");
    write_file(path("plain.c"), "int main (void) { return 0; }\n");
    std::vector<std::string> gio;
    // The include directories arrive as one colon-separated text, so the colons become newlines
    // for split_lines.
    for (const std::string &include :
         split_lines(std::regex_replace(KIT_GLIB_INCLUDES, std::regex(":"), "\n")))
      gio.push_back("-I" + include);
    std::vector<std::string> libs = {"-lgio-2.0", "-lgobject-2.0", "-lglib-2.0"};
    auto cc = [&](std::vector<std::string> args) {
      args.insert(args.end(), gio.begin(), gio.end());
      // Libraries go after the sources, since the linker may drop a library named before the
      // objects that need it.
      args.insert(args.end(), libs.begin(), libs.end());
      return step("/usr/bin/gcc", args);
    };
    const std::string kitpress = kit_bin("kitpress");
    // The list is filled before the loop looks at it, so every step runs even after one has
    // failed. The elements are evaluated left to right, and the first failure is the one returned.
    for (const std::string &s : {
             step(kitpress, {"app.blobkit.xml"}),
             step(kitpress, {"extra.blobkit.xml"}),
             // The string form (gcc) for one, the numeric form (the default) for the other; a
             // C name with a leading underscore gives a section without it.
             step(kitpress, {"--generate-source", "-C", "gcc", "app.blobkit.xml"}),
             step(kitpress, {"--generate-source", "--c-name", "_extra", "extra.blobkit.xml"}),
             cc({"-o", "prog", "main.c", "app.c", "extra.c"}),
             cc({"-shared", "-fPIC", "-o", "libapp.so", "app.c"}),
             cc({"-o", "plain", "plain.c"}),
             step("/usr/bin/strip", {"-o", "prog.stripped", "prog"}),
             step("/usr/bin/strip", {"-o", "libapp.stripped.so", "libapp.so"}),
             // A resource section that holds no bundle, beside two that do.
             step("/usr/bin/objcopy", {"--add-section", ".blobkit.bad=x.css", "prog", "bad-prog"}),
             step(path("prog"), {}),
         })
      if (!s.empty())
        return s;
    return "";
  }
};
TempDir *BlobkitElfTest::dir = nullptr;
std::string BlobkitElfTest::failure;

const char *const kElfFiles[] = {"prog", "prog.stripped", "libapp.so", "libapp.stripped.so"};

TEST_F(BlobkitElfTest, SectionsNameTheResourceSections) {
  for (const char *file : {"prog", "prog.stripped"}) {
    SCOPED_TRACE(file);
    RunResult r = blobkit({"sections", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The order follows the link order, app.c before extra.c.
    EXPECT_EQ(r.out, ".blobkit.app\n.blobkit.extra\n");
  }
  for (const char *file : {"libapp.so", "libapp.stripped.so"}) {
    RunResult r = blobkit({"sections", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ".blobkit.app\n");
  }
}

// Every command reads a section exactly as it reads the bundle file it was made from.
TEST_F(BlobkitElfTest, ReadsEachSectionAsItsBundle) {
  // The bundle file's own output serves as the expected value, so this test checks that both ways
  // of reading agree and not a particular layout.
  RunResult bundle_list = blobkit({"list", "app.blobkit"});
  RunResult bundle_details = blobkit({"details", "app.blobkit"});
  ASSERT_EQ(bundle_list.status, 0);
  std::vector<std::string> paths = split_lines(bundle_list.out);
  // The three are /a.txt, /org/app/a.txt and /org/app/icons/big.bin. Without this check an empty
  // listing would let the loop below pass having compared nothing.
  ASSERT_EQ(paths.size(), 3u);
  std::string expected_details;
  for (const std::string &line : split_lines(bundle_details.out))
    expected_details += ".blobkit.app:" + line + "\n";

  for (const char *file : kElfFiles) {
    SCOPED_TRACE(file);
    RunResult r = blobkit({"--section", ".blobkit.app", "list", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, bundle_list.out);
    r = blobkit({"--section", ".blobkit.app", "details", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_details);
    for (const std::string &p : paths) {
      SCOPED_TRACE(p);
      // No section is named here, so in prog the path has to be found among two sections.
      RunResult from_elf = blobkit({"extract", file, p});
      RunResult from_bundle = blobkit({"extract", "app.blobkit", p});
      EXPECT_EQ(from_elf.status, 0);
      EXPECT_EQ(from_elf.err, "");
      ASSERT_EQ(from_bundle.status, 0);
      EXPECT_EQ(from_elf.out, from_bundle.out);
    }
  }
  // The decompressed entry really is the file.
  EXPECT_EQ(blobkit({"extract", "prog.stripped", "/org/app/icons/big.bin"}).out,
            std::string(40000, 'q') + "end");
}

TEST_F(BlobkitElfTest, WithoutASectionEveryResourceSectionIsRead) {
  RunResult r = blobkit({"details", "prog", "/org"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The filter drops /a.txt, which is also in .blobkit.app. The size shown for the compressed
  // entry is the unpacked one, 40003.
  EXPECT_EQ(r.out, ".blobkit.app:     5 u /org/app/a.txt\n"
                   ".blobkit.app: 40003 c /org/app/icons/big.bin\n"
                   ".blobkit.extra:     8 u /org/extra/x.css\n");
  r = blobkit({"list", "prog.stripped", "/org/e"});
  // Unlike details, list puts no section name before the path.
  EXPECT_EQ(r.out, "/org/extra/x.css\n");
  r = blobkit({"extract", "prog", "/org/extra/x.css"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "body {}\n");
  // A section that does not hold the path does not answer for it.
  r = blobkit({"--section", ".blobkit.app", "extract", "prog", "/org/extra/x.css"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "The resource at “/org/extra/x.css” does not exist\n");
}

TEST_F(BlobkitElfTest, FilesWithoutTheResourceSectionAsked) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"list", "plain"},
                                             {"details", "plain", "/"},
                                             {"extract", "plain", "/a"},
                                             {"sections", "plain"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = blobkit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A sound ELF file without resources gets this one line, without the "Don't know how to
    // handle" line that damaged files get.
    EXPECT_EQ(r.err, "plain has no resource sections\n");
  }
  RunResult r = blobkit({"--section", ".blobkit.nope", "list", "libapp.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "libapp.so has no resource section .blobkit.nope\n");
}

// A resource section that holds no bundle is reported; the others are still read.
TEST_F(BlobkitElfTest, SectionsWithoutABundleAreReported) {
  const std::string bad = "Section .blobkit.bad of bad-prog holds no resource bundle\n";
  RunResult r = blobkit({"sections", "bad-prog"});
  // One bad section makes the status 1 even though the good names are still printed, so callers
  // must not take output as a sign of full success.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ".blobkit.app\n.blobkit.extra\n");
  EXPECT_EQ(r.err, bad);
  r = blobkit({"list", "bad-prog", "/org/e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "/org/extra/x.css\n");
  EXPECT_EQ(r.err, bad);
  r = blobkit({"--section", ".blobkit.bad", "details", "bad-prog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, bad);
  // Naming a good section keeps the bad one out of the run, hence status 0.
  r = blobkit({"--section", ".blobkit.extra", "extract", "bad-prog", "/org/extra/x.css"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "body {}\n");
}

// Patches `bytes` in place at `offset`.
template <typename T> void poke(std::string &bytes, size_t offset, T value) {
  // A failed assertion returns from poke only. The caller goes on with unchanged bytes, but the
  // test is already marked as failed.
  ASSERT_LE(offset + sizeof value, bytes.size());
  memcpy(bytes.data() + offset, &value, sizeof value);
}

// The offset of the section header of `name` in a 64-bit ELF image.
size_t section_header(const std::string &bytes, const std::string &name) {
  // The headers are copied out with memcpy, as the string's bytes need not be aligned for these
  // structs. The image must be whole and in the host's byte order, because its offsets are
  // followed as they stand.
  Elf64_Ehdr eh;
  memcpy(&eh, bytes.data(), sizeof eh);
  Elf64_Shdr names;
  memcpy(&names, bytes.data() + eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
  for (size_t i = 0; i < eh.e_shnum; i++) {
    size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    Elf64_Shdr sh;
    memcpy(&sh, bytes.data() + at, sizeof sh);
    // Each sh_name is an offset into the section name table, where the names end with a zero byte.
    if (name == bytes.data() + names.sh_offset + sh.sh_name)
      return at;
  }
  // Zero can stand for "not found" because the ELF header occupies that offset.
  return 0;
}

TEST_F(BlobkitElfTest, DamagedElfFilesEndInAClearError) {
  const std::string good = read_file(path("prog"));
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape.
  ASSERT_EQ(good.compare(0, 4,
                         "\x7f"
                         "ELF"),
            0);
  const size_t app = section_header(good, ".blobkit.app");
  ASSERT_NE(app, 0u);
  struct Case {
    std::string what, bytes, error;
  };
  std::vector<Case> cases;
  auto patched = [&](auto change) {
    // Each case starts from a fresh copy, so it carries exactly one kind of damage.
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  const std::string outside = "damaged elf file: section .blobkit.app lies outside the file\n";
  cases.push_back({"section offset beyond the end", patched([&](std::string &b) {
                     poke<Elf64_Off>(b, app + offsetof(Elf64_Shdr, sh_offset), good.size() + 8);
                   }),
                   outside});
  cases.push_back({"section size beyond the end", patched([&](std::string &b) {
                     // The largest 64-bit size makes offset plus size wrap around: 0x3000 plus
                     // this value gives 0x2fff, which would look as if it lay inside the file.
                     poke<Elf64_Xword>(b, app + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0});
                   }),
                   outside});
  const std::string headers = "damaged elf file: the section headers lie outside the file\n";
  cases.push_back({"section headers beyond the end", patched([&](std::string &b) {
                     poke<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), good.size() * 2);
                   }),
                   headers});
  cases.push_back({"section names table out of range", patched([&](std::string &b) {
                     poke<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 0x7fff);
                   }),
                   "damaged elf file: a section name lies outside the names: invalid section "
                   "index\n"});
  // Twenty bytes keep the four magic bytes, so the file still counts as ELF, but cut off the
  // 64-byte header.
  cases.push_back({"truncated in the elf header", good.substr(0, 20),
                   "damaged elf file: no valid elf header: invalid ELF file data\n"});
  // The section headers sit at the very end of the linked file, so losing even the last byte
  // damages them. A length of 64 keeps just the ELF header.
  for (size_t len : {size_t{64}, size_t{1000}, good.size() / 2, good.size() - 1})
    cases.push_back({"truncated to " + std::to_string(len), good.substr(0, len), headers});

  const std::string file = path("damaged");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.bytes);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"sections", file},
                                               {"list", file},
                                               {"details", file},
                                               {"extract", file, "/org/app/a.txt"}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = blobkit(args);
      EXPECT_EQ(r.status, 1);
      // Nothing is printed even where only .blobkit.app is damaged and .blobkit.extra is intact,
      // unlike a readable section that merely holds no bundle.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Don't know how to handle " + file + "\n" + file + ": " + c.error);
    }
  }
}

} // namespace

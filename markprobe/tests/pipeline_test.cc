// SPDX-License-Identifier: LGPL-2.1-or-later
// What markprobe does with one document: reading modes, XPath, outputs,
// validations, reader walks, and the contract with kitpress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include "common/testing/tools.h"

namespace {

// Runs markprobe on small documents and checks its exit status, captured output streams and the
// files it leaves. A test writes its inputs into the fixture's temporary directory, passes their
// paths through this helper and reads the answer from the RunResult, or from disk when an output
// option was given. The status tells failures apart: 3 for an invalid document, 4 for input that
// cannot be loaded or parsed, 6 for output that cannot be written, 10 and 11 for XPath errors and
// empty results. Order matters within a test, since later runs often reuse or overwrite earlier
// files. A run that needs its standard output sent elsewhere fills in RunOptions itself and
// bypasses this helper.
RunResult markprobe(std::vector<std::string> args, const std::string &input = "") {
  RunOptions opts;
  opts.args = std::move(args);
  opts.input = input;
  return run_tool("markprobe", opts);
}

// The declaration that starts serialised XML when no encoding is requested, line break included.
// Expectations wrap it in std::string because two character arrays cannot be joined with +.
const char kDecl[] = "<?xml version=\"1.0\"?>\n";

// GoogleTest builds a new fixture object for each test, so each gets its own TempDir. Tests can
// therefore reuse names such as in.xml, and the exact directory listings below see one test's
// files alone.
class Pipeline : public ::testing::Test {
protected:
  TempDir dir;
  // Returns the full path, ready to use as an argument or inside an expected message. Writing to
  // an existing name replaces the content, which tests use to reset a file to "old". A name with a
  // subdirectory needs that directory created first, as the XInclude test does.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir.file(name);
    write_file(path, text);
    return path;
  }
};

// Pins the exact option set and results that kitpress depends on: a silent success, and failures
// that leave the destination alone.
TEST_F(Pipeline, KitpressContract) {
  std::string in = write("in.xml", "<a>\n  <b>text</b>\n  <c/>\n</a>\n");
  std::string tmp = dir.file("tmp.xml");
  // --noblanks removes the whitespace-only text between the elements, so the indented input comes
  // out on one line.
  RunResult r = markprobe({"--nonet", "--noblanks", "--output", tmp, in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(tmp), std::string(kDecl) + "<a><b>text</b><c/></a>\n");

  // Malformed input: status 4 and the old file is untouched.
  write_file(tmp, "old");
  std::string bad = write("bad.xml", "<a>\n  <b>text</a>\n");
  r = markprobe({"--nonet", "--noblanks", "--output", tmp, bad});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(tmp), "old");
  // The same failure with a destination that does not exist yet. stat must fail, which shows that
  // not even an empty file was created.
  std::string fresh = dir.file("fresh.xml");
  r = markprobe({"--nonet", "--noblanks", "--output", fresh, bad});
  EXPECT_EQ(r.status, 4);
  struct stat st;
  EXPECT_NE(stat(fresh.c_str(), &st), 0);

  // Unwritable output: status 6, and no stray temporary file.
  r = markprobe({"--nonet", "--noblanks", "--output", dir.file("no/such/dir/out.xml"), in});
  EXPECT_EQ(r.status, 6);
  r = markprobe({"--nonet", "--noblanks", "--output", dir.path(), in}); // a directory
  EXPECT_EQ(r.status, 6);
  // /dev/full opens normally and then refuses the data with a "no space" error, so this covers a
  // failure while writing, where the two cases before it fail on the path itself.
  r = markprobe({"--nonet", "--noblanks", "--output", "/dev/full", in});
  EXPECT_EQ(r.status, 6);
  // Nothing left behind in the directory but our own files.
  RunOptions listing;
  listing.args = {dir.path()};
  RunResult ls = run_program("/bin/ls", listing);
  // ls sorts by name and prints one name per line when its output is captured. fresh.xml is
  // missing from the list because the failed run did not create it.
  EXPECT_EQ(ls.out, "bad.xml\nin.xml\ntmp.xml\n");
}

TEST_F(Pipeline, OutputKeepsPermissionsOfTheFileItReplaces) {
  std::string in = write("in.xml", "<a/>");
  std::string out = write("out.xml", "old");
  // 0640 differs both from the 0600 that mkstemp gives and from the 0644 a new file gets under the
  // common umask 022, so a match means the mode was carried over.
  chmod(out.c_str(), 0640);
  EXPECT_EQ(markprobe({"-o", out, in}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the nine permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(out), std::string(kDecl) + "<a/>\n");
}

// A symbolic link given as the output is followed: the file it points to is
// replaced and the link stays. A device or FIFO is written in place, never
// replaced by a regular file. Every output form, no temporary file left.
TEST_F(Pipeline, OutputThroughLinksAndIntoDevices) {
  std::string in = write("in.xml", "<a/>");
  std::string page = write("p.html", "<p>hi");
  // Each form is the tail of a command line, options first and its input last. The loops put -o
  // and the destination in front of it, so one list covers plain, compressed, dump and both HTML
  // outputs.
  const std::vector<std::vector<std::string>> forms = {
      {in}, {"--compress", in}, {"--debug", in}, {"--html", page}, {"--html", "--format", page}};
  for (const auto &form : forms) {
    SCOPED_TRACE(form.front());
    // Reset on each pass. Otherwise the result of the previous form would still be there and the
    // "not old" check would pass without this form writing a byte.
    std::string real = write("real.out", "old");
    std::string link = dir.file("link.out");
    // symlink refuses an existing name, so the link from the previous pass has to go first. On the
    // first pass there is nothing to remove and the failure is ignored.
    unlink(link.c_str());
    // The target is relative, so it is resolved from the directory that holds the link, not from
    // the tool's working directory.
    ASSERT_EQ(symlink("real.out", link.c_str()), 0);
    std::vector<std::string> args = {"-o", link};
    args.insert(args.end(), form.begin(), form.end());
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the link itself. stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(read_file(real), "old");
  }
  // A failed save through the link leaves the file it points to as it was.
  write("real.out", "old");
  // An unknown encoding makes the save fail after the arguments are accepted. The link from the
  // last pass of the loop is still in place here.
  EXPECT_EQ(markprobe({"-o", dir.file("link.out"), "--encode", "NOPE", in}).status, 6);
  EXPECT_EQ(read_file(dir.file("real.out")), "old");
  std::string dev = dir.file("null");
  // Major 1, minor 3 is the null device on Linux. Creating a node needs privileges, so an ordinary
  // user skips from here on; the link checks above have already run by then.
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device nodes here";
  for (const auto &form : forms) {
    SCOPED_TRACE(form.front());
    std::vector<std::string> args = {"-o", dev};
    args.insert(args.end(), form.begin(), form.end());
    EXPECT_EQ(markprobe(args).status, 0);
    struct stat st;
    ASSERT_EQ(stat(dev.c_str(), &st), 0);
    // Had the tool renamed a temporary file over the node, this would now be a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  RunOptions listing;
  listing.args = {dir.path()};
  EXPECT_EQ(run_program("/bin/ls", listing).out, "in.xml\nlink.out\nnull\np.html\nreal.out\n");
}

// Results that cannot be written are failures, whatever the output form.
TEST_F(Pipeline, FullStandardOutputFails) {
  std::string f = write("f.xml", "<r><a>t</a></r>");
  std::string h = write("h.html", "<p>hi");
  // The first element spells out its type because the compiler deduces the list's element type
  // from it. The nested braces that follow have no type of their own and are converted to match.
  for (std::vector<std::string> args : {std::vector<std::string>{f},
                                        {"--c14n", f},
                                        {"--xpath", "//a", f},
                                        {"--sax", f},
                                        {"--compress", f},
                                        {"--debug", f},
                                        {"--html", h},
                                        {"--html", "--compress", h},
                                        {"--stream", "--debug", f}}) {
    RunOptions opts;
    opts.args = args;
    // Output this short can sit in a buffer until the final flush, so the tool has to notice
    // errors there and not just in its early writes.
    opts.stdout_file = "/dev/full";
    RunResult r = run_tool("markprobe", opts);
    EXPECT_EQ(r.status, 6) << args[0] << r.err;
  }
  // The compressed form again, now with the full device named by -o instead of being standard
  // output.
  RunResult r = markprobe({"--compress", "-o", "/dev/full", f});
  EXPECT_EQ(r.status, 6);
}

// Each way of opening input has its own message, and the exact text is checked where the tool
// prints a single line. The status is 4 in all of these modes.
TEST_F(Pipeline, MissingFile) {
  RunResult r = markprobe({dir.file("none.xml")});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed to load external entity"), std::string::npos) << r.err;
  for (const char *mode : {"--push", "--testIO"}) {
    r = markprobe({mode, dir.file("none.xml")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Can't open " + dir.file("none.xml") + "\n");
  }
  r = markprobe({"--stream", dir.file("none.xml")});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Unable to open " + dir.file("none.xml") + "\n");
  r = markprobe({"--html", "--push", dir.file("none.xml")});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Can't open " + dir.file("none.xml") + "\n");
}

TEST_F(Pipeline, PushDiscardsDocumentsThatAreNotWellFormed) {
  std::string bad = write("bad.xml", "<a><b></a>");
  // --recover does not help here: the push parser's tree is dropped as soon as the document proves
  // not well-formed.
  EXPECT_EQ(markprobe({"--push", "--recover", bad}).status, 4);
  RunResult r = markprobe({"--recover", bad});
  EXPECT_EQ(r.status, 0); // the pull parser recovers
  // The recovered tree closes b where </a> appears, so b ends up as an empty child.
  EXPECT_EQ(r.out, std::string(kDecl) + "<a><b/></a>\n");
}

TEST_F(Pipeline, ReadingModesAgree) {
  // Already written the way the serialiser writes it: double quotes, an escaped ampersand and no
  // spare whitespace. The expected output is therefore the declaration, this text and a line
  // break. It mixes a namespace, an attribute, an entity, a CDATA section and a comment so that a
  // mode losing one of them shows up.
  std::string text = "<r xmlns:p=\"u\"><p:a x=\"1\">t&amp;</p:a><![CDATA[c]]><!--k--></r>";
  std::string f = write("r.xml", text);
  std::string expected = std::string(kDecl) + text + "\n";
  for (std::vector<std::string> args : {std::vector<std::string>{f},
                                        {"--push", f},
                                        {"--testIO", f},
                                        {"--sax1", f},
                                        {"--push", "--sax1", f},
                                        {"--nodict", f},
                                        {"--nocompact", f},
                                        {"--copy", f}}) {
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, expected) << args[0];
  }
  // With --nocdata the section becomes ordinary text, so c appears without its CDATA markers.
  RunResult r = markprobe({"--nocdata", f});
  EXPECT_NE(r.out.find("</p:a>c<!--k-->"), std::string::npos) << r.out;
}

TEST_F(Pipeline, TreeShapingOptions) {
  // The inner declaration binds the same prefix to the same URI as the outer one. It is redundant,
  // so --nsclean can drop it without changing the name of p:c.
  std::string ns = write("ns.xml", "<a xmlns:p=\"u\"><b xmlns:p=\"u\"><p:c/></b></a>");
  EXPECT_EQ(markprobe({"--nsclean", ns}).out,
            std::string(kDecl) + "<a xmlns:p=\"u\"><b><p:c/></b></a>\n");
  EXPECT_EQ(markprobe({ns}).out,
            std::string(kDecl) + "<a xmlns:p=\"u\"><b xmlns:p=\"u\"><p:c/></b></a>\n");
  std::string da = write("da.xml", "<!DOCTYPE a [<!ATTLIST a d CDATA \"dv\">]><a/>");
  // The internal subset is written back with line breaks around its declarations, although the
  // input has it on one line. Both runs below share this start.
  std::string head = std::string(kDecl) + "<!DOCTYPE a [\n<!ATTLIST a d CDATA \"dv\">\n]>\n";
  // --dtdattr copies the default value from the ATTLIST into the element. Without the option the
  // element stays as it was typed.
  EXPECT_EQ(markprobe({"--dtdattr", da}).out, head + "<a d=\"dv\"/>\n");
  EXPECT_EQ(markprobe({da}).out, head + "<a/>\n");
  std::string blanks = write("bl.xml", "<a>\n  <b> x </b>\n</a>\n");
  // Only text made up entirely of whitespace goes. The spaces in " x " stay because that node also
  // holds a letter.
  EXPECT_EQ(markprobe({"--noblanks", blanks}).out, std::string(kDecl) + "<a><b> x </b></a>\n");
}

TEST_F(Pipeline, CompressedInputIsReadOnlyByTheFilePath) {
  // Written in the serialiser's own form, so a correct run returns these same bytes.
  std::string plain = std::string(kDecl) + "<z>compressed</z>\n";
  std::string gz = dir.file("z.xml.gz");
  gzFile g = gzopen(gz.c_str(), "wb");
  gzwrite(g, plain.data(), plain.size());
  // Closing writes the remaining compressed data and the gzip trailer, so it has to happen before
  // the tool reads the file.
  gzclose(g);
  RunResult r = markprobe({gz});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain);
  r = markprobe({"--stream", "--debug", gz});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0 1 z 0 0\n"), std::string::npos) << r.out;
}

TEST_F(Pipeline, XPathResults) {
  std::string f = write("x.xml", "<r><a>1</a><a n=\"v\">2</a><b/></r>");
  // One expression with everything its run must produce. A node set prints one node per line, an
  // attribute keeps its leading space, and numbers print in short form, so 0.5 * 3 gives 1.5. "//a
  // = 2" is true because comparing a node set needs just one matching node, here the second a. An
  // empty node set is status 11, while boolean(//zz) is a proper result, false, with status 0.
  struct Case {
    std::string expr, out, err;
    int status;
  } cases[] = {
      {"//a", "<a>1</a>\n<a n=\"v\">2</a>\n", "", 0},
      {"//a/@n", " n=\"v\"\n", "", 0},
      {"count(//a)", "2\n", "", 0},
      {"count(//a) + 1", "3\n", "", 0},
      {"0.5 * 3", "1.5\n", "", 0},
      {"1 div 0", "Infinity\n", "", 0},
      {"-1 div 0", "-Infinity\n", "", 0},
      {"0 div 0", "NaN\n", "", 0},
      {"//a = 2", "true\n", "", 0},
      {"boolean(//zz)", "false\n", "", 0},
      {"string(//a[2])", "2\n", "", 0},
      {"//zz", "", "XPath set is empty\n", 11},
  };
  for (const auto &c : cases) {
    RunResult r = markprobe({"--xpath", c.expr, f});
    EXPECT_EQ(r.out, c.out) << c.expr;
    EXPECT_EQ(r.err, c.err) << c.expr;
    EXPECT_EQ(r.status, c.status) << c.expr;
  }
  // --quiet removes the message but keeps the status, so scripts can still detect an empty result.
  RunResult r = markprobe({"--quiet", "--xpath", "//zz", f});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 11);
  r = markprobe({"--xpath", "//[", f});
  EXPECT_EQ(r.status, 10);
  // 26 is the length of the expected line with its line break. The end is compared because the
  // parser's own diagnostics come first.
  EXPECT_EQ(r.err.substr(r.err.size() - 26), "XPath compilation failure\n");
  // The syntax is valid, so this compiles and fails only when evaluated. The status is the same
  // 10; the message tells the two apart.
  r = markprobe({"--xpath", "nosuchfunction()", f});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("XPath evaluation failure\n"), std::string::npos) << r.err;
}

TEST_F(Pipeline, SerialisationForms) {
  std::string f = write("s.xml", "<r>\n  <a x='1'>t</a>\n  <b/>\n</r>\n");
  // Whitespace in the input is kept as text, so the layout survives without --format; only the
  // attribute quotes are normalised.
  EXPECT_EQ(markprobe({f}).out, std::string(kDecl) + "<r>\n  <a x=\"1\">t</a>\n  <b/>\n</r>\n");
  std::string formatted = std::string(kDecl) + "<r>\n  <a x=\"1\">t</a>\n  <b/>\n</r>\n";
  std::string flat = write("flat.xml", "<r><a x='1'>t</a><b/></r>");
  EXPECT_EQ(markprobe({"--format", flat}).out, formatted);
  // Level 1 equals --format and level 0 equals no option. The out-of-range 7 behaves like 0 and is
  // not an error.
  EXPECT_EQ(markprobe({"--pretty", "1", flat}).out, formatted);
  EXPECT_EQ(markprobe({"--pretty", "0", flat}).out,
            std::string(kDecl) + "<r><a x=\"1\">t</a><b/></r>\n");
  EXPECT_EQ(markprobe({"--pretty", "7", flat}).out,
            std::string(kDecl) + "<r><a x=\"1\">t</a><b/></r>\n");
  // Level 2 puts its line breaks inside the tags, before each closing bracket, so no text is added
  // between elements.
  EXPECT_EQ(markprobe({"--pretty", "2", flat}).out,
            std::string(kDecl) + "<r\n  ><a\n      x=\"1\"\n    >t</a\n  ><b\n  /></r\n>\n");
  // --encode passes the name to the serialiser.
  std::string accented = write("e.xml", "<r>\xc3\xa9</r>");
  // The two input bytes are the UTF-8 form of U+00E9. ISO-8859-1 has it as the single byte E9;
  // ASCII lacks it, so the next case expects the character reference 233, which is E9 in decimal.
  EXPECT_EQ(markprobe({"--encode", "ISO-8859-1", accented}).out,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\xe9</r>\n");
  EXPECT_EQ(markprobe({"--encode", "ASCII", accented}).out,
            "<?xml version=\"1.0\" encoding=\"ASCII\"?>\n<r>&#233;</r>\n");
  RunResult r = markprobe({"--encode", "no-such-charset", accented});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, "");
}

TEST_F(Pipeline, CompressedOutput) {
  std::string f = write("c.xml", "<r><a>t</a></r>");
  RunResult r = markprobe({"--compress", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gunzip(r.out), std::string(kDecl) + "<r><a>t</a></r>\n");
  std::string out = dir.file("c.out");
  // Neither --encode nor --format shows in the compressed result: the declaration names no
  // encoding and the elements are not indented.
  r = markprobe({"--compress", "--encode", "ISO-8859-1", "--format", "-o", out, f});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gunzip(read_file(out)), std::string(kDecl) + "<r><a>t</a></r>\n");
  std::string h = write("h.html", "<p>hi");
  r = markprobe({"--html", "--compress", h});
  EXPECT_NE(gunzip(r.out).find("<html><body><p>hi</p></body></html>"), std::string::npos)
      << gunzip(r.out);
}

TEST_F(Pipeline, CanonicalFormsGoToStdout) {
  std::string f = write("c.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ATTLIST r d CDATA 'dv'>"
                                 "<!ENTITY e 'ent'>]>\n"
                                 "<r xmlns:u=\"urn:u\" b='2' a='1'><!--c--><e>&e;</e><e/></r>\n");
  // Canonical output goes to standard output even when --output is given, so this file must keep
  // its content.
  std::string out = write("untouched", "keep");
  // The canonical form sorts a before b, adds the default attribute d, expands the entity and
  // writes the empty e as a tag pair. The declaration, the DOCTYPE and the final line break
  // disappear, while the comment stays.
  std::string v10 = "<r xmlns:u=\"urn:u\" a=\"1\" b=\"2\" d=\"dv\"><!--c--><e>ent</e><e></e></r>";
  RunResult r = markprobe({"--c14n", "--output", out, f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, v10);
  EXPECT_EQ(read_file(out), "keep");
  EXPECT_EQ(markprobe({"--c14n11", f}).out, v10);
  // Exclusive form drops the unused namespace declaration.
  EXPECT_EQ(markprobe({"--exc-c14n", f}).out,
            "<r a=\"1\" b=\"2\" d=\"dv\"><!--c--><e>ent</e><e></e></r>");
  // With both options the inclusive form wins; it is also the later of the two here.
  EXPECT_EQ(markprobe({"--exc-c14n", "--c14n", f}).out, v10);
}

// Deep nesting needs --huge; canonicalising it then works at any depth (its
// cost over depth is a benchmark's business, bench/markprobe).
TEST_F(Pipeline, CanonicalFormOfDeepNesting) {
  std::string deep;
  for (int i = 0; i < 3000; i++)
    deep += "<a>";
  for (int i = 0; i < 3000; i++)
    deep += "</a>";
  // The line break after the root is not part of the canonical form, so the expected output is
  // exactly the tags.
  std::string f = write("deep.xml", deep + "\n");
  RunResult r = markprobe({"--huge", "--c14n", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, deep);
  // Without --huge the same file exceeds the parser's depth limit and is rejected as unparsable,
  // with nothing printed.
  r = markprobe({"--c14n", f});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
}

TEST_F(Pipeline, DropDtdAndDebugDumps) {
  std::string f = write("d.xml", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>");
  // The reference is written as it stands because entities are not substituted by default. The
  // output thus refers to an entity it no longer declares.
  EXPECT_EQ(markprobe({"--dropdtd", f}).out, std::string(kDecl) + "<r>&e;</r>\n");
  RunResult r = markprobe({"--dropdtd", "--noout", "--debugent", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("e : INTERNAL GENERAL"), std::string::npos) << r.err; // still attached
  r = markprobe({"--debug", f});
  // rfind with position 0 can match only at the very start, so this is a prefix test. The rest of
  // the dump is left unchecked.
  EXPECT_EQ(r.out.rfind("DOCUMENT\nversion=1.0\n", 0), 0u) << r.out;
  std::string out = dir.file("dump.txt");
  r = markprobe({"--debug", "-o", out, f});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out).rfind("DOCUMENT\n", 0), 0u);
  // The directory "no" does not exist, so opening the dump file fails.
  r = markprobe({"--debug", "-o", dir.file("no/dir"), f});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "failed to open " + dir.file("no/dir") + "\n");
}

TEST_F(Pipeline, XInclude) {
  mkdir(dir.file("sub").c_str(), 0755);
  write("sub/part.xml", "<part>included</part>");
  std::string f = write("main.xml", "<doc xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                    "<xi:include href=\"sub/part.xml\"/></doc>");
  // The included element comes from a different directory than the main document, so an xml:base
  // attribute is added to keep its relative references resolvable.
  RunResult r = markprobe({"--xinclude", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<part xml:base=\"sub/part.xml\">included</part>"), std::string::npos)
      << r.out;
  // --xinclude is absent here and the part is still included: this option turns inclusion on by
  // itself and leaves out xml:base.
  r = markprobe({"--nofixup-base-uris", f});
  EXPECT_NE(r.out.find("<part>included</part>"), std::string::npos) << r.out;
  // Comparing the whole output also shows that nothing extra remains around the included element.
  r = markprobe({"--noxincludenode", "--nofixup-base-uris", f});
  EXPECT_EQ(r.out, std::string(kDecl) +
                       "<doc xmlns:xi=\"http://www.w3.org/2001/XInclude\"><part>included</part>"
                       "</doc>\n");
  std::string broken = write("broken.xml", "<doc xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                           "<xi:include href=\"missing.xml\"/></doc>");
  r = markprobe({"--xinclude", "--noout", broken});
  // An include target that cannot be loaded, with no fallback given, makes the run fail with
  // status 1.
  EXPECT_EQ(r.status, 1) << r.err;
  // The reader processes XInclude itself.
  r = markprobe({"--stream", "--xinclude", "--debug", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 1 part 0 0\n"), std::string::npos) << r.out;
}

// An inclusion that the processor reports as an error fails the run, in the
// tree and in the reader; nothing it loaded is left behind (the sanitizer
// build reports leaks on standard error).
TEST_F(Pipeline, XIncludeFailuresAreFailures) {
  const std::string xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  // a.xml includes b.xml, which includes a.xml again, so following the includes would not end. The
  // processor has to detect the loop.
  std::string a = write("a.xml", "<a " + xi + "><xi:include href=\"b.xml\"/></a>\n");
  write("b.xml", "<b " + xi + "><xi:include href=\"a.xml\"/></b>\n");
  // The three bytes encode U+FFFE, which XML does not allow even though the UTF-8 is well formed.
  // The literal is split because a hex escape takes as many hex digits as follow, and c and d
  // would be read as part of it.
  write("bad.txt", "ab\xef\xbf\xbe"
                   "cd");
  std::string text =
      write("text.xml", "<t " + xi + "><xi:include href=\"bad.txt\" parse=\"text\"/></t>\n");
  write("good.txt", "fine");
  std::string fine =
      write("fine.xml", "<t " + xi + "><xi:include href=\"good.txt\" parse=\"text\"/></t>\n");
  // --noout takes the tree path without printing the document, and --stream takes the reader path.
  // Both must report the same failures.
  for (const char *mode : {"--noout", "--stream"}) {
    SCOPED_TRACE(mode);
    RunResult r = markprobe({mode, "--xinclude", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("detected a recursion in"), std::string::npos) << r.err;
    r = markprobe({mode, "--xinclude", text});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.txt contains invalid char"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    // A good text inclusion next to a bad one in the same run.
    r = markprobe({mode, "--xinclude", fine, text, fine});
    // The last file succeeds, yet the status stays 1: a later success does not clear an earlier
    // failure.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    r = markprobe({mode, "--xinclude", fine});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  RunResult r = markprobe({"--xinclude", fine});
  EXPECT_EQ(r.out, std::string(kDecl) + "<t " + xi + ">fine</t>\n");
}

TEST_F(Pipeline, WalkerAndPatterns) {
  // The pattern's prefix p is resolved through the namespaces this document declares, so the
  // walker finds p:a at both depths.
  std::string f = write("w.xml", "<r xmlns:p=\"urn:p\"><p:a/><b><p:a>x</p:a></b></r>");
  RunResult r = markprobe({"--walker", "--pattern", "p:a", f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Node /r/p:a matches pattern p:a\nNode /r/b/p:a matches pattern p:a\n");
  EXPECT_EQ(r.err, "");
  r = markprobe({"--walker", "--debug", f});
  // The columns are depth, node type, name, an empty-element flag, a has-value flag and then the
  // value. Type 1 is an element start, 3 is text and 15 is an element end. The first p:a has its
  // empty flag set and so gets no line of type 15, while the second one does.
  EXPECT_EQ(r.out, "0 1 r 0 0\n1 1 p:a 1 0\n1 1 b 0 0\n2 1 p:a 0 0\n3 3 #text 0 1 x\n2 15 p:a 0 0\n"
                   "1 15 b 0 0\n0 15 r 0 0\n");
  // A pattern that does not compile has its own status, 7, apart from the 10 of a bad XPath
  // expression.
  r = markprobe({"--walker", "--pattern", "//[", f});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "Pattern //[ failed to compile\n");
  // The stream reader with a run-level pattern (no namespaces known there).
  std::string plain = write("plain.xml", "<r><a/><b><a>x</a></b></r>");
  r = markprobe({"--stream", "--pattern", "a", plain});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Position 0 means the first match must open the output.
  EXPECT_EQ(r.out.find("Node /r/a"), 0u) << r.out;
  EXPECT_NE(r.out.find("Node /r/b/a matches pattern a\n"), std::string::npos) << r.out;
}

TEST_F(Pipeline, StreamModeTraceAndErrors) {
  std::string f = write("t.xml", "<a>x<b/></a>");
  RunResult r = markprobe({"--stream", "--debug", f});
  // The text is reported before b, in document order, and the empty b has no end line.
  EXPECT_EQ(r.out, "0 1 a 0 0\n1 3 #text 0 1 x\n1 1 b 1 0\n0 15 a 0 0\n");
  EXPECT_EQ(r.status, 0);
  std::string bad = write("bad.xml", "<a><b></a>");
  r = markprobe({"--stream", bad});
  // The reader reports a malformed document with status 1, where the tree parser gives 4.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(bad + " : failed to parse\n"), std::string::npos) << r.err;
  // Stream mode ignores the tree options.
  r = markprobe({"--stream", "--xpath", "//a", "--html", "--push", f});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Pipeline, DtdValidations) {
  // r needs at least one a. The bad file holds an undeclared b and nodtdbad holds nothing, so both
  // break the rule. The documents name r.dtd without a path, and it is found because it lies
  // beside them.
  std::string dtd = write("r.dtd", "<!ELEMENT r (a+)><!ELEMENT a (#PCDATA)>");
  std::string good = write("good.xml", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><a>1</a></r>");
  std::string bad = write("bad.xml", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><b/></r>");
  std::string nodtd = write("nodtd.xml", "<r><a>1</a></r>");
  std::string nodtdbad = write("nodtdbad.xml", "<r/>");

  RunResult r = markprobe({"--noout", "--valid", good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A validity error does not stop the output: the document is well-formed, so it is written and
  // the status alone becomes 3.
  r = markprobe({"--valid", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("<r><b/></r>"), std::string::npos); // still written
  EXPECT_NE(r.err.find("validity error"), std::string::npos);
  // --postvalid checks the finished tree after parsing and adds a summary line that names the
  // document.
  r = markprobe({"--noout", "--postvalid", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Document " + bad + " does not validate\n"), std::string::npos);
  r = markprobe({"--noout", "--dtdvalid", dtd, nodtd});
  EXPECT_EQ(r.status, 0) << r.err;
  r = markprobe({"--noout", "--dtdvalid", dtd, nodtdbad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Document " + nodtdbad + " does not validate against " + dtd + "\n"),
            std::string::npos)
      << r.err;
  // A DTD that cannot be loaded is status 2, so a broken setup is not mistaken for an invalid
  // document.
  r = markprobe({"--noout", "--dtdvalid", dir.file("none.dtd"), nodtd});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Could not parse DTD " + dir.file("none.dtd") + "\n"), std::string::npos);
  // The same failure through a public identifier that nothing resolves.
  r = markprobe({"--noout", "--dtdvalidfpi", "-//NOBODY//DTD None//EN", nodtd});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Could not parse DTD -//NOBODY//DTD None//EN\n"), std::string::npos);
  // Stream mode validates while reading.
  r = markprobe({"--stream", "--valid", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Document " + bad + " does not validate\n"), std::string::npos);
  r = markprobe({"--stream", "--valid", good});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Pipeline, InsertReport) {
  // After a, the content model still allows one b or c, so both are listed. The full document's
  // model is just a, which leaves no room. The report goes to standard error, so --noout does not
  // hide it.
  std::string f = write("i.xml", "<!DOCTYPE r [<!ELEMENT r (a,(b|c)?)><!ELEMENT a EMPTY>"
                                 "<!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><r><a/></r>");
  RunResult r = markprobe({"--insert", "--noout", f});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "2 element types can be inserted under root:\nb\nc\n");
  std::string full =
      write("full.xml", "<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a EMPTY>]><r><a/></r>");
  r = markprobe({"--insert", "--noout", full});
  EXPECT_EQ(r.err, "No element can be inserted under root\n");
}

TEST_F(Pipeline, SchemaValidationMessages) {
  std::string rng =
      write("s.rng", "<element name=\"r\" xmlns=\"http://relaxng.org/ns/structure/1.0\">"
                     "<oneOrMore><element name=\"a\"><text/></element></oneOrMore></element>");
  std::string xsd =
      write("s.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                     "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
                     "<xs:element name=\"a\" type=\"xs:int\" maxOccurs=\"unbounded\"/>"
                     "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  std::string sch =
      write("s.sch", "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\"><pattern name=\"p\">"
                     "<rule context=\"r\"><assert test=\"count(a) &lt; 3\">too many</assert>"
                     "</rule></pattern></schema>");
  std::string good = write("good.xml", "<r><a>1</a></r>");
  // One document that breaks all three schemas. RelaxNG rejects the c element, the W3C schema also
  // rejects x as an integer, and Schematron sees three a elements where its rule demands fewer
  // than three.
  std::string bad = write("bad.xml", "<r><a>x</a><a>2</a><a>3</a><c/></r>");
  for (std::string opt : {"--relaxng", "--schema", "--schematron"}) {
    const std::string &schema = opt == "--relaxng" ? rng : opt == "--schema" ? xsd : sch;
    RunResult r = markprobe({"--noout", opt, schema, good});
    EXPECT_EQ(r.status, 0) << opt << r.err;
    EXPECT_EQ(r.err, good + " validates\n") << opt;
    r = markprobe({"--noout", "--quiet", opt, schema, good});
    EXPECT_EQ(r.err, "") << opt;
    r = markprobe({"--noout", opt, schema, bad});
    EXPECT_EQ(r.status, 3) << opt;
    // 19 is the length of " fails to validate" with its leading space and line break. The size
    // check comes first because the subtraction below is unsigned and would wrap around on shorter
    // output. The end is compared because the validators print their details before this line.
    ASSERT_GE(r.err.size(), bad.size() + 19) << opt;
    EXPECT_EQ(r.err.substr(r.err.size() - (bad.size() + 19)), bad + " fails to validate\n")
        << opt << r.err;
  }
  // Schema validation substitutes entities in the document it writes.
  std::string ent = write("ent.xml", "<!DOCTYPE r [<!ENTITY e \"1\">]><r><a>&e;</a></r>");
  for (std::string opt : {"--relaxng", "--schema", "--schematron"}) {
    const std::string &schema = opt == "--relaxng" ? rng : opt == "--schema" ? xsd : sch;
    RunResult r = markprobe({opt, schema, ent});
    EXPECT_EQ(r.status, 0) << opt << r.err;
    EXPECT_NE(r.out.find("<r><a>1</a></r>"), std::string::npos) << opt << r.out;
  }
  // Without a schema option the reference stays in the output, so the substitution above comes
  // from the schema options.
  EXPECT_NE(markprobe({ent}).out.find("<r><a>&e;</a></r>"), std::string::npos);
  // Stream mode validates RelaxNG and W3C schemas through the reader.
  for (std::string opt : {"--relaxng", "--schema"}) {
    const std::string &schema = opt == "--relaxng" ? rng : xsd;
    RunResult r = markprobe({"--stream", opt, schema, good});
    EXPECT_EQ(r.status, 0) << opt << r.err;
    EXPECT_EQ(r.err, good + " validates\n");
    r = markprobe({"--stream", opt, schema, bad});
    EXPECT_EQ(r.status, 3) << opt;
    // Searched for anywhere in the output here, so the test does not depend on where the reader's
    // messages stand.
    EXPECT_NE(r.err.find(bad + " fails to validate\n"), std::string::npos) << r.err;
  }
}

TEST_F(Pipeline, HtmlParser) {
  std::string h = write("p.html", "<html><body><p>one<br>two</body></html>");
  RunResult r = markprobe({"--html", h});
  EXPECT_EQ(r.status, 0) << r.err;
  // The input has no DOCTYPE, so a default one is added; --nodefdtd leaves it out. The parser also
  // closes the open p before the end of body.
  EXPECT_EQ(r.out, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" "
                   "\"http://www.w3.org/TR/REC-html40/loose.dtd\">\n"
                   "<html><body><p>one<br>two</p></body></html>\n");
  r = markprobe({"--html", "--nodefdtd", h});
  EXPECT_EQ(r.out, "<html><body><p>one<br>two</p></body></html>\n");
  // Written as XML, br needs its closing slash and the output gets a declaration.
  r = markprobe({"--html", "--xmlout", "--nodefdtd", h});
  EXPECT_EQ(r.out, "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                   "<html><body><p>one<br/>two</p></body></html>\n");
  r = markprobe({"--html", "--push", "--nodefdtd", h});
  EXPECT_EQ(r.out, "<html><body><p>one<br>two</p></body></html>\n");
  // HTML errors do not fail the run.
  std::string messy = write("m.html", "<p><b>x</p></i>");
  r = markprobe({"--html", "--noout", messy});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("HTML parser error"), std::string::npos) << r.err;
  // No document at all: status 1, unless an earlier file left its own code.
  r = markprobe({"--html", "--noout", dir.file("none.html")});
  EXPECT_EQ(r.status, 1);
  // The order matters: the first file holds no table and sets 11, and the missing second file then
  // leaves that code in place.
  r = markprobe({"--html", "--xpath", "//table", h, dir.file("none.html")});
  EXPECT_EQ(r.status, 11);
  std::string out = dir.file("o.html");
  r = markprobe({"--html", "--nodefdtd", "-o", out, h});
  EXPECT_EQ(read_file(out), "<html><body><p>one<br>two</p></body></html>\n");
  r = markprobe({"--html", "--format", "--nodefdtd", "-o", out, h});
  EXPECT_EQ(r.status, 0);
  // Only the paragraph is checked, so the test does not fix how --format lays out the elements
  // around it.
  EXPECT_NE(read_file(out).find("<p>one<br>two</p>"), std::string::npos);
}

TEST_F(Pipeline, SaxModeStatus) {
  std::string good = write("g.xml", "<a>x</a>");
  // The root is not closed before the file ends, which makes it malformed.
  std::string bad = write("b.xml", "<a>x");
  RunResult r = markprobe({"--sax", "--noout", good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // A document that is not well-formed fails in SAX mode too.
  r = markprobe({"--sax", "--noout", bad});
  EXPECT_EQ(r.status, 4);
  // With --recover the same error no longer fails the run.
  r = markprobe({"--sax", "--recover", "--noout", bad});
  EXPECT_EQ(r.status, 0);
  r = markprobe({"--sax", "--noout", dir.file("none.xml")});
  EXPECT_EQ(r.status, 4);
  // With a W3C schema the input is read for the validator: a file that
  // cannot be opened is still an error.
  std::string xsd = write("s.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                   "<xs:element name=\"a\" type=\"xs:string\"/></xs:schema>");
  // The missing file comes first. The good one is still validated, and its success does not
  // replace the status 4. Comparing the whole error output also fixes the order of the two
  // messages.
  r = markprobe({"--sax", "--noout", "--schema", xsd, dir.file("none.xml"), good});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Can't open " + dir.file("none.xml") + "\n" + good + " validates\n");
  // The good file alone gives 0, so the 4 above came from the missing file.
  r = markprobe({"--sax", "--noout", "--schema", xsd, good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, good + " validates\n");
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// Validation against schemas that ship in Debian packages (docbook-xml,
// docbook5-xml, w3c-sgml-lib, xml-core), found directly, through
// $SGML_CATALOG_FILES with --catalogs, and through the system's
// /etc/xml/catalog. Each test skips when its package is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "common/testing/tools.h"

namespace {

// Checks real-world documents against installed DTDs and schemas and expects status 0 for the good
// version and 3 for the damaged one. Each test first calls REQUIRE for the files it depends on,
// then writes its documents with Packaged::write and runs the program through markprobe(). The
// damaged version comes mostly from replace(), which changes one spot in a good constant, so a
// failure can be traced to that spot. Most runs pass --nonet, which means a DTD named by a web
// address has to be resolved through a catalog or the run fails.
const std::string kDocbook45 = "/usr/share/xml/docbook/schema/dtd/4.5";
const std::string kDocbook5 = "/usr/share/xml/docbook/schema";
const std::string kXhtml = "/usr/share/xml/w3c-sgml-lib/schema/dtd/REC-xhtml1-20020801";

// Asks for read permission, not just existence, so a file the test user cannot open counts as not
// installed and leads to a skip instead of a failure.
bool present(const std::string &path) {
  return access(path.c_str(), R_OK) == 0;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper that
// would leave the helper while the test went on. The do/while(0) turns it into one statement that
// takes a semicolon. Use it before anything is run.
#define REQUIRE(path)                                                                              \
  do {                                                                                             \
    if (!present(path))                                                                            \
      GTEST_SKIP() << (path) << " is not installed";                                               \
  } while (0)

// Takes environment variables where the helper of the other tests takes standard input. A name
// that is left out of env is not touched here, which some tests below rely on to keep the system
// catalog.
RunResult markprobe(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions opts;
  opts.args = std::move(args);
  opts.env = std::move(env);
  return run_tool("markprobe", std::move(opts));
}

// Needs the DTD for more than its element rules: &mdash; is declared there, and the linkend of
// xref must match the id of a section that comes later in the document.
const char kDocbook45Article[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\"\n"
    "  \"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">\n"
    "<article lang=\"en\">\n"
    "  <articleinfo><title>Release notes</title>\n"
    "    <author><firstname>Ada</firstname><surname>Lovelace</surname></author></articleinfo>\n"
    "  <section id=\"install\"><title>Installing</title>\n"
    "    <para>Run <command>make install</command> &mdash; then see <xref "
    "linkend=\"use\"/>.</para>\n"
    "    <itemizedlist><listitem><para>One</para></listitem></itemizedlist>\n"
    "  </section>\n"
    "  <section id=\"use\"><title>Using</title><para>Enjoy.</para></section>\n"
    "</article>\n";

// Has no DOCTYPE, so nothing in it leads to a schema; the namespace identifies the vocabulary and
// the schema is given on the command line.
const char kDocbook5Article[] =
    "<?xml version=\"1.0\"?>\n"
    "<article xmlns=\"http://docbook.org/ns/docbook\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
    "         version=\"5.0\" xml:lang=\"en\">\n"
    "  <info><title>Release notes</title>\n"
    "    <author><personname><firstname>Ada</firstname><surname>Lovelace</surname></personname>"
    "</author></info>\n"
    "  <section xml:id=\"install\"><title>Installing</title>\n"
    "    <para>Run <command>make install</command>, see <link xlink:href=\"https://example.org/\">"
    "the site</link>.</para>\n"
    "  </section>\n"
    "</article>\n";

// Uses &eacute; and &egrave;, which are not built into XML and so can be resolved only if the
// entity sets that belong to the DTD are found as well.
const char kXhtmlPage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
    "  \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
    "<head><title>Kit</title><meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=UTF-8\"/></head>\n"
    "<body><h1>Kit</h1><p>A <a href=\"x.html\">link</a> &amp; &eacute;l&egrave;ve.</p>\n"
    "<table summary=\"t\"><tr><td>1</td></tr></table></body>\n"
    "</html>\n";

// Changes the first occurrence only. If the text is not found the test is marked as failed, since
// the unchanged document would still be valid and a "bad" file would be bad in name only. EXPECT
// is used because ASSERT cannot appear in a function that returns a value.
std::string replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

class Packaged : public ::testing::Test {
protected:
  TempDir dir;
  // Returns the full path so that a document can be written and passed to the program in one step.
  // A name used twice in a test overwrites the first file.
  std::string write(const std::string &name, const std::string &text) {
    write_file(dir.file(name), text);
    return dir.file(name);
  }
};

TEST_F(Packaged, DocbookDtdThroughTheSystemCatalog) {
  REQUIRE("/etc/xml/catalog");
  REQUIRE(kDocbook45 + "/docbookx.dtd");
  std::string good = write("good.xml", kDocbook45Article);
  std::string bad = write(
      "bad.xml", replace(kDocbook45Article, "<para>Enjoy.</para>", "<para><section/></para>"));
  // The public identifier resolves locally: --nonet does not get in the way.
  RunResult r = markprobe({"--nonet", "--noout", "--valid", good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = markprobe({"--nonet", "--noout", "--valid", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("validity error"), std::string::npos) << r.err;
  // The reader gives its own verdict line in addition to the status, so the message is checked
  // here and not the "validity error" text of the tree parser.
  r = markprobe({"--nonet", "--noout", "--stream", "--valid", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Document " + bad + " does not validate\n"), std::string::npos) << r.err;
  r = markprobe({"--nonet", "--noout", "--postvalid", good});
  EXPECT_EQ(r.status, 0) << r.err;
  // Entities of the DTD (&mdash;) are substituted and written out.
  r = markprobe({"--nonet", "--loaddtd", "--noent", "--xpath", "string(//para[1])", good});
  EXPECT_EQ(r.out, "Run make install \xe2\x80\x94 then see .\n");
}

TEST_F(Packaged, DocbookDtdThroughSgmlCatalogFiles) {
  REQUIRE(kDocbook45 + "/catalog.xml");
  std::string good = write("good.xml", kDocbook45Article);
  // Removes the title that a section must have, which leaves the document well-formed but invalid.
  std::string bad = write("bad.xml", replace(kDocbook45Article, "<title>Using</title>", ""));
  // No system catalog: only what --catalogs loads from the variable.
  std::map<std::string, std::optional<std::string>> env = {
      {"XML_CATALOG_FILES", ""}, {"SGML_CATALOG_FILES", kDocbook45 + "/catalog.xml"}};
  RunResult r = markprobe({"--catalogs", "--nonet", "--noout", "--valid", good}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = markprobe({"--catalogs", "--nonet", "--noout", "--valid", bad}, env);
  EXPECT_EQ(r.status, 3) << r.err;
  // Without --catalogs the DTD is out of reach (network refused).
  r = markprobe({"--nonet", "--noout", "--valid", good}, env);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Attempt to load network entity"), std::string::npos) << r.err;
  // --nocatalogs cancels --catalogs, so the result is the same as in the run without either.
  r = markprobe({"--catalogs", "--nocatalogs", "--nonet", "--noout", "--valid", good}, env);
  EXPECT_EQ(r.status, 3);
}

TEST_F(Packaged, CatalogsAddToTheSystemCatalog) {
  REQUIRE(kDocbook45 + "/catalog.xml");
  REQUIRE(kXhtml + "/xhtml1-strict.dtd");
  REQUIRE("/etc/xml/catalog");
  // The variable's catalog knows DocBook only; XHTML still comes from /etc/xml/catalog.
  std::string page = write("page.xhtml", kXhtmlPage);
  std::string article = write("article.xml", kDocbook45Article);
  // XML_CATALOG_FILES is left out here, unlike in the test above, so that the system catalog stays
  // in use beside the one from the variable.
  std::map<std::string, std::optional<std::string>> env = {
      {"SGML_CATALOG_FILES", kDocbook45 + "/catalog.xml"}};
  // Both documents go through one process, so the two catalogs must work side by side. An error in
  // either file would remain in the status, as a later good file does not reset it.
  RunResult r = markprobe({"--catalogs", "--nonet", "--noout", "--valid", page, article}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(Packaged, DocbookDtdByPathAndByPublicIdentifier) {
  REQUIRE(kDocbook45 + "/docbookx.dtd");
  REQUIRE("/etc/xml/catalog");
  // Written without a DOCTYPE, so the DTD can come only from the command line. The bad version
  // below has the same elements with the title behind the para, which breaks the order the DTD
  // asks for.
  std::string article = "<article><title>T</title><para>P</para></article>\n";
  std::string good = write("plain.xml", article);
  std::string bad = write("plainbad.xml", "<article><para>P</para><title>T</title></article>\n");
  RunResult r = markprobe({"--noout", "--dtdvalid", kDocbook45 + "/docbookx.dtd", good});
  EXPECT_EQ(r.status, 0) << r.err;
  r = markprobe({"--noout", "--dtdvalid", kDocbook45 + "/docbookx.dtd", bad});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Document " + bad + " does not validate against " + kDocbook45 +
                       "/docbookx.dtd\n"),
            std::string::npos)
      << r.err;
  // Here the DTD is named by its public identifier alone. A catalog has to turn that into a file,
  // which is why this test requires the system catalog as well.
  r = markprobe(
      {"--nonet", "--noout", "--dtdvalidfpi", "-//OASIS//DTD DocBook XML V4.5//EN", good});
  EXPECT_EQ(r.status, 0) << r.err;
  r = markprobe({"--nonet", "--noout", "--dtdvalidfpi", "-//OASIS//DTD DocBook XML V4.5//EN", bad});
  EXPECT_EQ(r.status, 3);
  // The DTD found through --path when its system identifier names no file here.
  std::string viaPath =
      write("viapath.xml", "<!DOCTYPE article SYSTEM \"nowhere/docbookx.dtd\">" + article);
  r = markprobe({"--noout", "--valid", "--load-trace", "--path", kDocbook45, viaPath});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Loaded URL=\"" + kDocbook45 + "/docbookx.dtd\" ID=\"(null)\"\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Packaged, XhtmlStrict) {
  REQUIRE(kXhtml + "/xhtml1-strict.dtd");
  REQUIRE("/etc/xml/catalog");
  std::string good = write("page.xhtml", kXhtmlPage);
  std::string bad = write("bad.xhtml", replace(kXhtmlPage, "<h1>Kit</h1>", "<h1><p>Kit</p></h1>"));
  // Bare text directly in body is refused by the strict DTD but allowed by the transitional one,
  // so this one page gives opposite results depending on the DTD used.
  std::string loose = write("loose.xhtml", replace(kXhtmlPage, "<h1>Kit</h1>", "Kit"));
  EXPECT_EQ(markprobe({"--nonet", "--noout", "--valid", good}).status, 0);
  EXPECT_EQ(markprobe({"--nonet", "--noout", "--valid", bad}).status, 3);
  EXPECT_EQ(markprobe({"--nonet", "--noout", "--valid", loose}).status, 3); // text in body
  // The page still names the strict DTD in its DOCTYPE. Success shows that --dtdvalid checks
  // against the DTD given on the command line instead of the one the document asks for.
  RunResult r = markprobe({"--noout", "--dtdvalid", kXhtml + "/xhtml1-transitional.dtd", loose});
  EXPECT_EQ(r.status, 0) << r.err;
  r = markprobe({"--nonet", "--noout", "--dtdvalidfpi", "-//W3C//DTD XHTML 1.0 Strict//EN", bad});
  EXPECT_EQ(r.status, 3);
}

TEST_F(Packaged, Docbook5RelaxNgAndXmlSchema) {
  const std::string rng = kDocbook5 + "/rng/5.0/docbook.rng";
  const std::string xsd = kDocbook5 + "/xsd/5.0/docbook.xsd";
  REQUIRE(rng);
  REQUIRE(xsd);
  std::string good = write("db5.xml", kDocbook5Article);
  // Puts a section inside a para, which both the RELAX NG and the W3C schema forbid, so one bad
  // file serves both passes of the loop.
  std::string bad = write(
      "db5bad.xml", replace(kDocbook5Article, "<command>make install</command>", "<section/>"));
  for (std::string opt : {"--relaxng", "--schema"}) {
    const std::string &schema = opt == "--relaxng" ? rng : xsd;
    RunResult r = markprobe({"--noout", opt, schema, good});
    EXPECT_EQ(r.status, 0) << opt << r.err;
    // Compared in full: a valid document produces this one line on standard error and nothing
    // else, so additional warnings from compiling the schema would fail the test.
    EXPECT_EQ(r.err, good + " validates\n") << opt;
    r = markprobe({"--noout", opt, schema, bad});
    EXPECT_EQ(r.status, 3) << opt;
    EXPECT_NE(r.err.find(bad + " fails to validate\n"), std::string::npos) << opt << r.err;
    // Checks two files in one run and looks for both verdicts, which shows that the streaming
    // reader applies the schema to each file and not just to the first.
    r = markprobe({"--stream", opt, schema, good, bad});
    EXPECT_EQ(r.status, 3) << opt;
    EXPECT_NE(r.err.find(good + " validates\n"), std::string::npos) << opt << r.err;
    EXPECT_NE(r.err.find(bad + " fails to validate\n"), std::string::npos) << opt << r.err;
  }
  // The W3C schema also validates the SAX event stream.
  RunResult r = markprobe({"--sax", "--noout", "--schema", xsd, good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, good + " validates\n");
  r = markprobe({"--sax", "--noout", "--schema", xsd, bad});
  EXPECT_EQ(r.status, 3);
}

} // namespace

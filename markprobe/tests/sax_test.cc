// SPDX-License-Identifier: LGPL-2.1-or-later
// The parse event trace of `markprobe --sax`, byte for byte on standard
// output of the real program.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/tools.h"

namespace {

// The trace cases use this directory as the working directory, so they can name their inputs with
// bare file names such as simple.xml.
std::string dataDir() {
  return kit_source_dir() + "/markprobe/tests/data/sax";
}

// Holds what the table-driven trace cases and the separate schema and error tests share: the check
// that the program exists and the way it is started. It keeps no state between runs.
class SaxTest : public ::testing::Test {
protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so an unbuilt program gives
  // this one message instead of a confusing output mismatch.
  void SetUp() override {
    struct stat st;
    ASSERT_EQ(stat(kit_bin("markprobe").c_str(), &st), 0) << "markprobe is not built";
  }

  // Runs markprobe in the fixture directory, so messages carry the short
  // file names given here.
  static RunResult run(std::vector<std::string> args) {
    // Since the working directory is the source tree's own fixture directory, a test that needs a
    // new input has to create it elsewhere and pass its path, as MalformedInputIsTracedAsErrors
    // does.
    RunOptions opts;
    opts.args = std::move(args);
    opts.cwd = dataDir();
    return run_tool("markprobe", std::move(opts));
  }
};

// One command line and the exact trace it must print. The name becomes part of the GoogleTest test
// name, so it has to be unique in the table and made of letters, digits and underscores. The
// expected text is a std::string because several rows are joined from shared pieces at run time.
struct Case {
  const char *name;
  std::vector<std::string> args;
  std::string out;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// parameter. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Used once for a single file and twice in a row for TwoFiles, which shows that each document gets
// its own full trace from setDocumentLocator to endDocument. The shared strings must stay above
// kCases, because dynamic initialization within a file runs in order of definition and the table
// copies them.
const std::string kSimpleSax2 = "SAX.setDocumentLocator()\n"
                                "SAX.startDocument()\n"
                                "SAX.startElementNs(a, NULL, NULL, 0, 0, 0)\n"
                                "SAX.characters(x, 1)\n"
                                "SAX.endElementNs(a, NULL, NULL)\n"
                                "SAX.endDocument()\n";

// The number after each value is its full length: hello is cut to 'hell...' and still reported as
// 5. The dots follow every value, even one shown whole, so hi appears as 'hi...' with length 2.
// The push parser row expects this same string.
const std::string kAttrsSax2 =
    "SAX.setDocumentLocator()\n"
    "SAX.startDocument()\n"
    // Values show at most their first 4 bytes, never the markup after them.
    "SAX.startElementNs(a, NULL, NULL, 0, 2, 0, b='hell...', 5, c='hi...', 2)\n"
    "SAX.startElementNs(e, NULL, NULL, 0, 0, 0)\n"
    "SAX.endElementNs(e, NULL, NULL)\n"
    "SAX.endElementNs(a, NULL, NULL)\n"
    "SAX.endDocument()\n";

// The first section holds 26 bytes but only 20 are printed, while the count stays 26. The second
// one is shorter than the limit and appears whole with its length of 3.
const std::string kCdata = "SAX.setDocumentLocator()\n"
                           "SAX.startDocument()\n"
                           "SAX.startElementNs(t, NULL, NULL, 0, 0, 0)\n"
                           "SAX.pcdata(0123456789abcdefghij, 26)\n"
                           "SAX.pcdata(<x>, 3)\n"
                           "SAX.endElementNs(t, NULL, NULL)\n"
                           "SAX.endDocument()\n";

// Everything reported before the root element opens, which is the same with and without --sax1, so
// both DTD rows start with it. Absent strings appear as (null) on some lines and as NULL on
// others, and the exact comparison depends on that difference.
const std::string kDtdHead = "SAX.setDocumentLocator()\n"
                             "SAX.startDocument()\n"
                             "SAX.internalSubset(r, -//K//DTD R//EN, r.dtd)\n"
                             "SAX.notationDecl(png, (null), viewer)\n"
                             "SAX.unparsedEntityDecl(pic, (null), pic.png, png)\n"
                             "SAX.entityDecl(who, 1, (null), (null), world)\n"
                             "SAX.getEntity(who)\n"
                             "SAX.entityDecl(ext, 2, -//K//EN, ext.xml, (null))\n"
                             "SAX.elementDecl(r, 3, ...)\n"
                             "SAX.attributeDecl(r, kind, 9, 1, a, ...)\n"
                             "SAX.attributeDecl(r, id, 2, 3, NULL, ...)\n"
                             "SAX.externalSubset(r, -//K//DTD R//EN, r.dtd)\n";

// The tracer hands out no entities, so the parser reports the reference as
// undeclared and passes it on as a reference event.
const std::string kDtdBodyTail = "SAX.characters(hello , 6)\n"
                                 "SAX.getEntity(who)\n"
                                 "SAX.error: Entity 'who' not defined\n"
                                 "SAX.reference(who)\n"
                                 "SAX.characters(!, 1)\n";

// Most inputs appear both with and without --sax1, because the two element callbacks print
// different lines: SAX1 gives prefixed names and whole values, SAX2 splits off prefix and URI and
// cuts values. In the multi-byte row, a two-byte character and 27 letters make 29 bytes, so byte
// 30 is only the first half of the next character. The expected text therefore ends in a lone
// \xc3, although the reported length is 32.
const Case kCases[] = {
    {"Simple", {"--sax", "simple.xml"}, kSimpleSax2},
    {"SimpleSax1",
     {"--sax", "--sax1", "simple.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElement(a)\n"
     "SAX.characters(x, 1)\n"
     "SAX.endElement(a)\n"
     "SAX.endDocument()\n"},
    {"Attributes", {"--sax", "attrs.xml"}, kAttrsSax2},
    {"AttributesSax1",
     {"--sax", "--sax1", "attrs.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElement(a, b='hello', c='hi')\n"
     "SAX.startElement(e)\n"
     "SAX.endElement(e)\n"
     "SAX.endElement(a)\n"
     "SAX.endDocument()\n"},
    {"Namespaces",
     {"--sax", "ns.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.warning: xmlns: URI u is not absolute\n"
     "SAX.startElementNs(r, NULL, 'u', 2, xmlns='u', xmlns:p='urn:p', 0, 0)\n"
     "SAX.startElementNs(e, p, 'urn:p', 0, 1, 0, p:at='v...', 1)\n"
     "SAX.characters(t, 1)\n"
     "SAX.endElementNs(e, p, 'urn:p')\n"
     "SAX.endElementNs(r, NULL, 'u')\n"
     "SAX.endDocument()\n"},
    {"NamespacesSax1",
     {"--sax", "--sax1", "ns.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElement(r, xmlns='u', xmlns:p='urn:p')\n"
     "SAX.startElement(p:e, p:at='v')\n"
     "SAX.characters(t, 1)\n"
     "SAX.endElement(p:e)\n"
     "SAX.endElement(r)\n"
     "SAX.endDocument()\n"},
    {"ProcessingInstructionsAndComments",
     {"--sax", "pi.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.processingInstruction(top, NULL)\n"
     "SAX.startElementNs(r, NULL, NULL, 0, 0, 0)\n"
     "SAX.processingInstruction(go, now)\n"
     "SAX.comment( note )\n"
     "SAX.endElementNs(r, NULL, NULL)\n"
     "SAX.endDocument()\n"},
    {"LongTextShowsThirtyBytes",
     {"--sax", "long.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElementNs(t, NULL, NULL, 0, 0, 0)\n"
     "SAX.characters(abcdefghijklmnopqrstuvwxyzabcd, 100)\n"
     "SAX.endElementNs(t, NULL, NULL)\n"
     "SAX.endDocument()\n"},
    {"MultiByteCharacterCutAtByteThirty",
     {"--sax", "utf8.xml"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElementNs(t, NULL, NULL, 0, 0, 0)\n"
     "SAX.characters(\xc3\xa9" +
         std::string(27, 'a') +
         "\xc3, 32)\n"
         "SAX.endElementNs(t, NULL, NULL)\n"
         "SAX.endDocument()\n"},
    {"CdataShowsTwentyBytes", {"--sax", "cdata.xml"}, kCdata},
    {"DtdDeclarationsAndEntities",
     {"--sax", "dtd.xml"},
     kDtdHead + "SAX.startElementNs(r, NULL, NULL, 0, 1, 1, kind='a...', 1)\n" + kDtdBodyTail +
         "SAX.endElementNs(r, NULL, NULL)\n"
         "SAX.endDocument()\n"},
    {"DtdDeclarationsSax1",
     {"--sax", "--sax1", "dtd.xml"},
     kDtdHead + "SAX.startElement(r)\n" + kDtdBodyTail +
         "SAX.endElement(r)\n"
         "SAX.endDocument()\n"},
    // Push parsing hands slices of its input buffer to the callbacks: the
    // lines must stay the same.
    {"PushCdata", {"--sax", "--push", "cdata.xml"}, kCdata},
    {"PushAttributes", {"--sax", "--push", "attrs.xml"}, kAttrsSax2},
    {"NooutIsSilent", {"--sax", "--noout", "simple.xml"}, ""},
    {"NooutIsSilentWithDtd", {"--sax", "--noout", "dtd.xml", "attrs.xml"}, ""},
    {"HtmlSax1",
     {"--sax", "--sax1", "--html", "page.html"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElement(html)\n"
     "SAX.startElement(head)\n"
     "SAX.startElement(title)\n"
     "SAX.characters(Page, 4)\n"
     "SAX.endElement(title)\n"
     "SAX.endElement(head)\n"
     "SAX.startElement(body)\n"
     "SAX.startElement(p)\n"
     "SAX.characters(Hello , 6)\n"
     "SAX.startElement(b)\n"
     "SAX.characters(world, 5)\n"
     "SAX.endElement(b)\n"
     "SAX.endElement(p)\n"
     "SAX.endElement(body)\n"
     "SAX.endElement(html)\n"
     "SAX.characters(\n, 1)\n"
     "SAX.endDocument()\n"},
    // An HTML attribute without a value leaves its quote open.
    {"HtmlAttributeWithoutValueSax1",
     {"--sax", "--sax1", "--html", "bool.html"},
     "SAX.setDocumentLocator()\n"
     "SAX.startDocument()\n"
     "SAX.startElement(html)\n"
     "SAX.startElement(body)\n"
     "SAX.startElement(input, checked=', type='box')\n"
     "SAX.endElement(input)\n"
     "SAX.endElement(body)\n"
     "SAX.endElement(html)\n"
     "SAX.endDocument()\n"},
    {"TwoFiles", {"--sax", "simple.xml", "simple.xml"}, kSimpleSax2 + kSimpleSax2},
};

// A parameterized suite needs its own fixture class, so the plain TEST_F tests can go on using
// SaxTest without a parameter. SetUp and run() are inherited.
class SaxTrace : public SaxTest, public ::testing::WithParamInterface<Case> {};

// Runs one row of kCases. All three checks are non-fatal, so a failing row shows its trace, its
// error text and its status together.
TEST_P(SaxTrace, ExactLines) {
  RunResult r = run(GetParam().args);
  // The whole output is compared, so a missing, extra or reordered event fails the row just as a
  // wrong byte does.
  EXPECT_EQ(r.out, GetParam().out);
  // Parse errors are trace lines too: nothing else is reported.
  EXPECT_EQ(r.err, "");
  // This holds for the DTD rows as well, whose traces contain an error line for the undefined
  // entity: that traced error leaves the status at 0.
  EXPECT_EQ(r.status, 0);
}

// The row name replaces GoogleTest's default index, giving names such as
// Files/SaxTrace.ExactLines/Simple. A filter on such a name keeps working when rows are added or
// moved.
INSTANTIATE_TEST_SUITE_P(Files, SaxTrace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

// The b element is still open when the end tag of a arrives. The file is made in a temporary
// directory and named through tmp.file(), since run() works in the fixture directory.
TEST_F(SaxTest, MalformedInputIsTracedAsErrors) {
  TempDir tmp;
  write_file(tmp.file("bad.xml"), "<a><b></a>\n");
  RunResult r = run({"--sax", tmp.file("bad.xml")});
  // Only the beginning is fixed, up to the first error. Which events follow depends on how the
  // parser recovers, so they are left open.
  EXPECT_TRUE(r.out.starts_with("SAX.setDocumentLocator()\nSAX.startDocument()\n"
                                "SAX.startElementNs(a, NULL, NULL, 0, 0, 0)\n"
                                "SAX.startElementNs(b, NULL, NULL, 0, 0, 0)\n"
                                "SAX.error: Opening and ending tag mismatch: b line 1 and a\n"))
      << r.out;
  // A nonzero status is acceptable for malformed input. Only values from 128 upwards are treated
  // as a crash.
  EXPECT_LT(r.status, 128) << "crashed: " << r.err;
}

// Validation and tracing work on the same parse: the events go to standard output as usual, and
// the verdict goes to standard error, so the two can be compared separately.
TEST_F(SaxTest, SchemaValidatesWhileTracing) {
  RunResult r = run({"--sax", "--schema", "order.xsd", "order.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SAX.setDocumentLocator()\n"
                   "SAX.startDocument()\n"
                   "SAX.startElementNs(order, NULL, NULL, 0, 1, 0, id='7...', 1)\n"
                   "SAX.startElementNs(item, NULL, NULL, 0, 0, 0)\n"
                   "SAX.characters(pen, 3)\n"
                   "SAX.endElementNs(item, NULL, NULL)\n"
                   "SAX.endElementNs(order, NULL, NULL)\n"
                   "SAX.endDocument()\n");
  // The message repeats the file name as given on the command line, which is short because run()
  // sets the working directory.
  EXPECT_EQ(r.err, "order.xml validates\n");
}

// With --noout the trace disappears, but the verdict and the status still report the failure.
TEST_F(SaxTest, SchemaFailureSetsStatusThree) {
  RunResult r = run({"--sax", "--noout", "--schema", "order.xsd", "bad-order.xml"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  // Only the end is compared, because the validator may print its own messages about the document
  // before the verdict.
  EXPECT_TRUE(r.err.ends_with("bad-order.xml fails to validate\n")) << r.err;
}

// The same valid document as in SchemaValidatesWhileTracing, but with --repeat the success message
// must not appear.
TEST_F(SaxTest, SchemaVerdictOnlyWithoutRepeat) {
  RunResult r = run({"--sax", "--noout", "--repeat", "--schema", "order.xsd", "order.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Only the verdict is ruled out here, so other text on standard error would not fail the test.
  EXPECT_EQ(r.err.find("validates"), std::string::npos) << r.err;
}

// This is stricter than the --repeat test: with --quiet a successful validation must leave
// standard error completely empty.
TEST_F(SaxTest, QuietSchemaSuccess) {
  RunResult r = run({"--sax", "--noout", "--quiet", "--schema", "order.xsd", "order.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// markprobe's command line: usage, version, option values and their
// interactions, exit codes. Every case runs the real program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/testing/tools.h"

namespace {

// Starts the real program in each test and compares its exit status, standard output and standard
// error with fixed text. markprobe() packs arguments, standard input and working directory into a
// RunOptions for run_tool, and a test that needs an environment variable fills in the RunOptions
// itself. Fixture tests share the document kSmall, and kSmallOut is what a plain run prints for
// it, so it serves as the sign that an option changed nothing. The statuses expected are 1 for a
// bad command line, 3 for invalid, 4 for malformed, 5 for a schema or 7 for a pattern that fails
// to compile, and 9 for exhausted memory.
RunResult markprobe(std::vector<std::string> args, const std::string &input = "",
                    const std::string &cwd = "") {
  RunOptions opts;
  opts.args = std::move(args);
  opts.input = input;
  opts.cwd = cwd;
  return run_tool("markprobe", std::move(opts));
}

const char kSmall[] = "<a>\n  <b x=\"1\">t</b>\n</a>\n";
// The input with an XML declaration in front: 26 bytes of kSmall plus 22 for the declaration line
// make 48. The whitespace inside the document comes back unchanged, so edits to kSmall must be
// repeated here.
const char kSmallOut[] = "<?xml version=\"1.0\"?>\n<a>\n  <b x=\"1\">t</b>\n</a>\n";

// Gives each TEST_F its own directory with small.xml in it. The plain TEST cases above and below
// do without it, since they need no input or write their own.
class Options : public ::testing::Test {
protected:
  TempDir dir;
  // Depends on dir being declared first: members are initialised in declaration order, so swapping
  // these two would use a directory that does not exist yet. Only the path is made here; SetUp
  // writes the content.
  std::string small = dir.file("small.xml");
  void SetUp() override { write_file(small, kSmall); }
};

TEST(Usage, NoArgumentsPrintsUsageAndFails) {
  RunResult r = markprobe({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> l = split_lines(r.err);
  // An assertion rather than an expectation, because the indexes below reach l[72] and would run
  // past the end of a shorter list. The 73 lines are the heading, the description, 64 options, 5
  // continuation lines, one blank line and the home page.
  ASSERT_EQ(l.size(), 73u);
  EXPECT_EQ(l[0], "Usage : " + kit_bin("markprobe") + " [options] XMLfiles ...");
  EXPECT_EQ(l[1], "\tParse the XML files and output the result of the parsing");
  EXPECT_EQ(l[37], "\t--output file or -o file: save to a given file");
  // The trailing blank is part of the expected text, here and in the --dtdattr line, so an editor
  // that strips blanks at line ends would break the comparison.
  EXPECT_EQ(l[51], "\t             otherwise XML Catalogs starting from ");
  EXPECT_EQ(l[52], "\t         file:///etc/xml/catalog are activated by default");
  EXPECT_EQ(l[59], "\t--dtdattr : loaddtd + populate the tree with inherited attributes ");
  EXPECT_EQ(l[70], "\t--max-ampl value: set maximum amplification factor");
  EXPECT_EQ(l[71], "");
  EXPECT_EQ(l[72], "Libxml project home page: https://gitlab.gnome.org/GNOME/libxml2");
}

// The usage text is fixed, line for line.
TEST(Usage, FullText) {
  RunResult r = markprobe({});
  EXPECT_EQ(r.err, "Usage : " + kit_bin("markprobe") +
                       " [options] XMLfiles ...\n"
                       "\tParse the XML files and output the result of the parsing\n"
                       "\t--version : display the version of the XML library used\n"
                       "\t--shell : run a navigating shell\n"
                       "\t--debug : dump a debug tree of the in-memory document\n"
                       "\t--debugent : debug the entities defined in the document\n"
                       "\t--copy : used to test the internal copy implementation\n"
                       "\t--recover : output what was parsable on broken XML documents\n"
                       "\t--huge : remove any internal arbitrary parser limits\n"
                       "\t--noent : substitute entity references by their value\n"
                       "\t--noenc : ignore any encoding specified inside the document\n"
                       "\t--noout : don't output the result tree\n"
                       "\t--path 'paths': provide a set of paths for resources\n"
                       "\t--load-trace : print trace of all external entities loaded\n"
                       "\t--nonet : refuse to fetch DTDs or entities over network\n"
                       "\t--nocompact : do not generate compact text nodes\n"
                       "\t--htmlout : output results as HTML\n"
                       "\t--nowrap : do not put HTML doc wrapper\n"
                       "\t--valid : validate the document in addition to std well-formed check\n"
                       "\t--postvalid : do a posteriori validation, i.e after parsing\n"
                       "\t--dtdvalid URL : do a posteriori validation against a given DTD\n"
                       "\t--dtdvalidfpi FPI : same but name the DTD with a Public Identifier\n"
                       "\t--insert : ad-hoc test for valid insertions\n"
                       "\t--quiet : be quiet when succeeded\n"
                       "\t--timing : print some timings\n"
                       "\t--repeat : repeat 100 times, for timing or profiling\n"
                       "\t--dropdtd : remove the DOCTYPE of the input docs\n"
                       "\t--html : use the HTML parser\n"
                       "\t--xmlout : force to use the XML serializer when using --html\n"
                       "\t--nodefdtd : do not default HTML doctype\n"
                       "\t--push : use the push mode of the parser\n"
                       "\t--maxmem nbbytes : limits memory allocation to nbbytes bytes\n"
                       "\t--nowarning : do not emit warnings from parser/validator\n"
                       "\t--noblanks : drop (ignorable?) blanks spaces\n"
                       "\t--nocdata : replace cdata section with text nodes\n"
                       "\t--nodict : create document without dictionary\n"
                       "\t--pedantic : enable additional warnings\n"
                       "\t--output file or -o file: save to a given file\n"
                       "\t--format : reformat/reindent the output\n"
                       "\t--encode encoding : output in the given encoding\n"
                       "\t--pretty STYLE : pretty-print in a particular style\n"
                       "\t                 0 Do not pretty print\n"
                       "\t                 1 Format the XML content, as --format\n"
                       "\t                 2 Add whitespace inside tags, preserving content\n"
                       "\t--compress : turn on gzip compression of output\n"
                       "\t--c14n : save in W3C canonical format v1.0 (with comments)\n"
                       "\t--c14n11 : save in W3C canonical format v1.1 (with comments)\n"
                       "\t--exc-c14n : save in W3C exclusive canonical format (with comments)\n"
                       "\t--nsclean : remove redundant namespace declarations\n"
                       "\t--testIO : test user I/O support\n"
                       "\t--catalogs : use SGML catalogs from $SGML_CATALOG_FILES\n"
                       "\t             otherwise XML Catalogs starting from \n"
                       "\t         file:///etc/xml/catalog are activated by default\n"
                       "\t--nocatalogs: deactivate all catalogs\n"
                       "\t--auto : generate a small doc on the fly\n"
                       "\t--xinclude : do XInclude processing\n"
                       "\t--noxincludenode : same but do not generate XInclude nodes\n"
                       "\t--nofixup-base-uris : do not fixup xml:base uris\n"
                       "\t--loaddtd : fetch external DTD\n"
                       "\t--dtdattr : loaddtd + populate the tree with inherited attributes \n"
                       "\t--stream : use the streaming interface to process very large files\n"
                       "\t--walker : create a reader and walk though the resulting doc\n"
                       "\t--pattern pattern_value : test the pattern support\n"
                       "\t--relaxng schema : do RelaxNG validation against the schema\n"
                       "\t--schema schema : do validation against the WXS schema\n"
                       "\t--schematron schema : do validation against a schematron\n"
                       "\t--sax1: use the old SAX1 interfaces for processing\n"
                       "\t--sax: do not build a tree but work just at the SAX level\n"
                       "\t--oldxml10: use XML-1.0 parsing rules before the 5th edition\n"
                       "\t--xpath expr: evaluate the XPath expression, imply --noout\n"
                       "\t--max-ampl value: set maximum amplification factor\n"
                       "\n"
                       "Libxml project home page: https://gitlab.gnome.org/GNOME/libxml2\n");
}

// Every option the usage text names is one the parser knows, in both
// spellings (-o has only the one).
TEST(Usage, EveryOptionItNamesIsAccepted) {
  // Seeded by hand because the usage text mentions -o in the middle of the --output line, where
  // the loop below, which takes one name from the start of a line, does not see it.
  std::vector<std::string> names = {"-o"};
  for (const std::string &line : split_lines(markprobe({}).err)) {
    // Continuation lines such as those under --pretty start with a tab and blanks, so they fail
    // this prefix test and add no names.
    if (line.rfind("\t--", 0) != 0)
      continue;
    // The search starts behind the tab and the two dashes and stops at a blank or a colon, since
    // some lines have no blank before the colon. For "\t--sax1: use" it gives end = 7, so the next
    // two lines cut out "--sax1" (6 characters from index 1) and "-sax1" (5 from index 2).
    size_t end = line.find_first_of(" :", 3);
    names.push_back(line.substr(1, end - 1));
    names.push_back(line.substr(2, end - 2));
  }
  // Guards the loop below against passing on an empty or shortened list: 64 option lines in two
  // spellings plus -o make 129 names. A new option in the usage text means raising the 64.
  ASSERT_EQ(names.size(), 1u + 2 * 64);
  for (const std::string &name : names) {
    // --version last: a value-taking option takes it as its value.
    RunResult r = markprobe({name, "--version"});
    // The status is left unchecked on purpose, as some of these runs do fail: --maxmem takes
    // "--version" as its number and rejects it. What matters is that the name itself was
    // recognised.
    EXPECT_EQ(r.err.find("Unknown option"), std::string::npos) << name << "\n" << r.err;
  }
}

TEST(Usage, UnknownOptionStopsBeforeAnyFile) {
  TempDir dir;
  write_file(dir.file("a.xml"), "<a/>");
  // Each spelling is close to a real option: a value joined with '=', a shortened name, a third
  // dash, and -o with two dashes. Together they pin down that names must match in full.
  for (const char *bad : {"--bogus", "--noout=1", "--nou", "---noout", "--o"}) {
    // The valid file comes before the bad option, so the empty output below shows that the whole
    // command line is read before the first file is processed.
    RunResult r = markprobe({dir.file("a.xml"), bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test; the file uses this form throughout. Here the message must come first, with the usage
    // text directly behind it.
    EXPECT_EQ(r.err.rfind(std::string("Unknown option ") + bad + "\nUsage : ", 0), 0u) << r.err;
  }
}

TEST(Usage, HtmlHeadIsNotWrittenWhenOptionsFail) {
  // --htmlout comes first and is already known when --bogus fails, so the wrapper must be held
  // back until the options have all been accepted.
  RunResult r = markprobe({"--htmlout", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("<html>"), std::string::npos);
  EXPECT_EQ(r.err.find("</body>"), std::string::npos);
}

TEST(Usage, OnlyOptionsMeansUsage) {
  // A run with valid options but no input is treated like an empty command line. The exceptions
  // tested below are --version, which succeeds alone, and --auto, which makes its own document.
  RunResult r = markprobe({"--noout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Usage : ", 0), 0u);
}

TEST(Version, ReportAloneSucceeds) {
  RunResult r = markprobe({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> l = split_lines(r.err);
  ASSERT_EQ(l.size(), 2u) << r.err;
  // The library number is matched exactly, so moving to another libxml2 release means updating
  // this line.
  EXPECT_EQ(l[0], kit_bin("markprobe") + ": using libxml version 20914");
  // Features in the fixed order, each followed by one blank.
  EXPECT_EQ(l[1].rfind("   compiled with: Threads Tree Output Push Reader Patterns ", 0), 0u);
  // The blanks at both ends make these matches on whole words, and the names between them must be
  // neighbours in this order. Features that lie between the checked groups can change without
  // failing the test.
  EXPECT_NE(l[1].find(" Iconv ICU ISO8859X "), std::string::npos) << l[1];
  EXPECT_NE(l[1].find(" RelaxNG Schemas Schematron "), std::string::npos) << l[1];
  EXPECT_EQ(l[1].back(), ' ');
}

TEST(Version, PrintedWhenParsedBeforeLaterErrors) {
  // The version report is written as soon as its option is read, so it still appears, ahead of the
  // error, when a later option ends the run with status 1.
  RunResult r = markprobe({"--version", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(kit_bin("markprobe") + ": using libxml version ", 0), 0u) << r.err;
  EXPECT_LT(r.err.find("using libxml"), r.err.find("Unknown option --bogus"));
}

// One rejected command line: args is appended to a file name, and err is the complete standard
// error expected, so usage text after the message would fail the case.
struct IntegerCase {
  std::vector<std::string> args;
  std::string err;
};

TEST(Integers, BadValuesEndTheRunAtOnce) {
  // The limits sit right next to the accepted values: 2147483648 is one above the largest
  // --maxmem, 4294967296 one above the largest --max-ampl, and 0 one below its smallest. Text and
  // trailing characters count as invalid, while a number too long for any integer type is still
  // reported as out of range. Messages name the option without dashes, whichever spelling was
  // used.
  const IntegerCase cases[] = {
      {{"--maxmem", "abc"}, "maxmem: invalid integer: abc\n"},
      {{"--maxmem", "12x"}, "maxmem: invalid integer: 12x\n"},
      {{"--maxmem", "2147483648"}, "maxmem: integer out of range: 2147483648\n"},
      {{"--maxmem", "99999999999999999999999"},
       "maxmem: integer out of range: 99999999999999999999999\n"},
      {{"--max-ampl", "0"}, "max-ampl: integer out of range: 0\n"},
      {{"--max-ampl", "4294967296"}, "max-ampl: integer out of range: 4294967296\n"},
      {{"-max-ampl", "x"}, "max-ampl: invalid integer: x\n"},
      {{"--maxmem"}, "maxmem: missing integer value\n"},
      {{"--max-ampl"}, "max-ampl: missing integer value\n"},
  };
  TempDir dir;
  write_file(dir.file("a.xml"), "<a/>");
  for (const auto &c : cases) {
    // The file has to come first. In the two cases without a value the option must be the last
    // argument, or it would take the file name as its number and report an invalid integer
    // instead.
    std::vector<std::string> args = {dir.file("a.xml")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err; // nothing was processed
  }
}

TEST_F(Options, GoodIntegerValuesAreAccepted) {
  // The first entry spells out its type because a range-for over a braced list must deduce one
  // element type, which the bare braces after it cannot supply. The values are the ends of both
  // ranges, and " +7" shows that a leading blank and a plus sign are allowed.
  for (std::vector<std::string> args : {std::vector<std::string>{"--maxmem", "0"},
                                        {"--maxmem", "2147483647"},
                                        {"--max-ampl", "1"},
                                        {"--max-ampl", "4294967295"},
                                        {"--max-ampl", " +7"}}) {
    args.push_back(small);
    RunResult r = markprobe(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    // Also shows that the extreme values do no harm: neither --maxmem 0 nor an amplification
    // factor of 1 disturbs the parse of this small document.
    EXPECT_EQ(r.out, kSmallOut);
  }
}

TEST_F(Options, OptionsAfterFilesApplyToThem) {
  // The file is named before --noout and still prints nothing, so options hold for the whole run
  // and not just for the files that follow them.
  RunResult r = markprobe({small, "--noout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Options, ValuesAreNeverFiles) {
  // The output file name is a value, not an input.
  std::string out = dir.file("out.xml");
  RunResult r = markprobe({"--output", out, small});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out), kSmallOut);
  // A value starting with '-' is still a value.
  r = markprobe({"-o", "-x", small}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("-x")), kSmallOut);
}

TEST_F(Options, OutputAsLastArgumentWritesToStdout) {
  // Without a value behind it, --output is quietly ignored, unlike --maxmem and --max-ampl, which
  // report a missing value and stop.
  RunResult r = markprobe({small, "--output"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSmallOut);
  // "-" names standard output for the serialiser.
  r = markprobe({"-o", "-", small}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSmallOut);
}

TEST_F(Options, DashReadsStandardInput) {
  RunResult r = markprobe({"-"}, kSmall);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSmallOut);
  for (const char *mode : {"--push", "--testIO", "--stream"}) {
    // The unclosed element must fail in each mode. A mode that ignored standard input, or took it
    // as empty without complaint, could pass the good document below but not both checks.
    r = markprobe({mode, "--noout", "-"}, "<a>");
    EXPECT_NE(r.status, 0) << mode;
    r = markprobe({mode, "-"}, kSmall);
    EXPECT_EQ(r.status, 0) << mode << r.err;
  }
}

TEST_F(Options, SeveralFilesInOrder) {
  std::string other = dir.file("other.xml");
  write_file(other, "<z/>");
  RunResult r = markprobe({small, other});
  // Every document is written with its own declaration, so the output is the two results joined in
  // argument order and not a single well-formed document.
  EXPECT_EQ(r.out, std::string(kSmallOut) + "<?xml version=\"1.0\"?>\n<z/>\n");
}

TEST_F(Options, LastErrorOfTheRunIsTheStatus) {
  std::string bad = dir.file("bad.xml");
  write_file(bad, "<a>");
  std::string invalid = dir.file("invalid.xml");
  // Well-formed but invalid: the internal subset declares a as EMPTY and the element holds text.
  // The unclosed bad.xml gives 4 and this one gives 3, which lets the status tell which file set
  // it.
  write_file(invalid, "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a>x</a>");
  EXPECT_EQ(markprobe({"--noout", bad, small}).status, 4); // never reset
  // The two runs differ only in file order. Bad then invalid ends with 3, invalid then bad with 4,
  // so the later error replaces the earlier one and neither the first nor the highest wins.
  EXPECT_EQ(markprobe({"--noout", "--valid", bad, invalid}).status, 3);
  EXPECT_EQ(markprobe({"--noout", "--valid", invalid, bad}).status, 4);
}

TEST_F(Options, AutoGeneratesADocument) {
  RunResult r = markprobe({"--auto"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<?xml version=\"1.0\"?>\n<info>abc</info>\n");
  // The generated document comes after the named files, although --auto stands before them on the
  // command line.
  r = markprobe({"--auto", small});
  EXPECT_EQ(r.out, std::string(kSmallOut) + "<?xml version=\"1.0\"?>\n<info>abc</info>\n");
}

TEST_F(Options, RepeatMultipliesAndShellForcesOne) {
  RunResult r = markprobe({"--repeat", "--timing", "--noout", small});
  EXPECT_EQ(r.status, 0);
  // A single line means that the timings of the separate steps are left out under --repeat and
  // just the total is printed.
  ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("100 iterations took ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 4), " ms\n");
  // The first --repeat sets 100 iterations and the second multiplies them by ten, giving 1000.
  r = markprobe({"--repeat", "--repeat", "--timing", "--noout", small});
  EXPECT_EQ(r.err.rfind("1000 iterations took ", 0), 0u) << r.err;
  // Repeated output: the document is serialised 100 times.
  r = markprobe({"--repeat", small});
  // Compares sizes rather than text: 100 copies of 48 bytes make 4800.
  EXPECT_EQ(r.out.size(), 100 * std::string(kSmallOut).size());
  // The shell prints its prompt once per session and "quit" ends it, so a single "/ > " shows that
  // one iteration ran. With the repeat count still in force there would be more prompts.
  r = markprobe({"--repeat", "--shell", small}, "quit\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/ > ");
}

TEST_F(Options, RepeatWithPushReusesTheContext) {
  RunResult r = markprobe({"--repeat", "--push", small});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 100 * std::string(kSmallOut).size());
  // The event trace gives a count that does not depend on the serialiser: each pass that reaches
  // the end of the document prints one SAX.endDocument() line.
  r = markprobe({"--repeat", "--push", "--sax", small});
  EXPECT_EQ(r.status, 0);
  size_t docs = 0;
  // The at++ step moves past the start of the match just counted; without it find would return the
  // same position forever.
  for (size_t at = 0; (at = r.out.find("SAX.endDocument()\n", at)) != std::string::npos; at++)
    docs++;
  EXPECT_EQ(docs, 100u);
}

TEST_F(Options, TimingLinesFollowThePipeline) {
  std::string dtd = dir.file("a.dtd");
  write_file(dtd, "<!ELEMENT a (b)><!ELEMENT b (#PCDATA)><!ATTLIST b x CDATA #IMPLIED>");
  // Nothing but timing lines may reach standard error here, since the loop below demands " took "
  // in every line. Saving to a file adds the "Saving" step.
  RunResult r = markprobe({"--timing", "--dtdvalid", dtd, "--output", dir.file("o"), small});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = split_lines(r.err);
  std::vector<std::string> labels;
  for (const auto &line : l) {
    size_t at = line.find(" took ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ms");
    labels.push_back(line.substr(0, at));
  }
  // The order is part of the contract: the document is saved before the DTD is even parsed, so
  // --dtdvalid cannot hold back output that turns out to be invalid.
  EXPECT_EQ(labels, (std::vector<std::string>{"Parsing", "Saving", "Parsing DTD",
                                              "Validating against DTD", "Freeing"}));
  // Reduces each line to the text before " took ". A line without it is kept whole, because find
  // then returns npos, so a stray message shows up as an unexpected label instead of vanishing.
  auto labelsOf = [](const std::string &err) {
    std::vector<std::string> out;
    for (const auto &line : split_lines(err))
      out.push_back(line.substr(0, line.find(" took ")));
    return out;
  };
  std::string rng = dir.file("a.rng");
  write_file(rng, "<element name=\"a\" xmlns=\"http://relaxng.org/ns/structure/1.0\">"
                  "<element name=\"b\"><attribute name=\"x\"/><text/></element></element>");
  // --quiet suppresses the "validates" message, which goes to standard error as well and would
  // otherwise appear among the labels. The schema is compiled before the document is parsed.
  r = markprobe({"--timing", "--quiet", "--noout", "--relaxng", rng, small});
  EXPECT_EQ(labelsOf(r.err),
            (std::vector<std::string>{"Compiling the schemas", "Parsing", "Validating", "Freeing"}))
      << r.err;
  r = markprobe({"--timing", "--stream", small});
  EXPECT_EQ(labelsOf(r.err), (std::vector<std::string>{"Parsing"})) << r.err;
  // The reader checks the document while it reads, so parsing and validating share one timing.
  // Nothing is listed for freeing a tree, as the plain --stream run above also shows.
  r = markprobe({"--timing", "--stream", "--quiet", "--relaxng", rng, small});
  EXPECT_EQ(labelsOf(r.err),
            (std::vector<std::string>{"Compiling the schemas", "Parsing and validating"}))
      << r.err;
  // With --repeat only the copy test still times itself.
  r = markprobe({"--timing", "--repeat", "--copy", "--noout", small});
  l = split_lines(r.err);
  // Each of the 100 copies prints two lines, one for copying and one for freeing the original, and
  // the total adds one: 2 * 100 + 1 = 201, with the total at index 200.
  ASSERT_EQ(l.size(), 201u) << r.err;
  EXPECT_EQ(l[0].rfind("Copying took ", 0), 0u);
  EXPECT_EQ(l[1].rfind("Freeing original took ", 0), 0u);
  EXPECT_EQ(l[200].rfind("100 iterations took ", 0), 0u);
}

TEST_F(Options, PathListsAndTheirLimit) {
  // The DTD is found through the path list: directories split at blanks and ';'.
  TempDir dtds;
  write_file(dtds.file("found.dtd"), "<!ELEMENT a (b)><!ELEMENT b (#PCDATA)>"
                                     "<!ATTLIST b x CDATA #IMPLIED>");
  std::string doc = dir.file("doc.xml");
  // The directory "nowhere" does not exist beside the document, so the system identifier cannot be
  // opened as written. The path search then uses its last part, found.dtd.
  write_file(doc, "<!DOCTYPE a SYSTEM \"nowhere/found.dtd\"><a><b x=\"1\">t</b></a>");
  // The value mixes both separators and leaves an empty entry between the two semicolons. x and y
  // do not exist and are passed over before the real directory is reached.
  RunResult r =
      markprobe({"--noout", "--valid", "--load-trace", "--path", "x;;y " + dtds.path(), doc});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Loaded URL=\"" + dtds.path() + "/found.dtd\" ID=\"(null)\"\n"),
            std::string::npos)
      << r.err;
  // A resource found where it is named is never looked up in the path.
  TempDir here;
  // Contradicts the DTD of the same name in dtds: this one wants a to be empty, the other wants a
  // b inside it. The validation result therefore tells which of the two was loaded.
  write_file(here.file("found.dtd"), "<!ELEMENT a EMPTY>");
  std::string direct = here.file("direct.xml");
  write_file(direct, "<!DOCTYPE a SYSTEM \"found.dtd\"><a><b x=\"1\">t</b></a>");
  r = markprobe({"--noout", "--valid", "--load-trace", "--path", dtds.path(), direct});
  EXPECT_EQ(r.status, 3); // the local DTD wants an empty a
  EXPECT_NE(r.err.find("Loaded URL=\"" + here.file("found.dtd") + "\" ID=\"(null)\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(dtds.path()), std::string::npos) << r.err;
  // Without the path the DTD is missing and the document is not valid.
  r = markprobe({"--noout", "--valid", doc});
  EXPECT_EQ(r.status, 3) << r.err;

  std::string many;
  // Builds d0 to d64, which is 65 entries and one more than the limit of 64.
  for (int i = 0; i < 65; i++)
    many += "d" + std::to_string(i) + " ";
  r = markprobe({"--path", many, small});
  // Too many paths sets the failure status but does not stop the run, unlike a bad integer. A
  // caller sees 1 together with complete output.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "MAX_PATHS reached: too many paths\n");
  EXPECT_EQ(r.out, kSmallOut); // the run goes on
  std::string exactly64;
  // Exactly at the limit, this time with semicolons. The one behind d63 must not count as a
  // further, empty entry, or this list would be refused too.
  for (int i = 0; i < 64; i++)
    exactly64 += "d" + std::to_string(i) + ";";
  r = markprobe({"--path", exactly64, small});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Options, WarningAndPedanticLastOneWins) {
  std::string doc = dir.file("ped.xml");
  // An undeclared entity in a standalone document without a DTD is a
  // pedantic-level warning only for an empty internal subset: use a
  // version-less encoding declaration warning instead.
  write_file(
      doc, "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\"> <!ENTITY e \"y\">]><a>&e;</a>");
  // The entity e is declared twice, which is no error but draws a warning. Both runs use the same
  // document and flags and differ only in their order, and since a warning leaves the status at 0,
  // standard error is the place to look.
  RunResult ped = markprobe({"--nowarning", "--pedantic", "--noout", doc});
  RunResult nowarn = markprobe({"--pedantic", "--nowarning", "--noout", doc});
  EXPECT_EQ(ped.status, 0);
  EXPECT_EQ(nowarn.status, 0);
  EXPECT_NE(ped.err.find("warning"), std::string::npos) << ped.err;
  EXPECT_EQ(nowarn.err, "");
}

TEST_F(Options, IndentFromTheEnvironment) {
  RunOptions opts;
  opts.args = {"--format", small};
  // The variable holds the indent text itself. Under --format the two blanks of the input are
  // replaced by it, so the expected output has the tab alone in front of b.
  opts.env["MARKPROBE_INDENT"] = "\t";
  RunResult r = run_tool("markprobe", opts);
  EXPECT_EQ(r.out, "<?xml version=\"1.0\"?>\n<a>\n\t<b x=\"1\">t</b>\n</a>\n");
}

TEST_F(Options, CatalogsNeedTheVariable) {
  RunResult r = markprobe({"--catalogs", small});
  EXPECT_EQ(r.status, 0);
  // A missing variable is worth a message but no failure: the status stays 0 and the document is
  // printed. With --nocatalogs added, the variable is not looked for and the message goes away.
  EXPECT_EQ(r.err, "Variable $SGML_CATALOG_FILES not set\n");
  EXPECT_EQ(r.out, kSmallOut);
  r = markprobe({"--catalogs", "--nocatalogs", small});
  EXPECT_EQ(r.err, "");
}

TEST_F(Options, MemoryLimit) {
  // A tiny limit makes the parse fail for lack of memory.
  RunResult r = markprobe({"--maxmem", "1000", small});
  EXPECT_EQ(r.status, 9) << r.err;
  EXPECT_NE(r.err.find("Maximum memory exceeded (1000 bytes)\n"), std::string::npos);
  // A generous one changes nothing, also for realloc-heavy input.
  std::string big = dir.file("big.xml");
  std::string text = "<a>";
  // The loop produces about 71 KB of input. The limit of 200000 bytes further down is larger than
  // the file but smaller than what parsing it needs, so memory runs out partway through the
  // document rather than at the start.
  for (int i = 0; i < 2000; i++)
    text += "<item n=\"" + std::to_string(i) + "\">some text here</item>";
  text += "</a>";
  write_file(big, text);
  r = markprobe({"--maxmem", "50000000", "--noout", big});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A limit between: still no crash, the out-of-memory result.
  r = markprobe({"--maxmem", "200000", "--noout", big});
  EXPECT_EQ(r.status, 9) << r.err;
  EXPECT_NE(r.err.find("Maximum memory exceeded (200000 bytes)\n"), std::string::npos);
}

TEST_F(Options, SchematronFailureEndsTheRunFirst) {
  std::string sch = dir.file("bad.sch");
  // Well-formed XML with a root that is no Schematron element, so it is the compile step that
  // fails and not the reading of the file.
  write_file(sch, "<notschematron/>");
  RunResult r = markprobe({"--schematron", sch, small});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("Schematron schema " + sch + " failed to compile\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Options, SchemaCompileFailuresEndTheRun) {
  std::string bad = dir.file("bad.schema");
  // This root belongs to neither schema language, which lets one file serve both options and both
  // modes.
  write_file(bad, "<nothing/>");
  RunResult r = markprobe({"--relaxng", bad, small});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("Relax-NG schema " + bad + " failed to compile\n"), std::string::npos);
  EXPECT_EQ(r.out, "");
  r = markprobe({"--schema", bad, small});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("WXS schema " + bad + " failed to compile\n"), std::string::npos);
  // In stream mode nothing is compiled up front: the reader reports per file.
  r = markprobe({"--stream", "--relaxng", bad, small});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("Relax-NG schema " + bad + " failed to compile\n"), std::string::npos);
  r = markprobe({"--stream", "--schema", bad, small});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("XSD schema " + bad + " failed to compile\n"), std::string::npos);
}

TEST_F(Options, PatternCompileFailure) {
  // The predicate is opened and not closed. The pattern is compiled before any file is handled,
  // hence the empty output.
  RunResult r = markprobe({"--pattern", "//[", small});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.err.find("Pattern //[ failed to compile\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Options, HtmlOutWrapsErrors) {
  std::string bad = dir.file("bad.xml");
  // The reference lacks its semicolon. It also puts '<', '>' and '&' on the quoted source line, so
  // the test sees them escaped in the HTML output.
  write_file(bad, "<a>&amp</a>");
  RunResult r = markprobe({"--htmlout", "--noout", bad});
  EXPECT_EQ(r.status, 4);
  std::vector<std::string> l = split_lines(r.err);
  ASSERT_GE(l.size(), 6u) << r.err;
  EXPECT_EQ(l[0], "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"");
  EXPECT_EQ(l[1], "\t\"http://www.w3.org/TR/REC-html40/loose.dtd\">");
  EXPECT_EQ(l[2], "<html><head><title>" + kit_bin("markprobe") + " output</title></head>");
  EXPECT_EQ(l[3], "<body bgcolor=\"#ffffff\"><h1 align=\"center\">" + kit_bin("markprobe") +
                      " output</h1>");
  EXPECT_EQ(l[4], "<p>" + bad + ":1: <b>error</b>: EntityRef: expecting ';'");
  EXPECT_EQ(l[5], "</p>");
  EXPECT_EQ(l[6], "<pre>");
  EXPECT_EQ(l[7], "&lt;a&gt;&amp;amp&lt;/a&gt;");
  // The closing part is 21 characters long: 6 for </pre>, 7 each for </body> and </html>, and the
  // newline.
  EXPECT_EQ(r.err.substr(r.err.size() - 21), "</pre></body></html>\n");

  // HTML parser errors get the same form.
  std::string page = dir.file("m.html");
  write_file(page, "<p>x</i>");
  // --nowrap drops the page head and tail but keeps the markup around each message. The stray end
  // tag is reported as an error, yet the HTML parser recovers and the status stays 0.
  r = markprobe({"--htmlout", "--nowrap", "--html", "--noout", page});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "<p>" + page +
                       ":1: <b>error</b>: Unexpected end tag : i\n</p>\n<pre>\n"
                       "&lt;p&gt;x&lt;/i&gt;\n        ^\n</pre>");
  r = markprobe({"--htmlout", "--nowrap", "--noout", bad});
  EXPECT_EQ(r.err.rfind("<p>" + bad + ":1: <b>error</b>: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("</body>"), std::string::npos);
  // The old SAX1 interface gets the same form, in the tree builder and in
  // the tracing handler, and keeps its SAX1 events.
  const std::string para = "<p>" + bad +
                           ":1: <b>error</b>: EntityRef: expecting ';'\n</p>\n"
                           "<pre>\n&lt;a&gt;&amp;amp&lt;/a&gt;\n       ^\n</pre>";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--sax1"}, {"--sax1", "--push"}, {"--sax1", "--testIO"}}) {
    // The shared options go behind the mode flags, and all three ways of feeding the parser must
    // then give the same text, byte for byte.
    args.insert(args.end(), {"--htmlout", "--nowrap", "--noout", bad});
    r = markprobe(args);
    EXPECT_EQ(r.status, 4) << args[1];
    EXPECT_EQ(r.err, para) << args[1];
  }
  r = markprobe({"--sax", "--sax1", "--htmlout", "--nowrap", bad});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, para);
  // Events go to standard output and messages to standard error, so the two can be compared
  // separately. After the error no end of element a is reported, but the document is still closed.
  EXPECT_EQ(r.out, "SAX.setDocumentLocator()\nSAX.startDocument()\nSAX.startElement(a)\n"
                   "SAX.endDocument()\n");
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// The interactive shell of `markprobe --shell`, driven through standard input
// on the real program.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/tools.h"

namespace {

// SetUp copies these files into each test's work directory. The tests that compare a full
// directory listing, SaveBackToOriginalAfterEdit and SaveAndWriteFollowLinks, spell out the same
// six names, so a file added here has to be added there too.
const char *const kFixtures[] = {"book.xml",   "book.dtd",  "book.rng",
                                 "strict.rng", "other.xml", "page.html"};

// Reads the source copy, which the shell never works on. Tests compare against it to tell whether
// the copy in the work directory was changed.
std::string fixture(const std::string &name) {
  return read_file(kit_source_dir() + "/markprobe/tests/data/shell/" + name);
}

// A set makes listings comparable without regard to the order in which the directory returns its
// entries.
std::set<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names = list_dir(dir);
  return {names.begin(), names.end()};
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty,
// because the search position would then never advance and the loop would not end.
size_t count(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size()))
    n++;
  return n;
}

// Gives each test its own work directory with fresh copies of the fixtures. GoogleTest builds a
// new fixture object for every test, so a script may save, overwrite or add files without
// affecting other tests.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    struct stat st;
    // Being fatal, this also stops the copying below, and GoogleTest then skips the test body.
    ASSERT_EQ(stat(kit_bin("markprobe").c_str(), &st), 0) << "markprobe is not built";
    for (const char *name : kFixtures)
      write_file(dir.file(name), fixture(name));
  }

  // Runs the shell on file (relative to the work directory) with script
  // as standard input.
  RunResult shell(const std::string &script, const std::string &file = "book.xml",
                  std::vector<std::string> extra = {}) {
    // Every call starts a new process. The current node, the namespace registrations and unsaved
    // edits are gone by the next call, while files written to the work directory remain for it.
    RunOptions opts;
    // The extra options, such as --html or --noent, come first on the command line, followed by
    // --shell and the document.
    opts.args = std::move(extra);
    opts.args.push_back("--shell");
    opts.args.push_back(file);
    opts.input = script;
    // Relative names inside a script, as in save copy.xml or load other.xml, therefore resolve in
    // the work directory, where the tests look for the results.
    opts.cwd = dir.path();
    return run_tool("markprobe", std::move(opts));
  }

  // Both the program's working directory and the place where tests prepare inputs and inspect
  // results. It lives as long as the fixture object, so it spans all shell() calls of one test.
  TempDir dir;
};

// A script and the full output it must give. The input is not echoed, so each output is a prompt
// followed directly by what the command prints. End of input comes after one more prompt, so three
// blank lines give four prompts, while exit, quit and bye give none after themselves. In ls lines
// the number is the child count for elements and the length for text: book shows 5 for its five
// children, and "alpha beta" shows 10.
struct Case {
  const char *name;
  const char *script;
  const char *out;
};

// Exact standard output (prompts included) for short scripts.
const Case kCases[] = {
    {"EndOfInputAtOnce", "", "/ > "},
    {"BlankLinesJustPrompt", "\n   \t \n\r\n", "/ > / > / > / > "},
    {"CrLfLineEnds", "cd /book\r\npwd\r\n", "/ > book > /book\nbook > "},
    {"ExitEndsAtOnce", "exit\nls\n", "/ > "},
    {"QuitEndsAtOnce", "quit\nls\n", "/ > "},
    {"ByeEndsAtOnce", "bye\nls\n", "/ > "},
    {"CommandsAreCaseSensitive", "LS\n", "/ > Unknown command LS\n/ > "},
    {"FreeIsUnknown", "free\n", "/ > Unknown command free\n/ > "},
    {"UnknownKeepsOnlyTheWord", "frob  a b \n", "/ > Unknown command frob\n/ > "},
    {"LastLineWithoutNewline", "cd book\npwd", "/ > book > /book\nbook > "},

    // Prompts follow the current node.
    {"CdToRootElement", "cd book\n", "/ > book > "},
    {"CdToPrefixedElement", "setrootns\ncd /book/x:title\n", "/ > / > x:title > "},
    {"CdToAttribute", "cd /book/@lang\n", "/ > lang > "},
    {"CdToText", "cd //para[1]/text()\n", "/ > //para[1]/text() is a 2 Node Set\n/ > "},
    {"CdToTextNode", "cd /book/chapter[1]/para[2]/text()\n", "/ > text > "},
    {"CdBackToDocument", "cd /book/chapter[1]\ncd\n", "/ > chapter > / > "},
    {"CdTrailingSlashIgnored", "cd /book/chapter[2]/\n", "/ > chapter > "},
    {"CdSlashAlone", "cd book\ncd /\n", "/ > book > / > "},
    {"CdRelative", "cd book\ncd chapter[1]\ncd para[2]\npwd\n",
     "/ > book > chapter > para > /book/chapter[1]/para[2]\npara > "},
    {"CdParent", "cd /book/chapter[1]/para[1]\ncd ..\npwd\n",
     "/ > para > chapter > /book/chapter[1]\nchapter > "},
    {"CdTwoNodes", "cd /book/chapter\n", "/ > /book/chapter is a 2 Node Set\n/ > "},
    {"CdNothing", "cd /book/nothing\n", "/ > /book/nothing is a 0 Node Set\n/ > "},
    {"CdNumber", "cd count(//para)\n", "/ > count(//para) is a number\n/ > "},
    {"CdBoolean", "cd 1=1\n", "/ > 1=1 is a Boolean\n/ > "},
    {"CdString", "cd string(/book/@lang)\n", "/ > string(/book/@lang) is a string\n/ > "},
    {"CdBadExpression", "cd /book[\n", "/ > /book[: no such node\n/ > "},
    {"CdNamespace", "cd /book/namespace::x\nls\npwd\nbase\nset <a/>\ncat\ndir\ncd /book\n",
     "/ > cannot cd to namespace\n? > NULL\n? > ? > NULL\n? > NULL\n? > NULL\n? > NULL\n"
     "? > book > "},
    {"CdUnregisteredPrefix", "cd /book/x:title\n", "/ > /book/x:title: no such node\n/ > "},

    // pwd and whereis.
    {"PwdAtDocument", "pwd\n", "/ > /\n/ > "},
    {"PwdOnAttribute", "cd /book/@lang\npwd\n", "/ > lang > /book/@lang\nlang > "},
    {"WhereisWithoutArgument", "cd /book/chapter[2]\nwhereis\n",
     "/ > chapter > /book/chapter[2]\nchapter > "},
    {"WhereisEachNode", "whereis //para\n",
     "/ > /book/chapter[1]/para[1]\n/book/chapter[1]/para[2]\n/book/chapter[2]/para\n/ > "},
    {"WhereisNumber", "whereis 1+1\n", "/ > 1+1 is a number\n/ > "},

    // ls: the node line and the listing rules.
    {"LsDocument", "ls\n",
     "/ > ?--        1 book\n"
     "c--        5 \n"
     "-an        5 book\n"
     "/ > "},
    {"LsElement", "cd book\nls\n",
     "/ > book > ---        1 x:title\n"
     "-a-        2 chapter\n"
     "c--       12 \n"
     "-a-        1 chapter\n"
     "p--        0 done\n"
     "book > "},
    {"LsText", "ls /book/chapter[1]/para[1]\n", "/ > t--       10 alpha beta\n/ > "},
    {"LsTextNodeItself", "cd /book/chapter[1]/para[2]/text()\nls\n",
     "/ > text > t--        5 gamma\ntext > "},
    {"LsAttribute", "ls /book/@lang\n", "/ > t--        2 en\n/ > "},
    {"LsEmptyPi", "ls /book/processing-instruction()\n", "/ > p--        0 done\n/ > "},
    {"LsEachSelected", "ls /book/chapter\n",
     "/ > ---        1 para\n---        1 para\n---        1 para\n/ > "},
    {"LsNamespaces", "ls /book/namespace::*\n",
     "/ > n        1 xml -> http://www.w3.org/XML/1998/namespace\n"
     "n        1 x -> urn:x\n/ > "},
    {"LsNothingSelected", "ls /none\n", "/ > / > "},
    {"LsString", "ls 'a'\n", "/ > 'a' is a string\n/ > "},

    // du: the element outline.
    {"DuDocument", "du\n",
     "/ > /\nbook\n  x:title\n  chapter\n    para\n    para\n  chapter\n    para\n/ > "},
    {"DuElementStaysInSubtree", "cd /book/chapter[1]\ndu\n",
     "/ > chapter > chapter\n  para\n  para\nchapter > "},
    {"DuEachSelected", "du /book/chapter\n", "/ > chapter\n  para\n  para\nchapter\n  para\n/ > "},
    {"DuLeafPrintsNothing", "du /book/chapter[1]/para[1]/text()\n", "/ > / > "},
    {"DuWithoutCurrentNode", "cd /book/namespace::x\ndu\ndu /book\n",
     "/ > cannot cd to namespace\n? > ? > ? > "},

    // grep walks on past the current subtree.
    {"GrepFromNestedElement", "cd /book/chapter[1]/para[1]\ngrep alpha\n",
     "/ > para > /book/chapter[1]/para[1] : t--       10 alpha beta\n"
     "/book/comment() : c--       12 \n"
     "/book/chapter[2]/para : t--       11 alpha again\n"
     "para > "},
    {"GrepListsTheParent", "cd book\ngrep Shell\n",
     "/ > book > /book/x:title : t--        5 Shell\nbook > "},
    {"GrepAfterSubtreeOnly", "cd /book/chapter[2]\ngrep beta\n", "/ > chapter > chapter > "},
    {"GrepTopComment", "grep top\n", "/ > /comment() : c--        5 \n/ > "},

    // cat prints nodes; with a path each is preceded by the separator.
    {"CatElement", "cd /book/chapter[2]\ncat\n",
     "/ > chapter > <chapter id=\"c2\" xml:base=\"sub/\">\n  <para>alpha again</para>\n"
     "</chapter>\nchapter > "},
    {"CatThreeNodes", "cat //para\n",
     "/ >  -------\n<para>alpha beta</para>\n"
     " -------\n<para>gamma</para>\n"
     " -------\n<para>alpha again</para>\n/ > "},
    {"CatAttribute", "cat /book/@lang\n", "/ >  -------\n lang=\"en\"\n/ > "},

    // base and setbase.
    {"BaseOfDocument", "base\n", "/ > book.xml\n/ > "},
    {"BaseInherited", "cd /book/chapter[2]/para\nbase\n", "/ > para > sub/\npara > "},
    {"SetbaseChangesBase", "cd /book/chapter[1]\nsetbase http://example.org/doc/\nbase\ncat\n",
     "/ > chapter > chapter > http://example.org/doc/\n"
     "chapter > <chapter id=\"c1\" xml:base=\"http://example.org/doc/\">\n"
     "  <para>alpha beta</para>\n  <para>gamma</para>\n</chapter>\nchapter > "},

    // set replaces the children with the parsed fragment.
    {"SetReplacesContent", "cd /book/chapter[2]\nset <para>new</para><para>two</para>\ncat\nls\n",
     "/ > chapter > chapter > <chapter id=\"c2\" xml:base=\"sub/\">\n  <para>new</para>\n"
     "  <para>two</para>\n</chapter>\nchapter > ---        1 para\n---        1 para\nchapter > "},
    {"SetBadFragmentKeepsNode", "cd /book/chapter[2]\nset <para>\ncat\n",
     "/ > chapter > failed to parse content\n"
     "chapter > <chapter id=\"c2\" xml:base=\"sub/\">\n  <para>alpha again</para>\n"
     "</chapter>\nchapter > "},
    {"SetOnDocument", "set <fresh>x</fresh>\nls\ncat\n",
     "/ > / > ---        1 fresh\n/ > <?xml version=\"1.0\"?>\n<fresh>x</fresh>\n\n/ > "},
    {"SetEmptyFails", "cd /book/chapter[1]\nset \nls\n",
     "/ > chapter > failed to parse content\nchapter > ---        1 para\n---        1 para\n"
     "chapter > "},

    // XPath evaluation and namespace registration.
    {"XpathNeedsExpression", "xpath\n", "/ > xpath: expression required\n/ > "},
    {"XpathRelativeToCurrent", "cd /book/chapter[1]\nxpath count(para)\n",
     "/ > chapter > Object is a number : 2\nchapter > "},
    {"SetnsTwoPrefixes", "setns a=urn:x b=urn:y\nxpath count(//a:title)\n",
     "/ > / > Object is a number : 1\n/ > "},
    {"SetnsWithoutEquals", "setns ab\n", "/ > setns: prefix=[nsuri] required\n/ > "},
    {"SetnsEmpty", "setns\n", "/ > setns: prefix=[nsuri] required\n/ > "},
    {"SetnsStopsAtBadPair", "setns a=urn:x junk\nxpath count(//a:title)\n",
     "/ > setns: prefix=[nsuri] required\n/ > Object is a number : 1\n/ > "},
    {"SetnsEmptyPrefixRefused", "setns a=urn:a =urn:b\nxpath count(//a:title)\n",
     "/ > Error: unable to register NS with prefix=\"\" and href=\"urn:b\"\n"
     "/ > Object is a number : 0\n/ > "},
    {"SetrootnsRegistersRootDeclarations", "setrootns\nxpath count(//x:title)\n",
     "/ > / > Object is a number : 1\n/ > "},

    // write and save messages.
    {"WriteNeedsName", "write\n", "/ > Write command requires a filename argument\n/ > "},
    {"WriteFailure", "cd book\nwrite no/such/dir/out.xml\n",
     "/ > book > Failed to write to no/such/dir/out.xml\nbook > "},
    {"SaveFailure", "save no/such/dir/out.xml\n",
     "/ > Failed to save to no/such/dir/out.xml\n/ > "},

    // Relax-NG validation reports with the shell's file name.
    {"RelaxngValid", "relaxng book.rng\n", "/ > book.xml validates\n/ > "},
    {"RelaxngMissingSchema", "relaxng missing.rng\n",
     "/ > xmlRelaxNGParse: could not load missing.rng\n"
     "Relax-NG schema missing.rng failed to compile\n/ > "},
    {"ValidateAgainstFullDtd", "validate book.dtd\n", "/ > / > "},
};

// Lets GoogleTest describe a failing row by its name; otherwise it would print the struct as raw
// bytes.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Adds the table row as a parameter to the shared fixture, so each row also runs in its own fresh
// work directory.
class ShellScript : public ShellTest, public ::testing::WithParamInterface<Case> {};

// Every row uses book.xml and must end with status 0, including rows whose commands fail: a bad
// command is reported and the shell carries on. Standard error is not compared here, so library
// messages sent there do not matter to a row.
TEST_P(ShellScript, ExactOutput) {
  RunResult r = shell(GetParam().script);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam().out);
}

// Row names must be unique and limited to letters, digits and underscores, since they become the
// last part of the test name.
INSTANTIATE_TEST_SUITE_P(Commands, ShellScript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

// The complete help text between two prompts, tabs and column spacing included.
// EveryHelpWordIsACommand takes the same text apart by its layout, so a change of layout affects
// both tests.
TEST_F(ShellTest, HelpText) {
  RunResult r = shell("help\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "/ > "
            "\tbase         display XML base of the node\n"
            "\tsetbase URI  change the XML base of the node\n"
            "\tbye          leave shell\n"
            "\tcat [node]   display node or current node\n"
            "\tcd [path]    change directory to path or to root\n"
            "\tdir [path]   dumps information about the node (namespace, attributes, content)\n"
            "\tdu [path]    show the structure of the subtree under path or the current node\n"
            "\texit         leave shell\n"
            "\thelp         display this help\n"
            "\tfree         display memory usage\n"
            "\tload [name]  load a new document with name\n"
            "\tls [path]    list contents of path or the current directory\n"
            "\tset xml_fragment replace the current node content with the fragment parsed in "
            "context\n"
            "\txpath expr   evaluate the XPath expression in that context and print the result\n"
            "\tsetns nsreg  register a namespace to a prefix in the XPath evaluation context\n"
            "\t             format for nsreg is: prefix=[nsuri] (i.e. prefix= unsets a prefix)\n"
            "\tsetrootns    register all namespace found on the root element\n"
            "\t             the default namespace if any uses 'defaultns' prefix\n"
            "\tpwd          display current working directory\n"
            "\twhereis      display absolute path of [path] or current working directory\n"
            "\tquit         leave shell\n"
            "\tsave [name]  save this document to name or the original name\n"
            "\twrite [name] write the current node to the filename\n"
            "\tvalidate     check the document for errors\n"
            "\trelaxng rng  validate the document against the Relax-NG schemas\n"
            "\tgrep string  search for a string in the subtree\n"
            "/ > ");
}

// Every word the help lists is a command, free excepted.
TEST_F(ShellTest, EveryHelpWordIsACommand) {
  // Gets the command list from the program's own help, so a word added to the help is tried
  // without editing a second list.
  std::string help = shell("help\n").out;
  ASSERT_TRUE(help.starts_with("/ > ") && help.ends_with("/ > "));
  // Removes the four-character prompt at each end, which leaves only the help lines, the last one
  // still ending in a newline.
  help = help.substr(4, help.size() - 8);
  std::vector<std::string> words;
  // Each step moves to the character after the next newline. The final newline puts the position
  // exactly at the end of the text, which ends the loop; without it the search would give npos,
  // and adding 1 would wrap to 0 and start over. In a line starting with a tab and "base ", the
  // first blank is at offset 5, so the word is the 4 characters after the tab.
  for (size_t pos = 0; pos < help.size(); pos = help.find('\n', pos) + 1)
    if (help.compare(pos, 2, "\t ") != 0) // not a continuation line
      words.push_back(help.substr(pos + 1, help.find(' ', pos) - pos - 1));
  // The help has 26 lines, two of which are continuation lines. The fixed count catches a parsing
  // slip that would otherwise leave the loop below with little or nothing to test.
  ASSERT_EQ(words.size(), 24u);
  for (const std::string &word : words) {
    // A new shell for each word, because bye, exit and quit end the session. The words are run
    // without arguments, so some only print a usage message, which still shows that they are
    // recognized.
    RunResult r = shell(word + "\n");
    EXPECT_EQ(r.status, 0) << word;
    // For free the message must stand at offset 4, directly after the first prompt. For every
    // other word it must not occur at all.
    EXPECT_EQ(r.out.find("Unknown command"), word == "free" ? 4u : std::string::npos) << word;
  }
}

TEST_F(ShellTest, PromptAndPathsStayWithinTheirBuffers) {
  // The prompt is cut to 499 characters, a path to 498.
  std::string big(600, 'b');
  // The element name alone is longer than both limits, so the prompt and the path are each cut
  // inside it.
  write_file(dir.file("big.xml"), "<" + big + "/>\n");
  RunResult r = shell("cd *\npwd\n", "big.xml");
  // The name and " > " make 603 characters. The cut at 499 removes the whole " > ", so the
  // expected prompt consists only of b's.
  std::string prompt = (big + " > ").substr(0, 499);
  // The path is cut after its leading slash and 497 b's. The newline after it is not part of the
  // cut text, and the second prompt follows on the next line.
  EXPECT_EQ(r.out, "/ > " + prompt + ("/" + big).substr(0, 498) + "\n" + prompt);
}

TEST_F(ShellTest, EntityReferencesAndCdata) {
  // Listings show entity references (kind e, size 1) and CDATA sections
  // (kind C, their length, no name); the outline and the search never
  // enter the entity's shared content.
  write_file(dir.file("ent.xml"), "<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE r [<!ENTITY e \"<q>hi</q>\">]>\n"
                                  "<r>a&e;b<![CDATA[cdata]]></r>\n");
  // The three nodes around the entity reference and the CDATA section have different kinds, so one
  // ls covers them all. The search for hi must find nothing, since that text exists only inside
  // the entity, and cat must write the reference back as &e; instead of its content.
  RunResult r = shell("cd r\nls\ndu\ngrep hi\ncat\n", "ent.xml");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/ > r > t--        1 a\n"
                   "e--        1 e\n"
                   "t--        1 b\n"
                   "C--        5 \n"
                   "r > r\n"
                   "r > r > <r>a&e;b<![CDATA[cdata]]></r>\n"
                   "r > ");
}

TEST_F(ShellTest, LongLinesAreReadInPieces) {
  // 499 characters make one piece: "cd " and 496 x's, whose argument keeps
  // 399 of them. The remaining 104 x's are a command line of their own: a
  // 99-character word, the rest of it spilling into the argument.
  std::string line = "cd " + std::string(600, 'x') + "\n";
  // The line has 3 + 600 = 603 characters before its newline, and 603 - 499 leaves the 104 that
  // are read as a second command.
  RunResult r = shell(line);
  EXPECT_EQ(r.status, 0);
  // The argument cut to 399 x's is a valid XPath name test that matches nothing, hence the empty
  // node set. The prompt before "Unknown command" shows that the remainder was handled as a
  // separate command.
  EXPECT_EQ(r.out, "/ > " + std::string(399, 'x') + " is a 0 Node Set\n" + "/ > Unknown command " +
                       std::string(99, 'x') + "\n/ > ");
}

TEST_F(ShellTest, OverlongCommandWordSpillsIntoArgument) {
  // A 105-character word: the command is its first 99 characters.
  RunResult r = shell(std::string(99, 'c') + "dabcde tail\n");
  // Neither the spilled "dabcde" nor "tail" shows up, since the message for an unknown command
  // names only the command word.
  EXPECT_EQ(r.out, "/ > Unknown command " + std::string(99, 'c') + "\n/ > ");
  // "ls" followed at once by a long word is one long unknown word.
  r = shell("ls" + std::string(97, 'x') + "/book\n");
  // "ls" and 97 x's fill the 99 characters exactly, so "/book" goes to the argument. The word must
  // be refused as a whole, not run as ls on /book.
  EXPECT_EQ(r.out, "/ > Unknown command ls" + std::string(97, 'x') + "\n/ > ");
}

TEST_F(ShellTest, ArgumentKeepsInnerAndTrailingBlanks) {
  // The argument runs to the line end, blanks included: "/book " with a
  // trailing blank is still a valid path, and inner blanks reach XPath.
  RunResult r = shell("cd /book \ncd /book/chapter [ 2 ]\npwd\n");
  // The path printed by pwd is built from the node, not from the text typed, so the blanks inside
  // the brackets are gone.
  EXPECT_EQ(r.out, "/ > book > chapter > /book/chapter[2]\nchapter > ");
}

// The CdBadExpression row checks what standard output shows for the same script. This test checks
// that the XPath error itself reaches standard error; only one word is looked for, as the rest of
// the wording comes from the library.
TEST_F(ShellTest, CdErrorsGoToStderrNotOutput) {
  RunResult r = shell("cd /book[\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("XPath"), std::string::npos) << r.err;
}

TEST_F(ShellTest, DirDumpsNodes) {
  // dir is run in turn on the document, on an attribute given by path, on an element reached with
  // cd, and after a cd to a namespace node. That last cd is refused but also clears the current
  // node, so dir then has nothing to show.
  RunResult r =
      shell("dir\ndir /book/@lang\ncd /book/chapter[1]\ndir\ncd /book/namespace::x\ndir\n");
  EXPECT_EQ(r.status, 0);
  // The document head, an attribute and an element, then nothing current.
  EXPECT_NE(r.out.find("DOCUMENT\n"), std::string::npos) << r.out;
  // The attribute is dumped through the path argument while the document stays the current node.
  EXPECT_NE(r.out.find("ATTRIBUTE lang\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("content=en"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ELEMENT chapter\n"), std::string::npos) << r.out;
  // c1 is the value of the chapter's id attribute, so an element dump has to include its
  // attributes.
  EXPECT_NE(r.out.find("content=c1"), std::string::npos) << r.out;
  // The question mark in the prompt stands for the missing current node, and dir prints NULL for
  // it.
  EXPECT_TRUE(r.out.ends_with("cannot cd to namespace\n? > NULL\n? > ")) << r.out;
}

TEST_F(ShellTest, XpathDumpsResultObjects) {
  // The three expressions give a node set, a string and an evaluation error. The node set has 3
  // members: two para elements in the first chapter and one in the second.
  RunResult r = shell("xpath //para\nxpath string(/book/@lang)\nxpath /book[\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Object is a Node Set :\nSet contains 3 nodes:\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ELEMENT para"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Object is a string : en\n"), std::string::npos) << r.out;
  // A failed evaluation is dumped as an empty object, not a crash.
  EXPECT_TRUE(r.out.ends_with("/ > ")) << r.out;
}

TEST_F(ShellTest, ValidateReportsThroughOutput) {
  // Without an argument, validate uses the document's own DTD. The table row
  // ValidateAgainstFullDtd passes book.dtd instead and gets no messages.
  RunResult r = shell("validate\n");
  EXPECT_EQ(r.status, 0);
  // The internal subset declares book only: the library's messages about
  // the other elements arrive on standard output, between the prompts.
  EXPECT_TRUE(r.out.starts_with("/ > ")) << r.out;
  EXPECT_NE(r.out.find("No declaration for element chapter\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n/ > ")) << r.out;
  // A DTD argument that cannot be read is quietly ignored by the shell.
  r = shell("validate missing.dtd\n");
  // The output is two bare prompts, the same as for a successful validation, so only standard
  // error could tell the two apart.
  EXPECT_EQ(r.out, "/ > / > ");
}

TEST_F(ShellTest, RelaxngFailureNamesTheDocument) {
  RunResult r = shell("relaxng strict.rng\n");
  EXPECT_EQ(r.status, 0);
  // The verdict must be the last thing before the closing prompt, and it names the document, not
  // the schema.
  EXPECT_TRUE(r.out.ends_with("book.xml fails to validate\n/ > ")) << r.out;
  // The validator's own messages come first, on the same stream.
  EXPECT_GT(r.out.find("book.xml fails"), std::string("/ > ").size()) << r.out;
}

// write saves the current node: an element gives just its markup, while the document node gives
// the whole file.
TEST_F(ShellTest, WriteNodeAndDocument) {
  RunResult r = shell("cd /book/chapter[1]\nwrite chapter.xml\ncd\nwrite whole.xml\n");
  EXPECT_EQ(r.status, 0);
  // A successful write prints nothing, so the output consists only of prompts.
  EXPECT_EQ(r.out, "/ > chapter > chapter > / > / > ");
  // The element is written without an XML declaration and without a newline at the end.
  EXPECT_EQ(read_file(dir.file("chapter.xml")),
            "<chapter id=\"c1\">\n  <para>alpha beta</para>\n  <para>gamma</para>\n</chapter>");
  // Writing the unedited document must reproduce the source file byte for byte, including its
  // declaration and document type.
  EXPECT_EQ(read_file(dir.file("whole.xml")), fixture("book.xml"));
}

TEST_F(ShellTest, SaveBackToOriginalAfterEdit) {
  // The current node is a nested para when save runs without a name. Unlike write, save must still
  // store the whole document, and under the name it was loaded from.
  RunResult r = shell("cd /book/chapter[2]/para\nset edited\nsave\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/ > para > para > para > ");
  std::string expected = fixture("book.xml");
  // 11 is the length of "alpha again". The expected file is the source with only that text
  // exchanged, so any other change made by saving would show.
  expected.replace(expected.find("alpha again"), 11, "edited");
  EXPECT_EQ(read_file(dir.file("book.xml")), expected);
  // Replaced in one step: no temporary file is left behind.
  EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"book.xml", "book.dtd", "book.rng",
                                                        "strict.rng", "other.xml", "page.html"}));
}

// With the document as current node, set replaces everything below it. The copy therefore holds
// only a declaration and the new root, with no document type left over from book.xml.
TEST_F(ShellTest, SaveToNewNameKeepsOriginal) {
  RunResult r = shell("set <x/>\nsave copy.xml\n");
  EXPECT_EQ(r.out, "/ > / > / > ");
  EXPECT_EQ(read_file(dir.file("copy.xml")), "<?xml version=\"1.0\"?>\n<x/>\n");
  // Saving under another name must not touch the file the document was loaded from.
  EXPECT_EQ(read_file(dir.file("book.xml")), fixture("book.xml"));
}

TEST_F(ShellTest, SaveToNameWithPercentEscape) {
  // The library reads "%41" in a save name as an escape: the document
  // must land whole in the one file it writes, with no empty file or
  // temporary file left beside it.
  std::set<std::string> before = listDir(dir.path());
  // Both commands run at the document node, and each starts from a freshly loaded book.xml. The
  // test does not fix the resulting file name; it finds the file by comparing directory listings.
  for (const char *script : {"save a%41b.xml\n", "write c%41d.xml\n"}) {
    SCOPED_TRACE(script);
    RunResult r = shell(script);
    EXPECT_EQ(r.out, "/ > / > ");
    std::set<std::string> added;
    for (const std::string &name : listDir(dir.path()))
      if (!before.contains(name))
        added.insert(name);
    // This has to be fatal: the lines below dereference the first entry, which is not allowed on
    // an empty set.
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    EXPECT_EQ(read_file(dir.file(*added.begin())), fixture("book.xml"));
    // Removing the file brings the directory back to the listing in before, so the next script
    // again sees only its own file as new.
    unlink(dir.file(*added.begin()).c_str());
  }
  // An element is written to the name as given.
  RunResult r = shell("cd /book/x:title\nsetrootns\ncd /book/x:title\nwrite t%41.xml\n");
  // The first cd fails because the prefix x is not registered yet. After setrootns has taken it
  // from the root element, the same path works.
  EXPECT_EQ(r.out, "/ > /book/x:title: no such node\n/ > / > x:title > x:title > ");
  // Here the percent sign is kept literally in the file name, unlike in the document case above.
  EXPECT_EQ(read_file(dir.file("t%41.xml")), "<x:title>Shell</x:title>");
}

TEST_F(ShellTest, SaveAndWriteFollowLinks) {
  write_file(dir.file("real.xml"), "old");
  // The link target is relative, so it resolves within the work directory itself.
  ASSERT_EQ(symlink("real.xml", dir.file("link.xml").c_str()), 0);
  RunResult r = shell("save link.xml\n");
  EXPECT_EQ(r.out, "/ > / > ");
  struct stat st;
  // lstat looks at the link itself. stat would follow it and could not tell whether the link had
  // been replaced by a regular file.
  ASSERT_EQ(lstat(dir.file("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The old content must be gone from the target, which shows that saving went through the link.
  EXPECT_EQ(read_file(dir.file("real.xml")), fixture("book.xml"));
  // The same check for write with an element as current node. This is a new process, so the prefix
  // has to be registered again before the path works.
  r = shell("cd /book/x:title\nsetrootns\ncd /book/x:title\nwrite link.xml\n");
  ASSERT_EQ(lstat(dir.file("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir.file("real.xml")), "<x:title>Shell</x:title>");
  // Only the target and the link created above may be new in the directory, so any leftover
  // temporary file fails the test.
  EXPECT_EQ(listDir(dir.path()),
            (std::set<std::string>{"book.xml", "book.dtd", "book.rng", "strict.rng", "other.xml",
                                   "page.html", "real.xml", "link.xml"}));
}

TEST_F(ShellTest, FailedWriteKeepsOldFile) {
  // A directory cannot be replaced by a file: the message, and the old
  // content of the directory is untouched.
  mkdir(dir.file("sub").c_str(), 0755);
  // The file inside shows afterwards that the directory was neither removed nor emptied by either
  // command.
  write_file(dir.file("sub/keep"), "keep");
  RunResult r = shell("write sub\nsave sub\n");
  // The shell goes on after a failed write, so save gets its turn and reports the failure in its
  // own words.
  EXPECT_EQ(r.out, "/ > Failed to write to sub\n/ > Failed to save to sub\n/ > ");
  EXPECT_EQ(read_file(dir.file("sub/keep")), "keep");
}

TEST_F(ShellTest, LoadReplacesDocumentAndSaveUsesItsName) {
  // The edit is made after load, and save has no argument. It must therefore write to other.xml,
  // the name of the document now loaded, and base must report that name too.
  RunResult r = shell("load other.xml\nls\ncd /other/leaf[2]\nset three\nsave\nbase\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/ > / > ---        2 other\n/ > leaf > leaf > leaf > other.xml\nleaf > ");
  // Only the second leaf changes; the first one and the declaration stay as they were.
  EXPECT_EQ(read_file(dir.file("other.xml")),
            "<?xml version=\"1.0\"?>\n<other><leaf>one</leaf><leaf>three</leaf></other>\n");
  // The document the shell was started with must not be written, even though save ran without a
  // name.
  EXPECT_EQ(read_file(dir.file("book.xml")), fixture("book.xml"));
}

TEST_F(ShellTest, LoadFailureChangesNothing) {
  // pwd after the failed load shows that both the old document and the position inside it are
  // kept.
  RunResult r = shell("cd /book/chapter[1]\nload missing.xml\npwd\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/ > chapter > chapter > /book/chapter[1]\nchapter > ");
  // Standard output carries only the prompts and the path, so the reason for the failure must be
  // found on standard error.
  EXPECT_NE(r.err.find("missing.xml"), std::string::npos) << r.err;
}

TEST_F(ShellTest, LoadTwiceAndNamespacesReset) {
  // Registrations live in the XPath context of the document; a load
  // starts a fresh one.
  RunResult r = shell("setns p=urn:x\nload other.xml\nload book.xml\nxpath count(//p:title)\n"
                      "setrootns\nxpath count(//x:title)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("/ > Object is a number : 1\n/ > ")) << r.out;
  // Together with the check above, this means that the one count of 1 belongs to the x query made
  // after setrootns, and the p query did not give it.
  EXPECT_EQ(count(r.out, "Object is a number : 1"), 1u) << r.out;
}

TEST_F(ShellTest, HtmlDocument) {
  // The HTML option is given once on the command line. The document is loaded again inside the
  // shell, and its html and body elements must be reachable by path there as well.
  RunResult r = shell("cd //b\ncat\ncd\nload page.html\nls /html/body/p\nwrite out.html\n",
                      "page.html", {"--html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "/ > b > <b>world</b>\nb > / > / > t--        6 Hello \n---        1 b\n/ > / > ");
  std::string out = read_file(dir.file("out.html"));
  // Only one fragment is looked for, because the serializer may add or arrange markup around it.
  EXPECT_NE(out.find("<p>Hello <b>world</b></p>"), std::string::npos) << out;
}

// Entities expanded with --noent can leave declarations of the default
// namespace with no namespace name; nothing the shell hands to the
// library's dumpers, printers or fragment parser may end the shell.
TEST_F(ShellTest, IncompleteNamespaceDeclarationsNeverEndTheShell) {
  // The default namespace is declared on the root, and the entity is referenced twice, so
  // expansion puts two i elements under r.
  write_file(dir.file("ns.xml"),
             "<!DOCTYPE r [<!ENTITY e \"<i/>\">]><r xmlns=\"urn:x\">&e;&e;</r>");
  // The first eight scripts select nodes and leave the document as the current node. The last two
  // go to one of the expanded elements, replace its content and return with a bare cd, so the pwd
  // added below prints "/" in every case.
  const char *const scripts[] = {
      "dir //namespace::*\n",
      "xpath //namespace::*\n",
      "cat //namespace::*\n",
      "ls //namespace::*\n",
      "du //namespace::*\n",
      "whereis //namespace::*\n",
      "dir //*\n",
      "xpath //*\n",
      "cd /*/*[1]\nset <z/>\ncd\n",
      "cd /*/*[2]\nset text\ncd\n",
  };
  for (const char *script : scripts) {
    SCOPED_TRACE(script);
    RunResult r = shell(std::string(script) + "pwd\n", "ns.xml", {"--noent"});
    EXPECT_EQ(r.status, 0);
    // The path and the final prompt appear only if the shell survived the script and still reads
    // commands. What the script itself printed is left open.
    EXPECT_TRUE(r.out.ends_with("/ > /\n/ > ")) << r.out;
  }
  // The declaration is shown with an empty namespace name.
  RunResult r = shell("dir (//namespace::*)[last()]\n", "ns.xml", {"--noent"});
  // Nothing stands after "href=", so the missing name is shown as empty text and the next prompt
  // follows on its own line.
  EXPECT_EQ(r.out, "/ > default namespace href=\n/ > ");
}

// Edits live only in memory until save or write is used. Leaving with quit must neither store the
// change nor turn it into an error status.
TEST_F(ShellTest, ShellReturnsStatusZeroAndLeavesFileAlone) {
  RunResult r = shell("cd /book/chapter[1]\nset <gone/>\nquit\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("book.xml")), fixture("book.xml"));
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// Preprocessing through child processes: argument vectors, step order, missing or failing
// tools, and the real tools' results in the bundle.
#include "press.h"

#include <sys/stat.h>

#include <regex>
#include <sstream>

namespace {

// A stand-in tool: logs its arguments (one per line, after a line with its name) and writes
// its input followed by a marker to the output it was given.
std::string fake_tool(const TempDir &dir, const std::string &name, const std::string &body) {
  std::string path = dir.file(name);
  // The log is opened for append and shared by the tools of one directory, so the order of its
  // records is the order in which the children ran. A run with five arguments adds six lines: the
  // name, then one line for each argument.
  write_file(path, "#!/bin/sh\n{ echo " + name + "; printf '%s\\n' \"$@\"; } >> \"" +
                       dir.file("log") + "\"\n" + body + "\n");
  // The script is started as a program in its own right, so it needs the execute bits.
  chmod(path.c_str(), 0755);
  return path;
}

// The scripts and their log live in a directory of their own, apart from the work directory and
// TMPDIR, so they do not upset the check in TearDown that TMPDIR is empty.
class PreprocessTest : public PressTest {
protected:
  TempDir tools;
  std::string xml, json, pix;
  void SetUp() override {
    // The positions mirror each tool's real command line: here three options come first, so $4 is
    // the output and $5 the input. The JSON tool has its output in $2 and input in $3, while the
    // pixdata tool takes input, then output. The bodies call /bin/cat by full path, so they still
    // work when PATH holds only the tools directory.
    xml = fake_tool(tools, "xmltool", "{ /bin/cat \"$5\"; printf X; } > \"$4\"");
    json = fake_tool(tools, "jsontool", "{ /bin/cat \"$3\"; printf J; } > \"$2\"");
    pix = fake_tool(tools, "pixtool", "{ /bin/cat \"$1\"; printf P; } > \"$2\"");
  }
  std::map<std::string, std::optional<std::string>> all_tools() const {
    return {{"MARKPROBE", xml}, {"JSON_GLIB_FORMAT", json}, {"GDK_PIXBUF_PIXDATA", pix}};
  }
  // The log exists only once a tool has run, so a missing file reads as no runs.
  std::string log() const {
    return std::filesystem::exists(tools.file("log")) ? read_file(tools.file("log")) : "";
  }
};

TEST_F(PreprocessTest, StepsRunInFixedOrderWithTheirArgumentVectors) {
  put("data/in.txt", "data");
  // The manifest names the steps in reverse of the order they must run in, so the result shows
  // that the order is fixed and not taken from the attribute.
  put("m.xml", manifest("", {"<file preprocess=\"to-pixdata,json-stripblanks,xml-stripblanks\" "
                             "compressed=\"true\">in.txt</file>"}));
  RunResult r = press({"--sourcedir", "data", "m.xml"}, all_tools());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Bundle b(work.file("m.blobkit"));
  // Each marker is added behind what the step received: "data" becomes "dataX", then "dataXJ",
  // then "dataXJP".
  EXPECT_EQ(b.data("/in.txt"), "dataXJP");
  // The size is that of the uncompressed content, four bytes plus three markers, and flag 1 marks
  // the entry as compressed.
  EXPECT_EQ(b.info("/in.txt"), std::make_pair(gsize(7), guint32(1)));

  // Each step reads the previous step's temporary file and writes a fresh one in TMPDIR.
  std::vector<std::string> lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // One name line plus the arguments for each tool: 1 + 5, 1 + 3 and 1 + 2. The records therefore
  // start at indexes 0, 6 and 10.
  ASSERT_EQ(lines.size(), 6u + 4u + 3u);
  std::regex temp(tmp.path() + "/resource-[A-Za-z0-9]{8}");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"xmltool", "--nonet", "--noblanks", "--output"}));
  EXPECT_TRUE(std::regex_match(lines[4], temp)) << lines[4];
  // The first step reads the source file itself, found under the source directory, not a copy of
  // it.
  EXPECT_EQ(lines[5], "data/in.txt");
  EXPECT_EQ(lines[6], "jsontool");
  EXPECT_EQ(lines[7], "--output");
  EXPECT_TRUE(std::regex_match(lines[8], temp)) << lines[8];
  // The chain: the second tool's input is the first tool's output, and lines[11] below is likewise
  // the second tool's output in lines[8].
  EXPECT_EQ(lines[9], lines[4]);
  EXPECT_EQ(lines[10], "pixtool");
  EXPECT_EQ(lines[11], lines[8]);
  EXPECT_TRUE(std::regex_match(lines[12], temp)) << lines[12];
  EXPECT_NE(lines[12], lines[8]);
  EXPECT_NE(lines[8], lines[4]);
}

// A file whose name looks like an option reaches the child as a path.
TEST_F(PreprocessTest, InputNamesNeverReadAsOptions) {
  put("--help", "h");
  put("m.xml", manifest("", {"<file preprocess=\"json-stripblanks\">--help</file>"}));
  RunResult r = press({"m.xml"}, all_tools());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bundle(work.file("m.blobkit")).data("/--help"), "hJ");
  std::string lines = log();
  // The newlines on both sides make this match a whole argument. The "./" appears only in the
  // child's argument, as the key checked above is plain "/--help".
  EXPECT_NE(lines.find("\n./--help\n"), std::string::npos) << lines;
}

TEST_F(PreprocessTest, RepeatedOrEmptyOptionsRunEachStepAtMostOnce) {
  put("a.txt", "a");
  put("b.txt", "b");
  put("m.xml", manifest("", {"<file preprocess=\"xml-stripblanks,xml-stripblanks\">a.txt</file>",
                             "<file preprocess=\"\">b.txt</file>"}));
  RunResult r = press({"m.xml"}, all_tools());
  ASSERT_EQ(r.status, 0) << r.err;
  Bundle b(work.file("m.blobkit"));
  EXPECT_EQ(b.data("/a.txt"), "aX");
  EXPECT_EQ(b.data("/b.txt"), "b");
  std::string lines = log();
  // Six lines are exactly one run of xmltool, its name and five arguments, so the repeated step
  // ran once and b.txt started no child.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);
}

TEST_F(PreprocessTest, MissingOptionalToolsWarnOnceAndStoreTheFileUnchanged) {
  put("a.xml", "<a> </a>");
  put("b.xml", "<b> </b>");
  put("c.json", "{ }");
  put("d.json", "[ ]");
  put("m.xml", manifest("", {"<file preprocess=\"xml-stripblanks\">a.xml</file>",
                             "<file preprocess=\"xml-stripblanks,json-stripblanks\">b.xml</file>",
                             "<file preprocess=\"json-stripblanks\">c.json</file>",
                             "<file preprocess=\"json-stripblanks\">d.json</file>"}));
  RunResult r = press({"m.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two files ask for the XML step and three for the JSON step, yet each warning appears once.
  // Comparing the whole text also fixes their order.
  EXPECT_EQ(r.err,
            "xml-stripblanks preprocessing requested, but MARKPROBE is not set, and markprobe is "
            "not in PATH\n"
            "json-stripblanks preprocessing requested, but JSON_GLIB_FORMAT is not set, and "
            "json-glib-format is not in PATH\n");
  Bundle b(work.file("m.blobkit"));
  EXPECT_EQ(b.data("/a.xml"), "<a> </a>");
  EXPECT_EQ(b.data("/b.xml"), "<b> </b>");
  EXPECT_EQ(b.data("/d.json"), "[ ]");
}

TEST_F(PreprocessTest, ToolsAreFoundThroughPath) {
  put("a.txt", "a");
  put("m.xml", manifest("", {"<file preprocess=\"json-stripblanks\">a.txt</file>"}));
  // The copy keeps the execute permission of the original, and its content still appends J.
  // JSON_GLIB_FORMAT stays unset in this run, so only the search through PATH can find it.
  std::filesystem::copy_file(json, tools.file("json-glib-format"));
  RunResult r = press({"m.xml"}, {{"PATH", tools.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bundle(work.file("m.blobkit")).data("/a.txt"), "aJ");
}

// A failing or missing child fails the run; every temporary file goes and the target stays.
TEST_F(PreprocessTest, FailingChildrenFailTheRun) {
  std::string failing = fake_tool(tools, "failing", "echo child says no >&2; exit 4");
  // $4 is the output path in the XML tool's argument order, so this child exits with status 0
  // after deleting the file it was meant to fill.
  std::string vanishing = fake_tool(tools, "vanishing", "/bin/rm -f \"$4\"");
  put("a.txt", "a");
  put("m.xml", manifest("", {"<file preprocess=\"xml-stripblanks,to-pixdata\">a.txt</file>"}));
  struct Case {
    std::string markprobe, err;
  } cases[] = {
      {failing, "child says no\nm.xml: Child process exited with code 4.\n"},
      {tools.file("absent"), "m.xml: Failed to execute child process “" + tools.file("absent") +
                                 "” (No such file or directory).\n"},
      {"", "m.xml: Failed to execute child process “” (No such file or directory).\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.markprobe);
    // The old target is put back before each case, so that the last check of the loop shows this
    // very run left it alone.
    put("m.blobkit", "OLD");
    RunResult r = press({"m.xml"}, {{"MARKPROBE", c.markprobe}, {"GDK_PIXBUF_PIXDATA", pix}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(work.file("m.blobkit")), "OLD");
  }
  // The second step fails after the first made its temporary file.
  put("m.xml", manifest("", {"<file preprocess=\"xml-stripblanks,to-pixdata\">a.txt</file>"}));
  // The failing script ignores its arguments and so fits either step. The temporary file of the
  // first step exists by now, and TearDown checks that it was removed.
  RunResult r = press({"m.xml"}, {{"MARKPROBE", xml}, {"GDK_PIXBUF_PIXDATA", failing}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "child says no\nm.xml: Child process exited with code 4.\n");

  // A tool that succeeds but leaves no result.
  put("m.xml", manifest("", {"<file preprocess=\"xml-stripblanks\">a.txt</file>"}));
  r = press({"m.xml"}, {{"MARKPROBE", vanishing}});
  EXPECT_EQ(r.status, 1);
  // The random end of the temporary name is not known here, so only the fixed start of the message
  // is compared.
  EXPECT_NE(r.err.find("Error reading file " + tmp.path() + "/resource-"), std::string::npos)
      << r.err;
}

TEST_F(PreprocessTest, ChildOutputIsDiscarded) {
  std::string chatty = fake_tool(tools, "chatty", "echo noise; /bin/cp \"$3\" \"$2\"");
  put("a.txt", "a");
  put("m.xml", manifest("", {"<file preprocess=\"json-stripblanks\">a.txt</file>"}));
  RunResult r = press({"m.xml"}, {{"JSON_GLIB_FORMAT", chatty}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The real tools: the bundle holds exactly what each produces for the file.
std::string run_tool_directly(const std::vector<std::string> &args_before_out, const TempDir &dir,
                              bool out_last, const std::string &input) {
  std::string out = dir.file("expected.out");
  RunOptions opts;
  opts.args = args_before_out;
  // gdk-pixbuf-pixdata takes the input before the output; the other two tools take the output
  // right after their --output option.
  if (out_last) {
    opts.args.push_back(input);
    opts.args.push_back(out);
  } else {
    opts.args.push_back(out);
    opts.args.push_back(input);
  }
  std::string program = opts.args.front();
  opts.args.erase(opts.args.begin());
  RunResult r = run_program(program, opts);
  // A fatal ASSERT would not compile in a function that returns a value, so a failure is recorded
  // and the function goes on to read the output.
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(out);
}

TEST_F(PressTest, JsonStripblanksThroughJsonGlibFormat) {
  const std::string tool = "/usr/bin/json-glib-format";
  if (!std::filesystem::exists(tool))
    GTEST_SKIP() << "json-glib-format is not installed";
  std::string input = put("data.json", "{\n  \"name\" : \"kit\",\n  \"list\" : [ 1, 2, 3 ]\n}\n");
  put("m.xml", manifest("/j", {"<file preprocess=\"json-stripblanks\">data.json</file>"}));
  RunResult r = press({"m.xml"}, {{"JSON_GLIB_FORMAT", tool}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The reference output goes to a separate directory, since a file left in TMPDIR would fail
  // TearDown.
  TempDir scratch;
  std::string expected = run_tool_directly({tool, "--output"}, scratch, false, input);
  // Guards against an empty success: if the tool left the input as it was, a bundle that skipped
  // the step would match too.
  EXPECT_NE(expected, read_file(input));
  EXPECT_EQ(Bundle(work.file("m.blobkit")).data("/j/data.json"), expected);
}

TEST_F(PressTest, ToPixdataThroughGdkPixbufPixdata) {
  const std::string tool = "/usr/bin/gdk-pixbuf-pixdata";
  if (!std::filesystem::exists(tool))
    GTEST_SKIP() << "gdk-pixbuf-pixdata is not installed";
  std::string png = kit_source_dir() + "/kitpress/tests/data/tiny.png";
  put("m.xml",
      manifest("/i", {"<file preprocess=\"to-pixdata\" compressed=\"true\">" + png + "</file>"}));
  RunResult r = press({"--sourcedir", work.path(), "m.xml"}, {{"GDK_PIXBUF_PIXDATA", tool}});
  ASSERT_EQ(r.status, 0) << r.err;
  TempDir scratch;
  std::string expected = run_tool_directly({tool}, scratch, true, png);
  EXPECT_EQ(expected.substr(0, 4), "GdkP");
  Bundle b(work.file("m.blobkit"));
  // The manifest names the image by its path in the source tree, which differs between checkouts,
  // so the key is read from the bundle and not spelled out.
  auto keys = b.keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(b.data(keys[0]), expected);
}

TEST_F(PressTest, XmlStripblanksThroughMarkprobe) {
  const std::string tool = kit_bin("markprobe");
#ifndef KIT_HAVE_MARKPROBE
  GTEST_SKIP() << "markprobe is not part of this build";
#endif
  std::string input =
      put("ui.xml", "<interface>\n  <object id=\"a\">\n    <child/>\n  </object>\n</interface>\n");
  put("m.xml", manifest("/x", {"<file preprocess=\"xml-stripblanks\">ui.xml</file>"}));
  RunResult r = press({"m.xml"}, {{"MARKPROBE", tool}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  TempDir scratch;
  std::string expected =
      run_tool_directly({tool, "--nonet", "--noblanks", "--output"}, scratch, false, input);
  // The reference itself must have lost the indentation, or the comparison below would prove
  // nothing about blanks.
  EXPECT_EQ(expected.find("\n  <object"), std::string::npos) << expected;
  EXPECT_EQ(Bundle(work.file("m.blobkit")).data("/x/ui.xml"), expected);

  // Malformed XML: markprobe's status 4 fails the run.
  put("bad.xml", "<a><b></a>");
  put("m.xml", manifest("/x", {"<file preprocess=\"xml-stripblanks\">bad.xml</file>"}));
  r = press({"m.xml"}, {{"MARKPROBE", tool}});
  EXPECT_EQ(r.status, 1);
  // A search and not an exact match, which leaves room for markprobe's own messages about the
  // malformed file.
  EXPECT_NE(r.err.find("m.xml: Child process exited with code 4.\n"), std::string::npos) << r.err;
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// The descriptor format: line reading, variables and expansion, keyword fields, module lists,
// flag splitting, prefix redefinition.
#include "fixture.h"
#include "flagvine/parse.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

namespace {

// Checks how descriptor text turns into the tool's output by running the tool on small files and
// comparing exact standard output, error text and exit status. Most tests pass a body and options
// to run(), which writes the body as package foo in the fixture's directory and appends foo to the
// arguments. Helper packages added to the same directory remain there between runs, so later
// bodies can require them. Expected errors are built with path(), since messages name the file in
// full. The prefix test works in its own directory tree and calls the tool directly.
class FlagvineParser : public ::testing::Test {
protected:
  // Writes foo.vine and runs the tool on it.
  RunResult run(const std::string &body, const std::vector<std::string> &args,
                const Env &env = {}) {
    // Each call writes foo again, so one test can try many bodies in turn.
    dir.add("foo", body);
    std::vector<std::string> full = args;
    full.push_back("foo");
    return flagvine(dir, full, env);
  }
  std::string path() const { return dir.file("foo.vine"); }
  VineDir dir;
};

TEST_F(FlagvineParser, LineEndingsContinuationsAndComments) {
  const std::string lf = "# a comment\nprefix=/p\nName: foo\nDescription: d\nVersion: 1.0\n"
                         "Cflags: -DA \\\n  -I${prefix}/inc # trailing comment\n"
                         "Libs: -lfoo\\\n-lbar\n";
  std::string crlf;
  // Every line feed gains a carriage return, including those after a continuation backslash, so
  // joining lines must work with both endings.
  for (char c : lf)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string &body : {lf, crlf}) {
    // A continuation adds no blank of its own: the Cflags words stay apart because blanks surround
    // the break, while `-lfoo\` followed by `-lbar` becomes the single word `-lfoo-lbar`.
    EXPECT_RUN(run(body, {"--cflags", "--libs"}), "-DA -I/p/inc -lfoo-lbar\n", "", 0);
    EXPECT_RUN(run(body, {"--modversion"}), "1.0\n", "", 0);
  }
  // A comment ends with its physical line; a backslash before '#' makes it data.
  EXPECT_RUN(run(vine("foo", "1", "x=a\\#b\ny=a#b\\\nz=c\nw=back\\slash\n"), {"--variable=x"}),
             "a#b\n", "", 0);
  // This backslash lies inside the comment, so it joins nothing: y is `a`, and the following line
  // still defines z.
  EXPECT_RUN(run(vine("foo", "1", "y=a#b\\\nz=c\n"), {"--variable=y"}), "a\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "y=a#b\\\nz=c\n"), {"--variable=z"}), "c\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "w=back\\slash\n"), {"--variable=w"}), "back\\slash\n", "", 0);
  // A backslash with nothing after it has no line to join and stays in the value.
  EXPECT_RUN(run(vine("foo", "1", "w=end\\"), {"--variable=w"}), "end\\\n", "", 0);
  // A carriage return right after a line feed belongs to that line end; the last line needs no
  // line feed.
  for (const char *name : {"--variable=b", "--variable=c"})
    EXPECT_RUN(run(vine("foo", "1", "a=1\n\rb=2\n\rc=2"), {name}), "2\n", "", 0);
}

TEST_F(FlagvineParser, VariableExpansion) {
  // References are resolved as lines are read, so a variable must be defined above its first use;
  // the same two lines in the other order succeed below.
  EXPECT_RUN(run(vine("foo", "1", "Cflags: -I${inc}\ninc=/i\n"), {"--print-errors", "--cflags"}),
             "", "Variable 'inc' not defined in '" + path() + "'\n", 1);
  EXPECT_RUN(run(vine("foo", "1", "inc=/i\nCflags: -I${inc}\n"), {"--cflags"}), "-I/i\n", "", 0);
  // `$$` yields one `$` and leaves `{a}` as plain text, `$a` without braces is no reference,
  // `${a}` becomes 1, and a final `$` stands for itself.
  EXPECT_RUN(run(vine("foo", "1", "a=1\nb=$${a} $a ${a}$\n"), {"--variable=b"}), "${a} $a 1$\n", "",
             0);
  // Without a closing brace the name runs to the end of the line, so `x${a` gives `x1`.
  EXPECT_RUN(run(vine("foo", "1", "a=1\nb=x${a\n"), {"--variable=b"}), "x1\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "a=1\na=2\n"), {"--print-errors", "--variable=a"}), "",
             "Duplicate definition of variable 'a' in '" + path() + "'\n", 1);
  // The tool defines vinefiledir itself, so even a single definition in the file is a duplicate.
  EXPECT_RUN(run(vine("foo", "1", "vinefiledir=/x\n"), {"--print-errors", "--modversion"}), "",
             "Duplicate definition of variable 'vinefiledir' in '" + path() + "'\n", 1);
  // A tag stops at a hyphen, so this line is neither a variable nor a keyword.
  EXPECT_RUN(run(vine("foo", "1", "my-var=1\nFoo Bar: x\nstray text\n"), {"--print-variables"}),
             "vinefiledir\n", "", 0);
  // Quoted values are unquoted for --variable only.
  EXPECT_RUN(run(vine("foo", "1", "q=\"a b\"\nr='x\nCflags: ${q}\n"), {"--variable=q"}), "a b\n",
             "", 0);
  // The quote in `'x` never closes, so the value is printed as written instead of failing.
  EXPECT_RUN(run(vine("foo", "1", "q=\"a b\"\nr='x\nCflags: ${q}\n"), {"--variable=r"}), "'x\n", "",
             0);
  // In a field the quotes survive expansion and then hold the word together: `a b` is one flag,
  // printed with its blank escaped.
  EXPECT_RUN(run(vine("foo", "1", "q=\"a b\"\nCflags: ${q}\n"), {"--cflags"}), "a\\ b\n", "", 0);
}

// Few variables are searched in a list, many through an index: lookups, duplicates and the
// sorted listing the same for both.
TEST_F(FlagvineParser, FewAndManyVariables) {
  for (const int count : {3, 40}) {
    SCOPED_TRACE(count);
    std::string lines = "v0=a\n";
    std::string expanded = "a";
    for (int i = 1; i < count; i++) {
      // Each variable refers to the one before and adds a dot, so with a count of 3, v2 expands to
      // `a..`; any failed lookup in the chain would show in the last value.
      lines += "v" + std::to_string(i) + "=${v" + std::to_string(i - 1) + "}.\n";
      expanded += ".";
    }
    std::vector<std::string> names{"vinefiledir"};
    for (int i = 0; i < count; i++)
      names.push_back("v" + std::to_string(i));
    // The order is by text, not by number: v10 comes before v2, and vinefiledir comes last because
    // digits sort before letters.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string &name : names)
      listed += name + "\n";
    const std::string last = "--variable=v" + std::to_string(count - 1);
    EXPECT_RUN(run(vine("foo", "1", lines), {last}), expanded + "\n", "", 0);
    EXPECT_RUN(run(vine("foo", "1", lines), {"--print-variables"}), listed, "", 0);
    EXPECT_RUN(run(vine("foo", "1", lines + "v1=again\n"), {"--print-errors", last}), "",
               "Duplicate definition of variable 'v1' in '" + path() + "'\n", 1);
    // v<count> is the first name not defined, v3 for a count of 3, so the search must miss after
    // looking through a full set.
    EXPECT_RUN(run(vine("foo", "1", lines + "w=${v" + std::to_string(count) + "}\n"),
                   {"--print-errors", "--variable=w"}),
               "", "Variable 'v" + std::to_string(count) + "' not defined in '" + path() + "'\n",
               1);
  }
}

TEST_F(FlagvineParser, KeywordFieldsAndDuplicates) {
  // The first three rows hold one line each because vine() already writes those fields. An empty
  // first `Libs:` counts as an occurrence, unlike an empty Requires or Cflags, and `CFlags` is the
  // same field as `Cflags`. The `%` stands for the path, known only at run time.
  const struct {
    std::string extra;
    std::string message;
  } duplicates[] = {
      {"Name: again\n", "Name field occurs twice in '%'\n"},
      {"Description: again\n", "Description field occurs twice in '%'\n"},
      {"Version: 2\n", "Version field occurs twice in '%'\n"},
      {"URL: a\nURL: b\n", "URL field occurs twice in '%'\n"},
      {"Requires: bar\nRequires: bar\n", "Requires field occurs twice in '%'\n"},
      {"Requires.private: bar\nRequires.private: bar\n",
       "Requires.private field occurs twice in '%'\n"},
      {"Conflicts: x\nConflicts: y\n", "Conflicts field occurs twice in '%'\n"},
      {"Libs:\nLibs: -lx\n", "Libs field occurs twice in '%'\n"},
      {"Libs.private: -lx\nLibs.private: -ly\n", "Libs.private field occurs twice in '%'\n"},
      {"Cflags: -DA\nCFlags: -DB\n", "Cflags field occurs twice in '%'\n"},
  };
  // With bar present, a missing requirement cannot be the error that the Requires rows report.
  dir.add("bar", vine("bar", "1"));
  for (const auto &d : duplicates) {
    SCOPED_TRACE(d.extra);
    std::string message = d.message;
    message.replace(message.find('%'), 1, path());
    // --static brings in the private fields; without it a repeated Libs.private goes unnoticed, as
    // a check below shows.
    EXPECT_RUN(run(vine("foo", "1", d.extra), {"--print-errors", "--static", "--cflags", "--libs"}),
               "", message, 1);
  }
  // Empty first lines of list fields and of Cflags do not count; and skipped lines are not read.
  EXPECT_RUN(run(vine("foo", "1", "Requires:\nRequires: bar\nCflags:\nCflags: -DX\n"),
                 {"--print-requires"}),
             "bar\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "Cflags:\nCflags: -DX\n"), {"--cflags"}), "-DX\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "Libs.private: -lx\nLibs.private: -ly\nLibs: -lz\n"), {"--libs"}),
             "-lz\n", "", 0);
  EXPECT_RUN(
      run(vine("foo", "1", "Requires.private: bar\nRequires.private: bar\n"), {"--modversion"}),
      "1\n", "", 0);
  // An empty Name is a Name; a Name without a colon is no Name at all.
  EXPECT_RUN(run("Name:\nDescription: d\nVersion: 1\n", {"--modversion"}), "1\n", "", 0);
  // The package is called foo in the message because of its file name, as no Name was read.
  EXPECT_RUN(run("Name foo\nDescription: d\nVersion: 1\n", {"--modversion"}), "",
             "Package 'foo' has no Name: field\n", 1);
  // Unknown keywords are skipped, and keywords are case-sensitive here: `name:` is not a second
  // Name.
  EXPECT_RUN(run(vine("foo", "1", "Frobnicate: yes\nname: lower\n"), {"--modversion"}), "1\n", "",
             0);
}

TEST_F(FlagvineParser, ModuleLists) {
  dir.add("a", vine("a", "1.0"));
  dir.add("b", vine("b", "1.0"));
  EXPECT_RUN(run(vine("foo", "1", "Requires: a >= 1.0, b\n"), {"--print-requires"}),
             "a >= 1.0\nb\n", "", 0);
  // Without blanks around it the operator is part of the name, so the tool looks for a package
  // called `a>=1.0`.
  EXPECT_RUN(run(vine("foo", "1", "Requires: a>=1.0 b\n"), {"--print-errors", "--print-requires"}),
             "",
             "Package a>=1.0 was not found in the flagvine search path.\n"
             "Perhaps you should add the directory containing `a>=1.0.vine'\n"
             "to the FLAGVINE_PATH environment variable\n"
             "Package 'a>=1.0', required by 'foo', not found\n",
             1);
  // The operator is the whole word after the name, so `>=1.0` is reported in one piece. A comma at
  // the end of the list announces another name, and the empty one is an error.
  const struct {
    std::string requires_line, message;
  } errors[] = {
      {"a >=1.0",
       "Unknown version comparison operator '>=1.0' after package name 'a' in file '%'\n"},
      {"a => 1.0", "Unknown version comparison operator '=>' after package name 'a' in file '%'\n"},
      {"a >=", "Comparison operator but no version after package name 'a' in file '%'\n"},
      {"a, b,", "Empty package name in Requires or Conflicts in file '%'\n"},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE(e.requires_line);
    std::string message = e.message;
    message.replace(message.find('%'), 1, path());
    EXPECT_RUN(run(vine("foo", "1", "Requires: " + e.requires_line + "\n"),
                   {"--print-errors", "--print-requires"}),
               "", message, 1);
  }
  // Outside strict mode (--list-all) a bad entry only drops itself.
  RunResult listed = run(vine("foo", "1", "Requires: a >=1.0\n"), {"--list-all"});
  EXPECT_EQ(listed.status, 0);
  // Packages a and b are in the same directory, so the test looks for foo's line instead of
  // comparing the whole listing.
  EXPECT_NE(listed.out.find("foo foo - the foo package\n"), std::string::npos);
}

TEST_F(FlagvineParser, FlagSplitting) {
  // A bare -L does not take the next word as its directory, but blanks after -L inside one quoted
  // word are dropped: `-L /quoted` becomes `-L/quoted`.
  EXPECT_RUN(
      run(vine("foo", "1", "Libs: -L /opt/lib \"-L /quoted\" -l m \"-lx y\"\n"), {"--libs-only-L"}),
      "-L -L/quoted\n", "", 0);
  // The words after the bare -L and -l are left over and count as other flags.
  EXPECT_RUN(run(vine("foo", "1", "Libs: -L /opt/lib \"-L /quoted\" -l m \"-lx y\"\n"),
                 {"--libs-only-other"}),
             "/opt/lib m\n", "", 0);
  EXPECT_RUN(
      run(vine("foo", "1", "Libs: -L /opt/lib \"-L /quoted\" -l m \"-lx y\"\n"), {"--libs-only-l"}),
      "-l -lx\\ y\n", "", 0);
  // Only -L and -l are rewritten; `-lib:bar` is kept although it starts with -l, and -framework
  // keeps its argument beside it.
  EXPECT_RUN(run(vine("foo", "1", "Libs: -L/x -lfoo -lib:bar -framework Cocoa\n"),
                 {"--msvc-syntax", "--libs"}),
             "/libpath:/x foo.lib -lib:bar -framework Cocoa\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "Libs: -lfoo -framework\n"), {"--libs-only-other"}),
             "-framework\n", "", 0);
  // Other flags are printed before include flags. The bare -I leaves `/a b` among the others,
  // whereas -isystem takes `/c d` along. The empty word `''` vanishes, and -idirafter, having no
  // argument left, is treated as an ordinary flag.
  EXPECT_RUN(
      run(vine("foo", "1", "Cflags: -I \"/a b\" -isystem \"/c d\" -DX='\"q\"' '' -idirafter\n"),
          {"--cflags"}),
      "/a\\ b -DX=\\\"q\\\" -idirafter -I -isystem /c\\ d\n", "", 0);
  // Characters special to a shell are escaped on output, so `1;2&3` stays one word there.
  EXPECT_RUN(run(vine("foo", "1", "Cflags: -I'/with space/inc' -DA=1;2&3\n"), {"--cflags"}),
             "-DA=1\\;2\\&3 -I/with\\ space/inc\n", "", 0);
  EXPECT_RUN(run(vine("foo", "1", "Cflags: \"-I/unterminated\n"), {"--print-errors", "--cflags"}),
             "",
             "Couldn't parse Cflags field into an argument vector: Text ended before matching "
             "quote was found for \". (The text was \xE2\x80\x9C\"-I/unterminated\xE2\x80\x9D)\n",
             1);
  EXPECT_RUN(run(vine("foo", "1", "Libs: 'x\n"), {"--print-errors", "--libs"}), "",
             "Couldn't parse Libs field into an argument vector: Text ended before matching "
             "quote was found for '. (The text was \xE2\x80\x9C'x\xE2\x80\x9D)\n",
             1);
  // A value of blanks gives no flags at all, which is a success with an empty line, not a parse
  // error.
  EXPECT_RUN(run(vine("foo", "1", "v=   \nLibs: ${v}\nCflags: ${v}\n"), {"--libs", "--cflags"}),
             "\n", "", 0);
}

TEST_F(FlagvineParser, PrefixRedefinition) {
  TempDir sdk;
  // The same file goes into three directories, so only the directory's name decides whether the
  // prefix is redefined.
  for (const char *sub : {"/lib/flagvine", "/share/FlagVine", "/lib/pkgs"}) {
    std::filesystem::create_directories(sdk.path() + sub);
    write_file(sdk.path() + sub + "/foo.vine",
               "prefix=/usr\nexec_prefix=${prefix}\nlibdir=/usr/lib\nother=/usrx/lib\n"
               "Name: foo\nDescription: d\nVersion: 1\nLibs: -L${libdir} -lfoo\n");
  }
  const std::string lib = sdk.path() + "/lib/flagvine";
  // The new prefix is the directory two levels above the file. libdir spells out the old `/usr`
  // instead of using `${prefix}`, yet that leading part is replaced too.
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--variable=libdir", "foo"}), sdk.path() + "/lib\n",
             "", 0);
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--variable=exec_prefix", "foo"}), sdk.path() + "\n",
             "", 0);
  // `/usrx/lib` begins with the letters of `/usr` but not with that whole path component, so it
  // stays.
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--variable=other", "foo"}), "/usrx/lib\n", "", 0);
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--libs", "foo"}),
             "-L" + sdk.path() + "/lib -lfoo\n", "", 0);
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--dont-define-prefix", "--variable=libdir", "foo"}),
             "/usr/lib\n", "", 0);
  EXPECT_RUN(flagvine(lib, {"--variable=libdir", "foo"}), "/usr/lib\n", "", 0);
  // The directory name matches regardless of case, and its parent may be share as well as lib.
  EXPECT_RUN(
      flagvine(sdk.path() + "/share/FlagVine", {"--define-prefix", "--variable=prefix", "foo"}),
      sdk.path() + "\n", "", 0);
  // In a directory of another name the option has no effect.
  EXPECT_RUN(flagvine(sdk.path() + "/lib/pkgs", {"--define-prefix", "--variable=prefix", "foo"}),
             "/usr\n", "", 0);
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--prefix-variable=exec_prefix",
                            "--variable=exec_prefix", "foo"}),
             sdk.path() + "\n", "", 0);
  // With exec_prefix chosen as the variable to redefine, prefix keeps the value from the file.
  EXPECT_RUN(flagvine(lib, {"--define-prefix", "--prefix-variable=exec_prefix", "--variable=prefix",
                            "foo"}),
             "/usr\n", "", 0);
}

TEST_F(FlagvineParser, EmptyAndUnreadableFiles) {
  EXPECT_RUN(
      run("", {"--modversion"}), "",
      "Package file '" + path() + "' appears to be empty\nPackage 'foo' has no Name: field\n", 1);
  // One line feed is enough for the file not to count as empty, so only the missing Name is
  // reported.
  EXPECT_RUN(run("\n", {"--modversion"}), "", "Package 'foo' has no Name: field\n", 1);
  // The good package foo is also named, but one failure suppresses all version output.
  EXPECT_RUN(run(vine("foo", "1"), {"--print-errors", "--modversion", dir.file("nope.vine")}), "",
             "Failed to open '" + dir.file("nope.vine") +
                 "': No such file or directory\n"
                 "No package '" +
                 dir.file("nope.vine") + "' found\n",
             1);
  std::filesystem::create_directories(dir.file("adir.vine"));
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--modversion", dir.file("adir.vine")}), "",
             "Failed to open '" + dir.file("adir.vine") +
                 "': Is a directory\n"
                 "No package '" +
                 dir.file("adir.vine") + "' found\n",
             1);
}

} // namespace

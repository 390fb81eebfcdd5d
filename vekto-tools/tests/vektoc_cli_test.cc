// SPDX-License-Identifier: LGPL-2.1-or-later
// vektoc's command line, its messages and exit statuses, and what it leaves on disk.
#include "tools_test.h"

#include <vekto/vekto.h>

#include <cstdlib>

#include <sys/stat.h>

#include <filesystem>

namespace {

// Runs vektoc on small kernel files and compares its exit status, its messages and the directory
// listing with exact expectations. Each test writes its inputs into a temporary directory and
// makes that the run's working directory, so relative names in messages and default output names
// come out the same every time. Where the library itself has to misbehave, a test builds a shared
// object with gcc and preloads it into the run. The machine-code test also compiles the same
// kernels in this process and compares bytes. The usage text below is matched whole, so a change
// of wording or spacing in the help must be repeated here.
const char kUsage[] =
    "Usage:\n"
    "  vektoc [OPTION...] INPUT_FILE\n"
    "\n"
    "Help Options:\n"
    "  -h, --help              Show help options\n"
    "\n"
    "Application Options:\n"
    "  -v, --verbose           Output more information\n"
    "  -o, --output FILE       Write output to FILE\n"
    "  --implementation        Produce C code implementing functions\n"
    "  --header                Produce C header for functions\n"
    "  --test                  Produce test code for functions\n"
    "  --assembly              Produce assembly code for functions\n"
    "  --binary                Produce raw machine code for functions\n"
    "  --include FILE          Add #include <FILE> to code\n"
    "  --target TARGET         Generate assembly for TARGET\n"
    "  --compat VERSION        Generate code compatible with Vekto version VERSION\n"
    "  --inline                Generate inline functions in header\n"
    "  --no-inline             Do not generate inline functions in header\n"
    "  --internal              Mark functions in header for internal visibility\n"
    "  --no-internal           Do not mark functions in header for internal visibility\n"
    "  --decorator DECORATOR   Decorate functions in header with DECORATOR\n"
    "  --init-function FUNCTION  Generate initialization function\n"
    "  --lazy-init             Do Vekto compile at function execution\n"
    "  --no-backup             Do not generate backup functions\n"
    "\n";

// The kernel's name and the count of one show up in expected messages, such as "1 program parsed"
// and "Failed to compile assembly for 'k'", so a change here must be carried over to them.
const char kOneKernel[] = ".function k\n.dest 2 d\n.source 2 s\naddw d, d, s\n";

// Reports directories as well as files, and any failure of stat reads as absent.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives bare names, subdirectories included but not entered. The iterator's order is unspecified,
// so the names are sorted; expected lists must therefore be written in sorted order too.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The message is compared as a whole with standard error, so an empty string demands silence. The
// label serves just to identify the row when a check fails.
struct CliCase {
  const char *what;
  std::vector<std::string> args; // "IN" stands for a file holding kOneKernel
  int status;
  std::string err;
};

TEST(VektocCommandLine, MessagesAndStatuses) {
  // The --compat rows tell three outcomes apart: "0.4" and "x" are not taken as versions at all,
  // 0.4.4 is understood but lies under the minimum, and 0.4.5 is the lowest one let through. Rows
  // that should succeed on a real kernel use --parse-only so that no output file appears. An
  // option whose argument is missing gets the usage text and status 0, not an error.
  const CliCase cases[] = {
      {"no arguments", {}, 1, "No input file specified\n"},
      {"help", {"--help"}, 0, kUsage},
      {"short help after the input", {"IN", "-h"}, 0, kUsage},
      {"an option's argument missing", {"IN", "-o"}, 0, kUsage},
      {"include without a file", {"--include"}, 0, kUsage},
      {"version", {"--version"}, 0, "Vekto Compiler 0.4.42\n"},
      {"unknown option", {"IN", "--frobnicate"}, 1, "Unknown option: --frobnicate\n"},
      {"a lone dash is an option", {"-"}, 1, "Unknown option: -\n"},
      {"second input",
       {"IN", "other.vekto"},
       1,
       "More than one input file specified: other.vekto\n"},
      {"unknown target for assembly",
       {"--assembly", "-t", "mmx", "IN"},
       1,
       "Unknown target \"mmx\"\n"},
      {"unknown target for binary",
       {"--binary", "--target", "nope", "IN"},
       1,
       "Unknown target \"nope\"\n"},
      {"a target is only looked up for assembly", {"--parse-only", "-t", "nope", "IN"}, 0, ""},
      {"two numbers", {"--compat", "0.4", "IN"}, 1, "Unknown version \"0.4\"\n"},
      {"not a number", {"--compat", "x", "IN"}, 1, "Unknown version \"x\"\n"},
      {"too old",
       {"--compat", "0.4.4", "IN"},
       1,
       "Compatibility version \"0.4.4\" not supported.  Minimum 0.4.5\n"},
      {"oldest supported", {"--compat", "0.4.5", "--parse-only", "IN"}, 0, ""},
      {"unreadable input", {"missing.vekto"}, 1, "Could not read input file: missing.vekto\n"},
      {"a directory as input", {"."}, 1, "Could not read input file: .\n"},
      {"parse only", {"--parse-only", "IN"}, 0, ""},
      // The checks come in a fixed order: input, target, level, reading.
      {"no input before the target", {"--assembly", "-t", "nope"}, 1, "No input file specified\n"},
      {"the target before the level",
       {"--assembly", "-t", "nope", "--compat", "0.4", "IN"},
       1,
       "Unknown target \"nope\"\n"},
      {"the level before reading",
       {"--compat", "0.4", "missing.vekto"},
       1,
       "Unknown version \"0.4\"\n"},
      {"verbose count", {"--parse-only", "-v", "IN"}, 0, "1 program parsed\n"},
  };
  // A fresh directory for each row keeps one run's leftovers out of the next row's listing.
  for (const CliCase &c : cases) {
    TempDir dir;
    write_file(dir.file("in.vekto"), kOneKernel);
    std::vector<std::string> args;
    // The match is on the whole argument, so names such as missing.vekto pass through unchanged
    // and refer to no file, which the unreadable-input row depends on.
    for (const std::string &a : c.args)
      args.push_back(a == "IN" ? "in.vekto" : a);
    RunResult r = vektoc(args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Help and version text are expected on standard error as well, so standard output must stay
    // empty for each row.
    EXPECT_EQ(r.out, "") << c.what;
    // Nothing but the input is left behind by a run that writes no file.
    if (c.status != 0 || std::find(args.begin(), args.end(), "--parse-only") != args.end() ||
        c.err == kUsage || c.err.rfind("Vekto Compiler", 0) == 0) {
      // Each row now in the table meets one of the four conditions above. A new row that succeeds
      // and writes a file would skip this check, and would need its own listing.
      EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"in.vekto"}) << c.what;
    }
  }
}

TEST(VektocCommandLine, ParseErrorsAreAllReported) {
  TempDir dir;
  write_file(dir.file("bad.vekto"), ".function k\n.dest 2 d\n.source 3 s\nfrobw d, s\n"
                                    ".function 9lives\n");
  RunResult r = vektoc({"bad.vekto"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // One line per error, each "SOURCE @ LINE: error: TEXT", in the file's order.
  std::vector<std::string> lines;
  // Cuts the text at each newline: for "a\nb\n" it takes "a" from 0, moves to 2, takes "b", moves
  // to 4 and stops. Text after the last newline would not be collected.
  size_t at = 0;
  for (size_t nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.err.substr(at, nl - at));
  // This must be an assertion that ends the test, because the next check reads the first element.
  // More than three lines are accepted, as one bad line may cause several messages.
  ASSERT_GE(lines.size(), 3u) << r.err;
  // Calling rfind with position 0 can match just at the start, so a result of 0 means "begins
  // with". The wording after "error: " is deliberately not checked.
  EXPECT_EQ(lines[0].rfind(".source 3 s @ 3: error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("frobw d, s @ 4: error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".function 9lives @ 5: error: "), std::string::npos) << r.err;
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"bad.vekto"});
}

TEST(VektocCommandLine, NoKernelsFailsQuietlyUnlessVerbose) {
  TempDir dir;
  // A comment and a blank line parse without error but give no program. That alone makes the run
  // fail; -v adds a message and leaves the status at 1.
  write_file(dir.file("empty.vekto"), "# nothing here\n\n");
  RunResult quiet = vektoc({"empty.vekto"}, dir.path());
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
  RunResult verbose = vektoc({"-v", "empty.vekto"}, dir.path());
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.err, "no programs found\n");
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"empty.vekto"});
}

TEST(VektocCommandLine, VerboseCountsPrograms) {
  TempDir dir;
  // The first kernel's text ends in a newline, so the second .function starts a line of its own.
  // Two kernels also exercise the plural "programs", where the table above has the singular.
  write_file(dir.file("two.vekto"), std::string(kOneKernel) + ".function k2\n.dest 1 d\n"
                                                              ".source 1 s\ncopyb d, s\n");
  RunResult r = vektoc({"--verbose", "--header", "two.vekto"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "2 programs parsed\n");
}

TEST(VektocCommandLine, DefaultOutputNames) {
  const std::pair<const char *, const char *> modes[] = {{"--implementation", "out.c"},
                                                         {"--header", "out.h"},
                                                         {"--test", "out_test.c"},
                                                         {"--assembly", "out.s"}};
  for (auto [mode, name] : modes) {
    TempDir dir;
    write_file(dir.file("in.vekto"), kOneKernel);
    RunResult r = vektoc({mode, "in.vekto"}, dir.path());
    EXPECT_EQ(r.status, 0) << mode << r.err;
    // The input sorts before each of the names starting with "out", so one order fits all four
    // modes. The extra parentheses keep the macro from splitting its arguments at the comma inside
    // the braces.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"in.vekto", name})) << mode;
  }
}

TEST(VektocCommandLine, LastModeAndLastOutputWin) {
  TempDir dir;
  write_file(dir.file("in.vekto"), kOneKernel);
  // Options are placed on both sides of the input to show that parsing goes on after it. The
  // earlier --test and a.c must have no effect at all, so a.c may not even be created.
  RunResult r = vektoc({"--test", "-o", "a.c", "in.vekto", "--header", "-o", "b.h"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"b.h", "in.vekto"}));
  EXPECT_EQ(
      read_file(dir.file("b.h")).rfind("\n/* autogenerated from in.vekto */\n\n#pragma once\n", 0),
      0u);
}

TEST(VektocCommandLine, AutogeneratedCommentNamesTheFileAfterTheLastSlash) {
  TempDir dir;
  // Each "\\" is a single backslash, which is an ordinary character in a file name here. The input
  // is the file x\y.vekto in directory c; cutting at the backslash as well would leave y.vekto in
  // the comment.
  std::filesystem::create_directories(dir.file("a\\b/c"));
  write_file(dir.file("a\\b/c/x\\y.vekto"), kOneKernel);
  RunResult r = vektoc({"--header", "-o", "k.h", "a\\b/c/x\\y.vekto"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("k.h")).rfind("\n/* autogenerated from x\\y.vekto */\n", 0), 0u);
}

TEST(VektocCommandLine, UnwritableOutput) {
  TempDir dir;
  write_file(dir.file("in.vekto"), kOneKernel);
  // None of the parent directories exist and vektoc is not expected to create them. The message
  // must repeat the path just as it was given.
  RunResult r = vektoc({"-o", "no/such/dir/out.c", "in.vekto"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not write output file: no/such/dir/out.c\n");
}

// A failed run leaves no new file, and an older file of the same name as it was: both when a
// feature is beyond --compat and when a kernel does not compile.
TEST(VektocCommandLine, FailuresKeepTheOldOutput) {
  TempDir dir;
  write_file(dir.file("float.vekto"),
             ".function f\n.dest 4 d\n.source 4 s\n.floatparam 4 x\nmulf d, s, x\n");
  // This is the default output name in implementation mode, so the first run below, which has no
  // -o, aims at this very file.
  write_file(dir.file("out.c"), "old contents\n");
  RunResult gate = vektoc({"--compat", "0.4.5", "float.vekto"}, dir.path());
  EXPECT_EQ(gate.status, 1);
  EXPECT_EQ(gate.err, "Feature used that is incompatible with --compat in program f\n");
  EXPECT_EQ(read_file(dir.file("out.c")), "old contents\n");
  // The first run covers an existing file, this one a name that does not exist yet, which would
  // catch an output created before the check.
  RunResult fresh = vektoc({"--compat", "0.4.5", "-o", "new.c", "float.vekto"}, dir.path());
  EXPECT_EQ(fresh.status, 1);
  EXPECT_FALSE(exists(dir.file("new.c")));
  // The full listing would also reveal a temporary file left behind under some other name.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"float.vekto", "out.c"}));
}

// The library's version is checked before anything else; a library of another version is
// substituted here through a preloaded object that answers for it.
TEST(VektocCommandLine, LibraryVersionMismatch) {
  TempDir dir;
  // The dynamic linker looks in preloaded objects first, so this definition hides the library's
  // own. Its version has to differ from the 0.4.42 that vektoc expects.
  write_file(dir.file("shim.c"),
             "const char *vekto_version_string (void) { return \"0.4.41\"; }\n");
  RunOptions cc;
  cc.cwd = dir.path();
  cc.args = {"-shared", "-fPIC", "-o", "shim.so", "shim.c"};
  // A preload object that is missing merely makes the loader complain and carry on with the real
  // library, so the test stops here if gcc fails.
  ASSERT_EQ(run_program("/usr/bin/gcc", cc).status, 0);
  // The sanitizer build wants its runtime first; the shim is harmless to that check.
  RunResult r = vektoc({"--version"}, dir.path(),
                       {{"LD_PRELOAD", dir.file("shim.so")},
                        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}});
  EXPECT_EQ(r.status, 1);
  // The message names the program by the path it was run with. The version 0.4.42 stands here and
  // in the --version row of the table, and both must change together.
  EXPECT_EQ(r.err, "WARNING: unexpected libvekto library version 0.4.41 is being picked up by " +
                       kit_bin("vektoc") +
                       ", which is version 0.4.42. This might be because vekto was installed "
                       "from source and is also installed via packages, and libvekto from the "
                       "wrong prefix is used. Check your system setup.\n");
}

} // namespace

namespace {

// --binary writes the assembly file and, per kernel, the machine code the native target runs:
// the same bytes this process gets compiling the kernel itself.
TEST(VektocBinary, MachineCodeFilesHoldWhatTheTargetRuns) {
  TempDir dir;
  // The same text goes into the file for vektoc and into the parser in this process, so both sides
  // compile identical kernels.
  const char kernels[] = ".function k1\n.dest 2 d\n.source 2 s\naddw d, d, s\n"
                         ".function k2\n.dest 4 d\n.source 4 s\n.param 4 p\nmulll d, s, p\n";
  write_file(dir.file("two.vekto"), kernels);
  RunResult r = vektoc({"--binary", "-t", "sse", "two.vekto"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"k1_sse.bin", "k2_sse.bin", "out.s", "two.vekto"}));
  std::string assembly = read_file(dir.file("out.s"));
  // The preamble must start directly after the opening comment and its blank line, at offset 37.
  // If it is absent, find returns npos and the check fails as well.
  EXPECT_EQ(assembly.find(vekto_target_get_asm_preamble("sse")),
            std::string("\n/* autogenerated from two.vekto */\n\n").size());

  vekto_init();
  VektoProgram **programs = nullptr;
  int n = 0;
  ASSERT_EQ(vekto_parse_code(kernels, &programs, &n, nullptr, nullptr), 2);
  for (int i = 0; i < n; i++) {
    VektoProgram *p = programs[i];
    // Results from 256 up are refused. The preloaded object in the failed-compile test returns
    // exactly 256, the lowest such value.
    ASSERT_LT(vekto_program_compile_for_target(p, vekto_target_get_by_name("sse")), 256);
    // Built from pointer and size because machine code may contain zero bytes, at which a plain C
    // string would end. The copy is taken before the program is freed.
    std::string code(reinterpret_cast<const char *>(vekto_program_get_machine_code(p)),
                     vekto_program_get_code_size(p));
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(read_file(dir.file(std::string(p->name) + "_sse.bin")), code) << p->name;
    EXPECT_NE(assembly.find(std::string("/* ") + p->name + " */\n"), std::string::npos);
    vekto_program_free(p);
  }
  // The parser's result is released in two steps: each program through the library inside the
  // loop, then the array that held the pointers.
  free(programs);
}

// A machine-code file that cannot be written is named, and the ones after it are not written;
// the run still succeeds with its assembly file.
TEST(VektocBinary, AnUnwritableMachineCodeFileStopsTheRest) {
  TempDir dir;
  write_file(dir.file("three.vekto"), ".function k1\n.dest 2 d\n.source 2 s\ncopyw d, s\n"
                                      ".function k2\n.dest 2 d\n.source 2 s\ncopyw d, s\n"
                                      ".function k3\n.dest 2 d\n.source 2 s\ncopyw d, s\n");
  // A directory in the place of the second output cannot be opened for writing by any user, root
  // included, whereas permission bits would not stop root.
  ASSERT_EQ(mkdir(dir.file("k2_sse.bin").c_str(), 0755), 0);
  RunResult r = vektoc({"--binary", "three.vekto"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Could not write output file: k2_sse.bin\n");
  // Here k2_sse.bin is the directory made above, and the absence of k3_sse.bin shows that writing
  // stopped. No target is passed, so the names also depend on sse being the default.
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"k1_sse.bin", "k2_sse.bin", "out.s", "three.vekto"}));
  EXPECT_FALSE(read_file(dir.file("k1_sse.bin")).empty());
  // The assembly still covers the third kernel although its machine-code file was skipped.
  EXPECT_NE(read_file(dir.file("out.s")).find("/* k3 */\n"), std::string::npos);
}

// A kernel that fails to compile fails the run: the messages name it, the old output survives
// and no machine-code file appears. Every kernel the library is given compiles, so a preloaded
// object stands in for a library whose compiles fail.
TEST(VektocBinary, AFailedCompileWritesNothing) {
  TempDir dir;
  // Both compile entry points are replaced, so a mode fails whichever of the two it calls.
  write_file(dir.file("fail.c"),
             "int vekto_program_compile_full (void *p, const void *t, unsigned f) { return 256; }\n"
             "int vekto_program_compile_for_target (void *p, const void *t) { return 256; }\n");
  RunOptions cc;
  cc.cwd = dir.path();
  cc.args = {"-shared", "-fPIC", "-o", "fail.so", "fail.c"};
  ASSERT_EQ(run_program("/usr/bin/gcc", cc).status, 0);
  write_file(dir.file("k.vekto"), kOneKernel);
  std::map<std::string, std::optional<std::string>> env = {
      {"LD_PRELOAD", dir.file("fail.so")},
      {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
  // Some modes compile a kernel more than once and go on after the first failure, hence two
  // messages for --binary and --implementation but one for the others. Their order is part of the
  // expectation.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"--binary", "-o", "old"},
       "Failed to compile assembly for 'k'\nFailed to compile assembly for 'k'\n"},
      {{"--assembly", "-o", "old"}, "Failed to compile assembly for 'k'\n"},
      {{"--implementation", "-o", "old"},
       "Failed to compile no vekto for 'k'\nFailed to compile backup code for 'k'\n"},
      {{"--test", "-o", "old"}, "Failed to compile backup code for 'k'\n"},
  };
  for (const auto &[args, err] : runs) {
    // Rewritten before each run, so damage done by one mode cannot show up as a failure of the
    // next.
    write_file(dir.file("old"), "old\n");
    std::vector<std::string> a = args;
    a.push_back("k.vekto");
    RunResult r = vektoc(a, dir.path(), env);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(read_file(dir.file("old")), "old\n") << args[0];
    // No k_sse.bin may appear after the --binary run, nor any partial file in the other modes.
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"fail.c", "fail.so", "k.vekto", "old"}))
        << args[0];
  }
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// Every mode of vektoc, byte for byte, over kernel files that use what each compatibility level
// allows. VEKTOC_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing (read the diff
// against the generated-code rules before committing one).
#include "tools_test.h"

#include <cstdlib>

namespace {

// Checks the code vektoc generates, either whole against stored files or by searching for the
// fragments that an option or compatibility level should change. A table pairs each stored file
// with a kernel file and options, and one loop runs them all, comparing or rewriting. The later
// tests write small kernels of their own and mostly run them twice, just below and at a level, so
// that the level is the sole difference. The last one measures the layout of the bytecode block
// instead of its contents.
struct GoldenCase {
  const char *golden;  // file under tests/golden/
  const char *fixture; // file under tests/kernels/
  std::vector<std::string> args;
};

// Empty options mean the default mode, C implementation, at the default level. Golden names must
// stay unique, or an update run would overwrite one row's result with another's.
const GoldenCase kCases[] = {
    // The default level: every kind of kernel, every mode.
    {"all.c", "all.vekto", {}},
    {"all.h", "all.vekto", {"--header"}},
    {"all-inline.h", "all.vekto", {"--header", "--inline"}},
    {"all-internal.h", "all.vekto", {"--header", "--internal", "--include", "stdio.h"}},
    {"all-decorated.h", "all.vekto", {"--header", "--decorator", "KERNEL_API"}},
    {"all_test.c", "all.vekto", {"--test"}},
    {"all-lazy.c", "all.vekto", {"--lazy-init", "--target", "sse", "--include", "stdio.h"}},
    {"all-nobackup.c", "all.vekto", {"--no-backup", "--init-function", "other_init"}},
    {"all-nobackup_test.c", "all.vekto", {"--test", "--no-backup"}},
    {"all-c.s", "all.vekto", {"--assembly", "-t", "c"}},
    // Backup functions named in the source, called with every kind of argument.
    {"backup.c", "backup.vekto", {}},
    {"backup.h", "backup.vekto", {"--header", "--decorator", "API"}},
    {"backup_test.c", "backup.vekto", {"--test"}},
    // One file per compatibility level, at that level.
    {"l0405.c", "l0405.vekto", {"--compat", "0.4.5"}},
    {"l0405_test.c", "l0405.vekto", {"--test", "--compat", "0.4.5"}},
    {"l040501.c", "l040501.vekto", {"--compat", "0.4.5.1"}},
    {"l040701.c", "l040701.vekto", {"--compat", "0.4.7.1"}},
    {"l040701_test.c", "l040701.vekto", {"--test", "--compat", "0.4.7.1"}},
    {"l040801.c", "l040801.vekto", {"--compat", "0.4.8.1"}},
    {"l0411.c", "l0411.vekto", {"--compat", "0.4.11"}},
    {"l0411.h", "l0411.vekto", {"--header", "--inline", "--compat", "0.4.11"}},
    {"l0412.c", "l0412.vekto", {"--compat", "0.4.12"}},
    {"l041401.c", "l041401.vekto", {"--compat", "0.4.14.1"}},
    {"l041601.c", "l041601.vekto", {"--compat", "0.4.16.1"}},
};

TEST(VektocGolden, EveryModeByteForByte) {
  // Just the presence of the variable counts, so setting it to 0 or to nothing also switches to
  // rewriting.
  bool update = getenv("VEKTOC_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase &c : kCases) {
    TempDir dir;
    std::vector<std::string> args = c.args;
    // The output goes into the temporary directory first, so vektoc itself never writes to a
    // golden file.
    args.insert(args.end(), {"-o", "out", kernel_fixture(c.fixture)});
    RunResult r = vektoc(args, dir.path());
    // Ends the whole test at the first failing row. In update mode this also keeps a failed run
    // from replacing a golden file.
    ASSERT_EQ(r.status, 0) << c.golden << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.golden;
    std::string got = read_file(dir.file("out"));
    std::string path = std::string(VEKTO_TOOLS_TESTS_DIR) + "/golden/" + c.golden;
    if (update)
      write_file(path, got);
    else
      EXPECT_EQ(got, read_file(path)) << c.golden << " differs from its golden file";
  }
}

// Where --include, --decorator and --internal go in each kind of file, and a kernel with nothing
// to pass (constant n, no arrays).
TEST(VektocGolden, FrameOptions) {
  TempDir dir;
  write_file(dir.file("k.vekto"), ".function k\n.dest 2 d\n.source 2 s\ncopyw d, s\n\n"
                                  ".function nothing\n.n 4\n");
  // Each call overwrites the same output file but returns its text as a string, so results kept
  // from earlier calls stay valid. EXPECT is used because gtest's ASSERT macros cannot appear in a
  // function that returns a value.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "out", "k.vekto"});
    RunResult r = vektoc(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("out"));
  };
  auto has = [](const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
  };
  const std::string include = "#include <extra.h>\n";
  // The searched text includes the lines on both sides of the include, so its position is tested
  // and not just its presence.
  EXPECT_TRUE(has(run({"--include", "extra.h"}), "#endif\n" + include + "\n#ifndef VEKTO_TYPES"));
  EXPECT_TRUE(has(run({"--header", "--include", "extra.h"}),
                  "#pragma once\n\n" + include + "\n#ifdef __cplusplus\n"));
  EXPECT_TRUE(has(run({"--header", "--inline", "--include", "extra.h"}),
                  "#pragma once\n\n" + include + "\n#ifdef __cplusplus\n"));
  EXPECT_TRUE(has(run({"--test", "--include", "extra.h"}),
                  "#include <math.h>\n" + include + "\n#ifndef VEKTO_TYPES"));
  // In assembly mode the option is accepted without an error but leaves no trace in the output.
  EXPECT_FALSE(has(run({"--assembly", "--include", "extra.h"}), "extra.h"));

  // --internal wins over a decorator; the last of --internal and --no-internal counts.
  std::string internal = run({"--header", "--decorator", "API", "--internal"});
  EXPECT_TRUE(has(internal, "\nVEKTO_INTERNAL void k ("));
  // Looks through the whole file, so the decorator may not survive on any other declaration
  // either.
  EXPECT_FALSE(has(internal, "API"));
  EXPECT_TRUE(has(run({"--header", "--internal", "--decorator", "API", "--no-internal"}),
                  "\nAPI void k ("));
  EXPECT_TRUE(has(run({"--decorator", "API"}), "\nAPI void k ("));

  std::string impl = run({});
  EXPECT_TRUE(has(impl, "\nvoid nothing ();\n"));
  EXPECT_TRUE(has(impl, "#ifdef DISABLE_VEKTO\nvoid\nnothing (){\n"));
  EXPECT_TRUE(has(impl, "\nvoid\nnothing ()\n{\n"));
  // The constant n is stored as a literal, and with no arrays or parameters nothing else is stored
  // before the function pointer is loaded.
  EXPECT_TRUE(has(impl, "  ex->n = 4;\n\n  func = c->exec;\n"));
}

// Each feature gate on both sides of its boundary: just below, the run stops with the message;
// at the level, the same kernel goes through.
TEST(VektocGolden, CompatGatesOnBothSidesOfTheirBoundary) {
  // The modes are those in which both runs are tried. Instruction flags leave out --header, and
  // the rows from the wide constant on use the implementation alone.
  struct Gate {
    const char *what, *kernel, *below, *at;
    std::vector<std::string> modes;
  };
  const Gate gates[] = {
      {"float parameter",
       ".function g\n.dest 4 d\n.source 4 s\n.floatparam 4 f\nmulf d, s, f\n",
       "0.4.5",
       "0.4.5.1",
       {"--implementation", "--header", "--test"}},
      {"int64 parameter",
       ".function g\n.dest 8 d\n.source 8 s\n.int64param 8 q\naddq d, s, q\n",
       "0.4.7",
       "0.4.7.1",
       {"--implementation", "--header", "--test"}},
      {"double parameter",
       ".function g\n.dest 8 d\n.source 8 s\n.doubleparam 8 x\nmuld d, s, x\n",
       "0.4.7",
       "0.4.7.1",
       {"--implementation", "--header", "--test"}},
      {"instruction flags",
       ".function g\n.dest 2 d\n.source 2 s\n.param 2 k\n.temp 2 t\naddw:invariant t, k, k\n"
       "addw d, s, t\n",
       "0.4.6",
       "0.4.6.1",
       {"--implementation", "--test"}},
      {"wide constant",
       ".function g\n.dest 8 d\n.source 8 s\n.const 8 c 5\naddq d, s, c\n",
       "0.4.8",
       "0.4.8.1",
       {"--implementation"}},
      {"n multiple",
       ".function g\n.n multiple 4\n.dest 1 d\n.source 1 s\ncopyb d, s\n",
       "0.4.14",
       "0.4.14.1",
       {"--implementation"}},
      {"n minimum",
       ".function g\n.n minimum 4\n.dest 1 d\n.source 1 s\ncopyb d, s\n",
       "0.4.14",
       "0.4.14.1",
       {"--implementation"}},
      {"n maximum",
       ".function g\n.n maximum 4\n.dest 1 d\n.source 1 s\ncopyb d, s\n",
       "0.4.14",
       "0.4.14.1",
       {"--implementation"}},
      {"alignment",
       ".function g\n.dest 2 d align 16\n.source 2 s\ncopyw d, s\n",
       "0.4.14",
       "0.4.14.1",
       {"--implementation"}},
  };
  for (const Gate &g : gates) {
    for (const std::string &mode : g.modes) {
      TempDir dir;
      write_file(dir.file("g.vekto"), g.kernel);
      // This run differs from the one after it in nothing but the level, so a kernel that was
      // broken for another reason would fail the second run too.
      RunResult below = vektoc({mode, "--compat", g.below, "-o", "out", "g.vekto"}, dir.path());
      EXPECT_EQ(below.status, 1) << g.what << " " << mode;
      EXPECT_EQ(below.err, "Feature used that is incompatible with --compat in program g\n")
          << g.what << " " << mode;
      RunResult at = vektoc({mode, "--compat", g.at, "-o", "out", "g.vekto"}, dir.path());
      EXPECT_EQ(at.status, 0) << g.what << " " << mode << ": " << at.err;
      EXPECT_EQ(at.err, "") << g.what << " " << mode;
    }
  }
}

// The levels that change the code rather than stop the run.
TEST(VektocGolden, LevelsThatChooseTheCode) {
  TempDir dir;
  write_file(dir.file("k.vekto"), ".init start\n.function k\n.dest 2 d\n.source 2 s\n"
                                  "addw d, d, s\n");
  // Both helpers return the generated text for one level, so each check below can be read as a
  // level and the fragment it should or should not contain.
  auto impl = [&](const char *level) {
    RunResult r = vektoc({"--compat", level, "-o", "k.c", "k.vekto"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("k.c"));
  };
  auto test = [&](const char *level) {
    RunResult r = vektoc({"--test", "--compat", level, "-o", "k_test.c", "k.vekto"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("k_test.c"));
  };
  auto has = [](const std::string &text, const char *what) {
    return text.find(what) != std::string::npos;
  };
  EXPECT_TRUE(has(impl("0.4.11"), "static VektoProgram *_vekto_program_k;\n"));
  EXPECT_TRUE(has(impl("0.4.11.1"), "static VektoCode *_vekto_code_k;\n"));
  EXPECT_FALSE(has(impl("0.4.16"), "#if 1\n    static const vekto_uint8 bc[] = {\n"));
  EXPECT_TRUE(has(impl("0.4.16.1"), "#if 1\n    static const vekto_uint8 bc[] = {\n"));
  EXPECT_TRUE(has(impl("0.4.7"), "_backup_k (VektoExecutor * ex)\n"));
  EXPECT_TRUE(has(impl("0.4.7.1"), "_backup_k (VektoExecutor * VEKTO_RESTRICT ex)\n"));
  EXPECT_FALSE(has(test("0.4.7"), "if (benchmark) {"));
  EXPECT_TRUE(has(test("0.4.7.1"), "    if (benchmark) {\n      printf (\"    cycles (emulate) :"));
  EXPECT_TRUE(has(impl("0.4.6"), "    vekto_program_append (p, \"addw\", VEKTO_VAR_D1, "
                                 "VEKTO_VAR_D1, VEKTO_VAR_S1);\n"));
  EXPECT_TRUE(has(impl("0.4.6.1"), "    vekto_program_append_2 (p, \"addw\", 0, VEKTO_VAR_D1, "
                                   "VEKTO_VAR_D1, VEKTO_VAR_S1, VEKTO_VAR_D1);\n"));
}

// The bytecode block writes sixteen bytes a line; how its last line ends depends on the count.
// Names of growing length give every count modulo 16, the two odd endings included.
TEST(VektocGolden, BytecodeLines) {
  bool seen_exact = false, seen_fifteen = false;
  // Sixteen consecutive lengths, from "k" to "k" with fifteen x's, move the byte count through a
  // full cycle of sixteen.
  for (int length = 1; length <= 16; length++) {
    TempDir dir;
    std::string name = "k" + std::string(length - 1, 'x');
    write_file(dir.file("k.vekto"), ".function " + name + "\n.dest 1 d\n.source 1 s\ncopyb d, s\n");
    RunResult r = vektoc({"-o", "k.c", "k.vekto"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string c = read_file(dir.file("k.c"));
    const std::string head = "    static const vekto_uint8 bc[] = {\n";
    size_t begin = c.find(head);
    ASSERT_NE(begin, std::string::npos);
    begin += head.size();
    // The closing brace is searched for with its indent. The block therefore stops before that
    // indent, even when the brace shares a line with the last bytes.
    size_t end = c.find("    };\n", begin);
    ASSERT_NE(end, std::string::npos);
    std::string block = c.substr(begin, end - begin);
    int bytes = 0, lines = 0;
    // Each byte is followed by a comma, the last one included, so commas count bytes and newlines
    // count finished lines.
    for (char ch : block) {
      bytes += ch == ',';
      lines += ch == '\n';
    }
    ASSERT_GT(bytes, 0);
    // With 47 bytes there are two full lines, 47 / 16 = 2 newlines, and a third line of fifteen
    // that is never ended.
    if (bytes % 16 == 15) {
      seen_fifteen = true;
      EXPECT_EQ(lines, bytes / 16) << name;
      EXPECT_EQ(block.substr(block.size() - 2), ", ") << name; // the brace follows on that line
    } else {
      // With 40 bytes this gives 3: two full lines and one of eight. With 48 it gives 4, three
      // full lines and the empty one checked below.
      EXPECT_EQ(lines, bytes / 16 + 1) << name;
      EXPECT_EQ(block.back(), '\n') << name;
    }
    if (bytes % 16 == 0) {
      seen_exact = true;
      EXPECT_EQ(block.substr(block.size() - 3), " \n\n") << name; // an empty line before it
    }
  }
  // Without these two checks a change in the bytecode could make the loop miss the special endings
  // and still pass.
  EXPECT_TRUE(seen_exact);
  EXPECT_TRUE(seen_fifteen);
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile descriptors: NUL bytes, huge lines, binary noise, very deep requirement chains.
#include "fixture.h"

#include <sys/stat.h>

#include <random>

namespace {

bool crashed(const RunResult &r) {
  return r.status >= 128;
}

TEST(FlagvineRobustness, NulBytesEndTheirLine) {
  VineDir dir;
  const std::string body("Name: foo\0junk\nDescription: d\0\nVersion: 1\0.5\n"
                         "Cflags: -DA\0 -DB\nLibs: \0-lhidden\n",
                         74);
  dir.add("foo", body);
  EXPECT_RUN(flagvine(dir, {"--modversion", "foo"}), "1\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--cflags", "--libs", "foo"}), "-DA\n", "", 0);
  dir.add("zeros", std::string(4096, '\0'));
  EXPECT_RUN(flagvine(dir, {"--modversion", "zeros"}), "", "Package 'zeros' has no Name: field\n",
             1);
}

TEST(FlagvineRobustness, MegabyteLines) {
  VineDir dir;
  const std::string big(1 << 20, 'x');
  dir.add("big", vine("big", "1", "URL: " + big + "\nCflags: -D" + big + "\nLibs: -l" + big));
  RunResult r = flagvine(dir, {"--cflags", "--libs", "big"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-D" + big + " -l" + big + "\n");
  // One megabyte of separate words, and a megabyte continued over many physical lines.
  std::string words, continued;
  for (int i = 0; i < 100000; i++) {
    words += "-Dw" + std::to_string(i % 10) + " ";
    continued += "-lc\\\n";
  }
  dir.add("words", vine("words", "1", "Cflags: " + words + "\nLibs: " + continued + "\n"));
  r = flagvine(dir, {"--cflags", "--libs", "words"});
  EXPECT_EQ(r.status, 0);
  std::string libs;
  for (int i = 0; i < 100000; i++)
    libs += "-lc";
  EXPECT_EQ(r.out, words + libs + "\n");
}

TEST(FlagvineRobustness, BinaryNoiseNeverCrashes) {
  VineDir dir;
  std::mt19937 rng(1234);
  const std::string alphabet =
      "Name:Description:Version:Requires:Cflags:Libs:${}$#\\\n\r\t \"'=,<>!-I-L-l";
  for (int round = 0; round < 40; round++) {
    std::string body = vine("n", "1");
    const int len = 200 + round * 50;
    for (int i = 0; i < len; i++)
      body += round % 2 ? static_cast<char>(rng() & 0xff) : alphabet[rng() % alphabet.size()];
    dir.add("noise", body);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--print-errors", "--cflags", "--libs", "--static", "noise"}, {"--list-all"}}) {
      RunResult r = flagvine(dir, args);
      EXPECT_FALSE(crashed(r)) << "round " << round << " status " << r.status << "\n" << r.err;
      EXPECT_TRUE(r.status == 0 || r.status == 1);
    }
  }
}

TEST(FlagvineRobustness, TenThousandDeepRequirementChain) {
  VineDir dir;
  const int depth = 10000;
  for (int i = 0; i < depth; i++) {
    std::string extra =
        "Cflags: -DP" + std::to_string(i) + "\nLibs: -lp" + std::to_string(i) + "\n";
    if (i + 1 < depth)
      extra += (i % 2 ? "Requires.private: p" : "Requires: p") + std::to_string(i + 1) + " >= 1\n";
    dir.add("p" + std::to_string(i), vine("p" + std::to_string(i), "1.0", extra));
  }
  std::string cflags, all_libs;
  for (int i = 0; i < depth; i++) {
    cflags += "-DP" + std::to_string(i) + " ";
    all_libs += "-lp" + std::to_string(i) + " ";
  }
  cflags.back() = '\n';
  all_libs.back() = '\n';
  EXPECT_RUN(flagvine(dir, {"--exists", "p0"}), "", "", 0);
  EXPECT_RUN(flagvine(dir, {"--cflags", "p0"}), cflags, "", 0);
  EXPECT_RUN(flagvine(dir, {"--static", "--libs", "p0"}), all_libs, "", 0);
  // Without --static the chain stops at the first private link.
  EXPECT_RUN(flagvine(dir, {"--libs", "p0"}), "-lp0 -lp1\n", "", 0);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "p0"}), "", "", 1);
  // The far end missing a field still surfaces as the right error.
  dir.add("p" + std::to_string(depth - 1), "Name: last\nVersion: 1\n");
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exists", "p0"}), "",
             "Package 'p" + std::to_string(depth - 1) + "' has no Description: field\n", 1);
}

TEST(FlagvineRobustness, RequirementCycleOfManyPackages) {
  VineDir dir;
  const int n = 500;
  for (int i = 0; i < n; i++)
    dir.add("c" + std::to_string(i),
            vine("c" + std::to_string(i), "1",
                 "Requires: c" + std::to_string((i + 1) % n) + ", c0\nRequires.private: c" +
                     std::to_string((i + 7) % n) + "\nLibs: -lc" + std::to_string(i) + "\n"));
  RunResult r = flagvine(dir, {"--static", "--libs", "c0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Every package of the cycle appears exactly once.
  for (int i = 0; i < n; i++) {
    const std::string flag = "-lc" + std::to_string(i) + " ";
    const size_t at = (r.out.substr(0, r.out.size() - 1) + " ").find(flag);
    EXPECT_NE(at, std::string::npos) << flag;
  }
  EXPECT_EQ(static_cast<int>(std::count(r.out.begin(), r.out.end(), ' ')), n - 1);
  EXPECT_RUN(flagvine(dir, {"--uninstalled", "c3"}), "", "", 1);
}

} // namespace

// A FIFO named like a descriptor has no writer: reading it must not wait for one.
TEST(FlagvineRobustness, FifoDescriptorDoesNotHang) {
  VineDir dir;
  dir.add("a", vine("a", "1.0"));
  ASSERT_EQ(mkfifo(dir.file("fifo.vine").c_str(), 0644), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--list-all"}, {"--exists", dir.file("fifo.vine")}}) {
    RunOptions opts;
    opts.args = args;
    opts.env["FLAGVINE_PATH"] = dir.path();
    opts.timeout_seconds = 20;
    RunResult r = run_tool("flagvine", opts);
    // Waiting for a writer ends in the harness's kill, which counts as a crash here.
    EXPECT_FALSE(crashed(r)) << args[0] << " status " << r.status;
  }
}

// A descriptor of a few hundred bytes whose variables double 39 times would expand to terabytes:
// a descriptor error like any other (silent without --print-errors for --exists), and one such
// file does not stop --list-all.
TEST(FlagvineRobustness, ExpansionBombIsADescriptorError) {
  VineDir dir;
  std::string body = "a0=xxxxxxxxxx\n";
  for (int i = 1; i < 40; i++)
    body += "a" + std::to_string(i) + "=${a" + std::to_string(i - 1) + "}${a" +
            std::to_string(i - 1) + "}\n";
  const std::string bomb = dir.add("bomb", vine("bomb", "1", body));
  dir.add("good", vine("good", "2"));
  const std::string message =
      "Value of 'a21' in '" + bomb + "' expands to more than 16777216 bytes\n";
  EXPECT_RUN(flagvine(dir, {"--exists", "bomb"}), "", "", 1);
  EXPECT_RUN(flagvine(dir, {"--print-errors", "--exists", "bomb"}), "", message, 1);
  EXPECT_RUN(flagvine(dir, {"--modversion", "bomb"}), "", message, 1);
  EXPECT_RUN(flagvine(dir, {"--validate", "bomb"}), "", message, 1);
  RunResult list = flagvine(dir, {"--list-all"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("bomb bomb - the bomb package\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("good good - the good package\n"), std::string::npos) << list.out;

  // Many references to one large value on one line are stopped as they grow, too.
  std::string wide = "big=${a20}";
  for (int i = 0; i < 200; i++)
    wide += "${a20}";
  dir.add("wide", vine("wide", "1", body.substr(0, body.find("a21=")) + "Cflags: " + wide + "\n"));
  EXPECT_RUN(flagvine(dir, {"--cflags", "wide"}), "",
             "Value of 'Cflags' in '" + dir.file("wide.vine") +
                 "' expands to more than 16777216 bytes\n",
             1);
}

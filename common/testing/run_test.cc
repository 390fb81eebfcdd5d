#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {
RunResult sh(const std::string &script, RunOptions opts = {}) {
  opts.args.insert(opts.args.begin(), {"-c", script});
  return run_program("/bin/sh", opts);
}
}  // namespace

TEST(RunProgram, SeparatesStreamsAndExitStatus) {
  RunResult r = sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
}

TEST(RunProgram, ReportsSignalAs128PlusNumber) {
  EXPECT_EQ(sh("kill -9 $$").status, 128 + 9);
}

TEST(RunProgram, FeedsLargeInputWhileReadingOutput) {
  std::string big(3 * 1024 * 1024, 'x');
  big[12345] = '\n';
  RunOptions opts;
  opts.input = big;
  RunResult r = run_program("/bin/cat", opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, big);
}

TEST(RunProgram, SetsUnsetsAndClearsEnvironment) {
  RunOptions opts;
  opts.env["KIT_A"] = "one";
  opts.env["HOME"] = std::nullopt;
  RunResult r = sh("printf '%s|%s' \"$KIT_A\" \"${HOME-unset}\"", opts);
  EXPECT_EQ(r.out, "one|unset");

  RunOptions clear;
  clear.clear_env = true;
  clear.env["ONLY"] = "1";
  r = run_program("/usr/bin/env", clear);
  EXPECT_NE(r.out.find("ONLY=1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("PATH="), std::string::npos);
}

TEST(RunProgram, RunsInGivenDirectory) {
  TempDir dir;
  RunOptions opts;
  opts.cwd = dir.path();
  RunResult r = sh("pwd -P", opts);
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProgram, MissingProgramIs127) {
  RunResult r = run_program("/nonexistent/program");
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("cannot run"), std::string::npos);
}

TEST(TempDir, RemovesEverythingIncludingReadOnlyDirectories) {
  std::string where;
  {
    TempDir dir;
    where = dir.path();
    std::filesystem::create_directory(dir.file("ro"));
    write_file(dir.file("ro/f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir.file("ro/f")), std::string("a\0b", 3));
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

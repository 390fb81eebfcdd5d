// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/testing/run.h"
#include "common/testing/tools.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <stdexcept>

namespace {
// Exercises run_program with real system programs, and the directory, text and decompression
// helpers with small fixtures. Most process tests go through sh, which puts -c and the script
// ahead of any arguments the caller gave, so those become the script's $0, $1 and so on.
RunResult sh(const std::string &script, RunOptions opts = {}) {
  opts.args.insert(opts.args.begin(), {"-c", script});
  return run_program("/bin/sh", opts);
}
} // namespace

TEST(RunProgram, SeparatesStreamsAndExitStatus) {
  RunResult r = sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
}

TEST(RunProgram, ReportsSignalAs128PlusNumber) {
  // The shell kills itself, so the status comes from the signal branch and not from an exit code.
  EXPECT_EQ(sh("kill -9 $$").status, 128 + 9);
}

TEST(RunProgram, FeedsLargeInputWhileReadingOutput) {
  // At 3 MiB this far exceeds a pipe's usual capacity, so cat blocks on its output unless the
  // runner reads while it writes.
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
  // The form without a colon prints "unset" only for a variable that is absent, not for one that
  // is empty.
  RunResult r = sh("printf '%s|%s' \"$KIT_A\" \"${HOME-unset}\"", opts);
  EXPECT_EQ(r.out, "one|unset");

  RunOptions clear;
  clear.clear_env = true;
  clear.env["ONLY"] = "1";
  // env is run directly because a shell may add variables of its own.
  r = run_program("/usr/bin/env", clear);
  EXPECT_NE(r.out.find("ONLY=1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("PATH="), std::string::npos);
}

TEST(RunProgram, RunsInGivenDirectory) {
  TempDir dir;
  RunOptions opts;
  opts.cwd = dir.path();
  RunResult r = sh("pwd -P", opts);
  // Both sides resolve symbolic links, as the temporary directory may be reached through one.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProgram, MissingProgramIs127) {
  RunResult r = run_program("/nonexistent/program");
  // The fork succeeds and execve fails in the child, so the failure shows as a status and a
  // message, not as an exception.
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("cannot run"), std::string::npos);
}

TEST(TempDir, RemovesEverythingIncludingReadOnlyDirectories) {
  std::string where;
  {
    TempDir dir;
    where = dir.path();
    std::filesystem::create_directory(dir.file("ro"));
    // The explicit length keeps the zero byte and what follows it, which a plain C string would
    // cut off.
    write_file(dir.file("ro/f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir.file("ro/f")), std::string("a\0b", 3));
    // Without write permission on the directory, an ordinary user cannot unlink the file in it, so
    // the destructor has to restore it first.
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(TestHelpers, SplitLines) {
  EXPECT_EQ(split_lines(""), std::vector<std::string>{});
  EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\nrest"), (std::vector<std::string>{"a", "rest"}));
}

TEST(TestHelpers, GunzipTakesGzipAndZlibStreams) {
  std::string text(100000, 'k');
  text += "end";
  for (int window_bits : {MAX_WBITS, 16 + MAX_WBITS}) { // zlib, gzip
    z_stream z = {};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole result, so a single deflate call with Z_FINISH reaches
    // the end of the stream.
    std::string packed(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 100003 bytes.
    EXPECT_TRUE(gunzip(packed) == text);
    EXPECT_THROW(gunzip(packed.substr(0, packed.size() / 2)), std::runtime_error);
  }
  EXPECT_THROW(gunzip("plain text"), std::runtime_error);
}

TEST(TestHelpers, OnlyTheKitsToolsHaveDefaults) {
  // The lookup of the defaults throws before any process is started.
  EXPECT_THROW(run_tool("no-such-tool", RunOptions{}), std::invalid_argument);
}

TEST(RunProgram, StandardOutputCanGoToAFile) {
  TempDir dir;
  // The runner opens the file without creating it, so it has to exist first.
  write_file(dir.file("out"), "");
  RunOptions opts;
  opts.stdout_file = dir.file("out");
  RunResult r = sh("printf to-file; printf err >&2", opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(read_file(dir.file("out")), "to-file");
}

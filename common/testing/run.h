/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Runs a built program the way a user's build script would, and records what it did.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct RunResult {
  std::string out; // everything written on standard output
  std::string err; // everything written on standard error
  int status = -1; // exit code, or 128 + signal number
};

// Environment changes: a variable set, or nullopt to unset it.
using Env = std::map<std::string, std::optional<std::string>>;

struct RunOptions {
  std::vector<std::string> args; // arguments after argv[0]
  Env env;                       // changes to the environment
  bool clear_env = false;        // start from an empty environment (sanitizer settings are kept)
  std::string input;             // fed to standard input, which is then closed
  std::string cwd;               // working directory; empty means the caller's
  std::string stdout_file;       // standard output goes to this file (opened for writing) instead
  int timeout_seconds = 300;     // the child is killed after this long (status 128 + 9)
};

RunResult run_program(const std::string &program, const RunOptions &opts = {});

// Path of a program built into this build tree's bin directory.
std::string kit_bin(const std::string &tool);
// The repository root, for fixtures.
std::string kit_source_dir();

// A fresh directory, removed with everything in it when the holder goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string &dir);
// The lines of `text` without their line feeds; an unterminated last line counts as one.
std::vector<std::string> split_lines(const std::string &text);
// The data of a gzip or zlib stream; throws when it is not one, complete.
std::string gunzip(const std::string &bytes);

// Reads, on a thread, what is written into the FIFO at `path`. finish() returns it, also when
// nothing ever opened the FIFO for writing (it was replaced, say): then it returns "" rather
// than leave the test hanging.
class FifoReader {
public:
  explicit FifoReader(const std::string &path);
  ~FifoReader();
  FifoReader(const FifoReader &) = delete;
  FifoReader &operator=(const FifoReader &) = delete;
  std::string finish();

private:
  int inode_fd_ = -1; // the FIFO itself, whatever its name comes to mean
  std::atomic<bool> done_{false};
  std::string data_;
  std::thread thread_;
};

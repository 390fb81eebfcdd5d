// Shared helpers for flagvine's command-line tests: descriptors in a temporary search
// directory, and the tool run in a clean environment that never sees the default path.
#pragma once

#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using Env = std::map<std::string, std::optional<std::string>>;

// A minimal valid descriptor with the given extra lines.
inline std::string vine(const std::string &name, const std::string &version,
                        const std::string &extra = "") {
  return "Name: " + name + "\nDescription: the " + name + " package\nVersion: " + version + "\n" +
         extra;
}

class VineDir {
public:
  std::string add(const std::string &key, const std::string &body) const {
    const std::string path = dir_.file(key + ".vine");
    write_file(path, body);
    return path;
  }
  const std::string &path() const { return dir_.path(); }
  std::string file(const std::string &name) const { return dir_.file(name); }

private:
  TempDir dir_;
};

// Runs flagvine with FLAGVINE_PATH set to search and the default search path switched off.
inline RunResult flagvine(const std::string &search, const std::vector<std::string> &args,
                          const Env &extra_env = {}, const std::string &cwd = "") {
  RunOptions opts;
  opts.args = args;
  opts.clear_env = true;
  opts.env["FLAGVINE_PATH"] = search;
  opts.env["FLAGVINE_LIBDIR"] = "";
  for (const auto &[name, value] : extra_env)
    opts.env[name] = value;
  opts.cwd = cwd;
  return run_program(kit_bin("flagvine"), opts);
}

inline RunResult flagvine(const VineDir &dir, const std::vector<std::string> &args,
                          const Env &extra_env = {}, const std::string &cwd = "") {
  return flagvine(dir.path(), args, extra_env, cwd);
}

#define EXPECT_RUN(result, out_, err_, status_)                                                    \
  do {                                                                                             \
    const RunResult &r_ = (result);                                                                \
    EXPECT_EQ(r_.out, out_);                                                                       \
    EXPECT_EQ(r_.err, err_);                                                                       \
    EXPECT_EQ(r_.status, status_);                                                                 \
  } while (0)

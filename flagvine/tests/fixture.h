/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared helpers for flagvine's command-line tests: descriptors in a temporary search
// directory, and the tool run in a clean environment that never sees the default path.
#pragma once

#include "common/testing/tools.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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
  opts.env = extra_env;
  opts.env.emplace("FLAGVINE_PATH", search);
  opts.cwd = cwd;
  return run_tool("flagvine", opts);
}

inline RunResult flagvine(const VineDir &dir, const std::vector<std::string> &args,
                          const Env &extra_env = {}, const std::string &cwd = "") {
  return flagvine(dir.path(), args, extra_env, cwd);
}

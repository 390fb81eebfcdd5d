/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared by the vekto-tools tests: running vektoc and vektocheck, and building generated C.
#pragma once

#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::string kernel_fixture(const std::string &name) {
  return std::string(VEKTO_TOOLS_TESTS_DIR) + "/kernels/" + name;
}

// vektoc run in `dir` with the library found in the build tree.
inline RunResult vektoc(const std::vector<std::string> &args, const std::string &dir = "",
                        std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.args = args;
  o.cwd = dir;
  o.env = std::move(env);
  return run_program(kit_bin("vektoc"), o);
}

inline RunResult vektocheck(const std::vector<std::string> &args,
                            std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.args = args;
  o.env = std::move(env);
  return run_program(kit_bin("vektocheck"), o);
}

// Compiles and links C (or C++) sources in `dir` into `dir/prog` against libvekto; returns the
// compiler's result.
inline RunResult build_c(const std::string &dir, const std::vector<std::string> &sources,
                         const std::vector<std::string> &extra = {},
                         const std::string &compiler = "/usr/bin/gcc") {
  RunOptions cc;
  cc.cwd = dir;
  cc.args = {"-Wall", "-Werror", "-o", "prog"};
  if (*VEKTO_TOOLS_TEST_CFLAGS)
    cc.args.push_back(VEKTO_TOOLS_TEST_CFLAGS);
  cc.args.insert(cc.args.end(), extra.begin(), extra.end());
  cc.args.insert(cc.args.end(), sources.begin(), sources.end());
  cc.args.insert(cc.args.end(),
                 {"-I" VEKTO_INCLUDE_DIR, "-I" VEKTO_TEST_INCLUDE_DIR, "-L" VEKTO_LIB_DIR,
                  "-Wl,-rpath," VEKTO_LIB_DIR, "-lvekto-test-0.4", "-lvekto-0.4", "-lm"});
  return run_program(compiler, cc);
}

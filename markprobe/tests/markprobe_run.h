// Runs the built markprobe as a user's build script would, in markprobe's
// default environment: the variables that change what it does are unset
// unless a test sets them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/testing/run.h"

// The default environment, for markprobe or for a shell that starts it.
inline void markprobeEnvironment(RunOptions *opts) {
  for (const char *name : {"MARKPROBE_INDENT", "SGML_CATALOG_FILES", "XML_CATALOG_FILES"})
    opts->env.try_emplace(name, std::nullopt);
}

inline RunResult runMarkprobe(RunOptions opts) {
  markprobeEnvironment(&opts);
  return run_program(kit_bin("markprobe"), opts);
}

inline RunResult runMarkprobe(std::vector<std::string> args, const std::string &input = "") {
  RunOptions opts;
  opts.args = std::move(args);
  opts.input = input;
  return runMarkprobe(std::move(opts));
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Runs weftlens over the bundled plugins the way a user would, with a private registry cache.
#pragma once

#include "common/testing/run.h"

#include <string>
#include <vector>

struct WeftlensRun {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env = {};
  std::string plugin_path = WL_PLUGIN_DIR;
  std::string stdout_file = {}; // standard output goes there instead of being captured
};

RunResult weftlens(const WeftlensRun &run);
inline RunResult weftlens(const std::vector<std::string> &args) {
  WeftlensRun run;
  run.args = args;
  return weftlens(run);
}
// The output with the build tree's plugin directory shown as @PLUGINDIR@.
std::string normalised(const std::string &text);

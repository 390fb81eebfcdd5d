// SPDX-License-Identifier: LGPL-2.1-or-later
#include "wl.h"

#include <unistd.h>

#include <regex>

namespace {

// One registry cache per test process, so runs share it as a user's do, but never the user's.
const std::string &cache_dir() {
  static TempDir dir;
  return dir.path();
}

} // namespace

RunResult weftlens(const WeftlensRun &run) {
  RunOptions opts;
  opts.args = run.args;
  opts.stdout_file = run.stdout_file;
  opts.env = {{"LC_ALL", "C.UTF-8"},
              {"LANGUAGE", std::nullopt},
              {"LANG", std::nullopt},
              {"WEFTLENS_NO_COLORS", std::nullopt},
              {"MWF_PLUGIN_PATH", run.plugin_path},
              {"MWF_REGISTRY", cache_dir() + "/registry-" + std::to_string(getpid()) + ".bin"},
              {"MWF_DEBUG", std::nullopt},
              {"MWF_TRACERS", std::nullopt}};
  for (const auto &[name, value] : run.env)
    opts.env[name] = value;
  return run_program(kit_bin("weftlens"), opts);
}

std::string normalised(const std::string &text) {
  std::string out = text;
  const std::string dir = WL_PLUGIN_DIR;
  for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at))
    out.replace(at, dir.size(), "@PLUGINDIR@");
  const std::string source = kit_source_dir();
  for (size_t at = out.find(source); at != std::string::npos; at = out.find(source, at))
    out.replace(at, source.size(), "@SOURCEDIR@");
  // Types registered at run time are numbered by their address.
  static const std::regex type_number("Unknown type ([0-9]{6,})");
  return std::regex_replace(out, type_number, "Unknown type @TYPE@");
}

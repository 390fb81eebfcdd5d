// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/testing/tools.h"

#include <stdexcept>

namespace {

// Keeps a table of the starting environment for each tool and lays a test's own options over it
// before handing the run to run_program. The lookup comes first, so an unknown tool throws and
// nothing is started.
struct ToolDefaults {
  const char *tool;
  bool clear_env;
  Env env;
};

const ToolDefaults &defaults_of(const std::string &tool) {
  static const ToolDefaults table[] = {
      {"flagvine", true, {{"FLAGVINE_LIBDIR", ""}}},
      {"prefcast",
       false,
       {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", std::nullopt}, {"G_MESSAGES_DEBUG", std::nullopt}}},
      {"kitpress",
       false,
       {{"LC_ALL", "C.UTF-8"},
        {"PATH", "/nonexistent"},
        {"MARKPROBE", std::nullopt},
        {"JSON_GLIB_FORMAT", std::nullopt},
        {"GDK_PIXBUF_PIXDATA", std::nullopt},
        {"CC", std::nullopt},
        {"MSYSTEM", std::nullopt}}},
      {"blobkit", false, {{"LC_ALL", "C.UTF-8"}}},
      {"markprobe",
       false,
       {{"SGML_CATALOG_FILES", std::nullopt},
        {"XML_CATALOG_FILES", std::nullopt},
        {"MARKPROBE_INDENT", std::nullopt}}},
  };
  for (const ToolDefaults &d : table)
    if (tool == d.tool)
      return d;
  throw std::invalid_argument("no such tool of the kit: " + tool);
}

} // namespace

RunResult run_tool(const std::string &tool, RunOptions opts) {
  const ToolDefaults &d = defaults_of(tool);
  Env env = d.env;
  // The caller's entry replaces the default even when it is nullopt: LC_ALL mapped to nullopt
  // leaves the variable unset in the child, not C.UTF-8.
  for (const auto &[name, value] : opts.env)
    env[name] = value;
  opts.env = std::move(env);
  // Either side can ask for an empty environment, so a caller's false does not undo the table's
  // true for flagvine.
  opts.clear_env = opts.clear_env || d.clear_env;
  return run_program(kit_bin(tool), opts);
}

RunResult run_tool(const std::string &tool, const std::vector<std::string> &args, const Env &env) {
  RunOptions opts;
  opts.args = args;
  opts.env = env;
  return run_tool(tool, std::move(opts));
}

/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared set-up for kitpress's command-line tests: a work directory, a private TMPDIR that
// must be empty again after every run, and readers for the bundles the tool writes.
#pragma once

#include "common/testing/tools.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PressTest : public ::testing::Test {
protected:
  TempDir work;
  TempDir tmp; // TMPDIR of every run

  // Runs kitpress in the work directory. The preprocessing tools are unset unless a test sets
  // them, and PATH holds none of them.
  RunResult press(const std::vector<std::string> &args, const Env &env = {},
                  const std::string &stdout_file = "") {
    RunOptions opts;
    opts.args = args;
    opts.cwd = work.path();
    opts.env = env;
    opts.env.emplace("TMPDIR", tmp.path());
    opts.stdout_file = stdout_file;
    return run_tool("kitpress", opts);
  }

  std::string put(const std::string &name, const std::string &bytes) {
    std::string path = work.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
    return path;
  }

  // Every run must leave TMPDIR as it found it.
  void TearDown() override {
    std::vector<std::string> left = list_dir(tmp.path());
    EXPECT_TRUE(left.empty()) << "temporary files left behind: " << ::testing::PrintToString(left);
  }
};

// A bundle opened through GIO's own resource reader.
class Bundle {
public:
  explicit Bundle(const std::string &path) {
    GError *error = nullptr;
    resource_ = g_resource_load(path.c_str(), &error);
    if (error != nullptr) {
      load_error = error->message;
      g_error_free(error);
    }
  }
  ~Bundle() {
    if (resource_ != nullptr)
      g_resource_unref(resource_);
  }
  Bundle(const Bundle &) = delete;
  Bundle &operator=(const Bundle &) = delete;

  bool ok() const { return resource_ != nullptr; }
  std::string load_error;

  // Every file key, found by walking the directories from "/".
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    walk("/", out);
    return out;
  }
  std::vector<std::string> children(const std::string &dir) const {
    std::vector<std::string> out;
    gchar **names = g_resource_enumerate_children(resource_, dir.c_str(),
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (gchar **n = names; n != nullptr && *n != nullptr; n++)
      out.emplace_back(*n);
    g_strfreev(names);
    return out;
  }
  // (size, flags) of a file entry, or nullopt.
  std::optional<std::pair<gsize, guint32>> info(const std::string &key) const {
    gsize size = 0;
    guint32 flags = 0;
    if (!g_resource_get_info(resource_, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                             nullptr))
      return std::nullopt;
    return std::make_pair(size, flags);
  }
  std::optional<std::string> data(const std::string &key) const {
    GBytes *bytes =
        g_resource_lookup_data(resource_, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr)
      return std::nullopt;
    gsize size = 0;
    auto *p = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::string out(p, size);
    g_bytes_unref(bytes);
    return out;
  }

private:
  void walk(const std::string &dir, std::vector<std::string> &out) const {
    for (const auto &name : children(dir)) {
      std::string full = dir + name;
      if (info(full))
        out.push_back(full);
      else
        walk(full, out);
    }
  }
  GResource *resource_ = nullptr;
};

// A manifest with one <blobkit> holding the given <file> lines.
inline std::string manifest(const std::string &prefix, const std::vector<std::string> &files) {
  std::string text = "<blobkits>\n  <blobkit" +
                     (prefix.empty() ? std::string() : " prefix=\"" + prefix + "\"") + ">\n";
  for (const auto &f : files)
    text += "    " + f + "\n";
  return text + "  </blobkit>\n</blobkits>\n";
}

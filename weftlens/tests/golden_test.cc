// SPDX-License-Identifier: LGPL-2.1-or-later
// Golden reports over the bundled plugins, colour off and forced on. WL_UPDATE_GOLDEN=1
// rewrites the files; read the differences before committing them.
#include "wl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Runs weftlens on a table of command lines, first plain and then with --color, and compares the
// normalised standard output with stored files. An entry's name is the stem of two files in
// WL_GOLDEN_DIR, one ending in .txt and one in .color.txt. When WL_UPDATE_GOLDEN is set,
// check_golden writes these files and compares nothing, so such a run checks no more than the exit
// statuses.
struct Golden {
  std::string file;
  std::vector<std::string> args;
  bool with_broken = false; // a module that cannot be loaded joins the plugin path
};

// The stems must differ from each other, since two entries with the same one would overwrite each
// other's files in an update run.
const Golden kGolden[] = {
    {"list", {}},
    {"list-with-broken", {}, true},
    {"print-all", {"-a"}},
    {"types-decoder-audio", {"-t", "decoder/audio"}},
    {"types-source", {"-t", "source"}},
    {"sort-none", {"--sort=none"}},
    {"sort-none-plugin", {"--sort=none", "weftcore"}},
    {"uri-handlers", {"-u"}},
    {"blacklist", {"-b"}, true},
    {"blacklist-none", {"-b"}},
    {"plugin-blacklisted", {"libweftbroken.so"}, true},
    {"install-info-codecs", {"--print-plugin-auto-install-info", "weftcodec"}},
    {"install-info-all", {"--print-plugin-auto-install-info"}},
    {"element-weftsrc", {"weftsrc"}},
    {"element-weftsink", {"weftsink"}},
    {"element-weftpass", {"weftpass"}},
    {"element-weftbin", {"weftbin"}},
    {"element-weftknobs", {"weftknobs"}},
    {"element-weftdemux", {"weftdemux"}},
    {"element-weftmux", {"weftmux"}},
    {"element-weftdec", {"weftdec"}},
    {"element-weftdrop", {"weftdrop"}},
    {"typefind-weft-raw", {"weft-raw"}},
    {"typefind-weft-index", {"weft-index"}},
    {"tracer-weftcount", {"weftcount"}},
    {"plugin-weftcore", {"weftcore"}},
    {"plugin-weftcodec", {"weftcodec"}},
    {"plugin-weftsolo", {"weftsolo"}},
    {"plugin-only-weftcore", {"--plugin", "weftcore"}},
    {"plugin-file-weftsolo", {WL_PLUGIN_DIR "/libweftsolo.so"}},
    {"last-name-wins", {"weftsrc", "weftsolo"}},
};

void check_golden(const std::string &file, const std::string &actual) {
  std::string path = std::string(WL_GOLDEN_DIR) + "/" + file;
  if (getenv("WL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(WL_GOLDEN_DIR);
    write_file(path, actual);
    return;
  }
  // A failed assertion leaves check_golden but not the test's loop, so one missing file does not
  // keep the other reports from being compared.
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(actual, read_file(path)) << file;
}

TEST(Golden, ReportsColourOffAndOn) {
  for (const Golden &g : kGolden) {
    WeftlensRun run;
    run.args = g.args;
    if (g.with_broken)
      run.plugin_path += ":" + kit_source_dir() + "/weftlens/tests/fixtures/broken";
    RunResult plain = weftlens(run);
    EXPECT_EQ(plain.status, 0) << g.file << plain.err;
    check_golden(g.file + ".txt", normalised(plain.out));
    // The option goes in front so that the entry's own arguments keep their order, on which
    // "last-name-wins" depends.
    run.args.insert(run.args.begin(), "--color");
    RunResult colour = weftlens(run);
    EXPECT_EQ(colour.status, 0) << g.file;
    check_golden(g.file + ".color.txt", normalised(colour.out));
  }
}

} // namespace

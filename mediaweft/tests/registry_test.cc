// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry as programs see it: scanning, blacklisting, duplicates, lookups, the cache,
// tracers and options, each in a fresh process of the probe.
#include "common/testing/run.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

const std::string kProbe = MWF_TEST_PROBE;
const std::string kBad = MWF_TEST_BAD_DIR;
const std::string kBundled = MWF_TEST_PLUGIN_DIR;

bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Each test gets its own plugin directory, cache file and environment.
class Registry : public ::testing::Test {
protected:
  TempDir tmp;
  std::string plugins = tmp.file("plugins");
  std::string cache = tmp.file("cache/registry.bin");

  void SetUp() override { ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0); }

  void link_into(const std::string &dir, const std::string &file, const std::string &as = "") {
    std::string target = dir + "/" + (as.empty() ? file.substr(file.rfind('/') + 1) : as);
    ASSERT_EQ(symlink(file.c_str(), target.c_str()), 0) << target;
  }
  void add_bad(const std::string &name) { link_into(plugins, kBad + "/lib" + name + ".so"); }
  void copy_into(const std::string &dir, const std::string &from, const std::string &as) {
    write_file(dir + "/" + as, read_file(from));
  }

  RunResult probe(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions opts;
    opts.args = std::move(args);
    opts.env = {{"MWF_PLUGIN_PATH", plugins},  {"MWF_PLUGIN_SYSTEM_PATH", kBundled},
                {"MWF_REGISTRY", cache},       {"MWF_REGISTRY_DISABLE", std::nullopt},
                {"MWF_TRACERS", std::nullopt}, {"MWF_DEBUG", std::nullopt}};
    for (auto &kv : env)
      opts.env[kv.first] = kv.second;
    return run_program(kProbe, opts);
  }
};

TEST_F(Registry, BundledPluginsInRegistryOrderWithTheirFeatures) {
  RunResult r = probe({"list"}, {{"MWF_PLUGIN_PATH", ""}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Files by name within a directory; features in the order each plugin registered them.
  const std::string expected =
      "plugin weftcodec flags=0x0 version=1.28.4 source=weft-community release=(null)\n"
      "  element weftdec rank=257\n"
      "  element weftenc rank=96\n"
      "  element weftdemux rank=128\n"
      "  element weftmux rank=128\n"
      "plugin weftcore flags=0x0 version=1.28.4 source=mediaweft-plugins-core "
      "release=2026-11-30T09:30Z\n"
      "  element weftsrc rank=256\n"
      "  element weftpass rank=0\n"
      "  element weftsink rank=192\n"
      "  element weftbin rank=64\n"
      "  element weftknobs rank=0\n"
      "  typefind weft-raw rank=256\n"
      "  typefind weft-index rank=128\n"
      "  tracer weftcount rank=0\n"
      "  deviceprovider weftdeviceprovider rank=256\n"
      "plugin weftsolo flags=0x0 version=1.28.0 source=mediaweft-plugins-extra "
      "release=2026-10-02\n"
      "  element weftdrop rank=0\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(Registry, LookupsByNameAndByFeatureType) {
  struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"find", "weftsrc"}, "feature=element typed=none plugin=none\nloaded=yes\n"},
      {{"find", "weftsrc", "MwfElementFactory"}, "feature=element typed=element plugin=none\n"},
      {{"find", "weftsrc", "MwfTracerFactory"}, "feature=element typed=none plugin=none\n"},
      {{"find", "weft-raw", "MwfTypeFindFactory"}, "feature=typefind typed=typefind plugin=none\n"},
      {{"find", "weftcount", "MwfTracerFactory"}, "feature=tracer typed=tracer plugin=none\n"},
      {{"find", "weftcore"}, "feature=none typed=none plugin=weftcore\n"},
      {{"find", "nosuch"}, "feature=none typed=none plugin=none\n"},
  };
  for (const auto &c : cases) {
    RunResult r = probe(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << r.out;
  }
  RunResult types = probe({"types"});
  EXPECT_TRUE(contains(types.out, "MwfElementFactory: weftdec weftenc weftdemux weftmux weftsrc "
                                  "weftpass weftsink weftbin weftknobs weftdrop\n"))
      << types.out;
  EXPECT_TRUE(contains(types.out, "MwfTypeFindFactory: weft-raw weft-index\n"));
  EXPECT_TRUE(contains(types.out, "MwfDeviceProviderFactory: weftdeviceprovider\n"));
  EXPECT_TRUE(contains(types.out, "MwfTracerFactory: weftcount\n"));
}

TEST_F(Registry, BrokenModulesBecomeBlacklistEntriesWithTheReason) {
  write_file(plugins + "/libgarbage.so", "this is not a shared object\n");
  write_file(plugins + "/notes.txt", "ignored: not named like a module\n");
  for (const char *bad : {"failreg", "badabi", "noname", "nodesc"})
    add_bad(bad);
  RunResult r = probe({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const char *expected[] = {
      "plugin libbadabi.so flags=0x20 version=(null)",
      "  error: The plugin was built for plugin interface 99; this library has 1\n",
      "plugin failreg flags=0x20 version=1.0.0",
      "  error: The plugin's registration function failed\n",
      "plugin libgarbage.so flags=0x20",
      "  error: Could not open the module: ",
      "plugin libnodesc.so flags=0x20",
      "  error: The module is not a Mediaweft plugin: it has no mwf_plugin_desc\n",
      "plugin libnoname.so flags=0x20",
      "  error: The plugin's descriptor has no name\n",
      "plugin weftcore flags=0x0", // the rest still works
      "  element weftsrc rank=256\n",
  };
  for (const char *line : expected)
    EXPECT_TRUE(contains(r.out, line)) << line << "\n---\n" << r.out;
  EXPECT_FALSE(contains(r.out, "notes.txt"));
  EXPECT_TRUE(contains(probe({"pipeline"}).out, "buffers=5 bytes=50 sum=325\n"));
}

TEST_F(Registry, MisbehavingRegistrationKeepsWhatWasSoundWithWarnings) {
  add_bad("misbehave");
  RunResult r = probe({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "plugin misbehave flags=0x0 version=1.0.0 source=tests release=(null)\n"
      "  warning: Feature 'twice' was registered twice; the second was ignored\n"
      "  warning: A element without a name was registered; it was ignored\n"
      "  warning: An element without details was registered; it was ignored\n"
      "  warning: A type finder without a name was registered; it was ignored\n"
      "  element oddpads rank=0\n"
      "  element twice rank=0\n"
      "  tracer misbehavetracer rank=0\n";
  EXPECT_TRUE(contains(r.out, expected)) << r.out;
  // Details the cache reader does not take (the odd pads) make the next start-up read that
  // module again: the registry lists the same.
  RunResult again = probe({"list"});
  EXPECT_TRUE(contains(again.out, expected)) << again.out;
  // Its tracer's type is no tracer: loading it fails, with the reason on the plugin.
  RunResult load = probe({"find", "misbehavetracer"});
  EXPECT_TRUE(contains(load.out, "loaded=no\n")) << load.out;
}

TEST_F(Registry, SecondPluginOfANameIsRefusedWithAWarning) {
  add_bad("twin6");
  add_bad("twin7");
  add_bad("clash");
  RunResult r = probe({"list"}, {{"MWF_PLUGIN_PATH", kBundled + ":" + plugins}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "plugin twin flags=0x0 version=1.0.6 "));
  EXPECT_TRUE(contains(r.out, "  warning: Another plugin named 'twin' (" + plugins +
                                  "/libtwin7.so) was found and refused; this one, from " + plugins +
                                  "/libtwin6.so, is kept\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "version=1.0.7"));
  EXPECT_FALSE(contains(r.out, "twin7 rank"));
  // A feature name another plugin has already: that one feature is refused.
  EXPECT_TRUE(contains(r.out, "plugin clash flags=0x0 version=1.0.0 source=tests release=(null)\n"
                              "  warning: Feature 'weftcount' is provided by plugin 'weftcore' "
                              "already; this plugin's was ignored\n"
                              "  tracer clashown rank=0\n"))
      << r.out;
  // The bundled directory came first on the path and again as the system path: scanned once.
  EXPECT_EQ(r.out.find("plugin weftcore "), r.out.rfind("plugin weftcore "));
}

TEST_F(Registry, LoopsAndDanglingLinksEndTheScanCleanly) {
  link_into(plugins, kBundled + "/libweftcore.so", "libcore.so");
  ASSERT_EQ(symlink(".", (plugins + "/again").c_str()), 0);               // a directory loop
  ASSERT_EQ(symlink("libself.so", (plugins + "/libself.so").c_str()), 0); // a link to itself
  ASSERT_EQ(symlink("/nonexistent/x.so", (plugins + "/libgone.so").c_str()), 0);
  RunResult r = probe({"list"}, {{"MWF_PLUGIN_SYSTEM_PATH", ""}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "plugin libself.so flags=0x20 version=(null)"));
  EXPECT_TRUE(
      contains(r.out, "  error: Could not read the file: Too many levels of symbolic links\n"))
      << r.out;
  EXPECT_EQ(r.out.find("plugin weftcore "), r.out.rfind("plugin weftcore "));
  EXPECT_NE(r.out.find("plugin weftcore "), std::string::npos);
  EXPECT_FALSE(contains(r.out, "libgone"));
}

TEST_F(Registry, UnreadableDirectoryForAnUnprivilegedUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // The unprivileged user needs to reach the build tree and the temporary directory.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  std::string locked = plugins + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  link_into(locked, kBundled + "/libweftsolo.so", "libsolo.so");
  link_into(plugins, kBundled + "/libweftcore.so");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  std::string cachedir = tmp.file("nobody-cache");
  ASSERT_EQ(mkdir(cachedir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(cachedir.c_str(), 0777), 0);
  RunOptions opts;
  opts.args = {"--reuid=65534", "--regid=65534", "--clear-groups", kProbe, "list"};
  opts.env = {{"MWF_PLUGIN_PATH", plugins},
              {"MWF_PLUGIN_SYSTEM_PATH", ""},
              {"MWF_REGISTRY", cachedir + "/registry.bin"},
              {"HOME", tmp.path()}};
  RunResult r = run_program("/usr/bin/setpriv", opts);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "plugin locked flags=0x20 version=(null)")) << r.out;
  EXPECT_TRUE(contains(r.out, "Permission denied\n"));
  EXPECT_TRUE(contains(r.out, "plugin weftcore flags=0x0"));
  EXPECT_FALSE(contains(r.out, "weftdrop")); // it was only reachable through the locked one
  chmod(locked.c_str(), 0755);
}

std::string last_line(const std::string &out) {
  size_t end = out.size() - (out.empty() || out.back() != '\n' ? 0 : 1);
  size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}
std::string without_last_line(const std::string &out) {
  return out.substr(0, out.size() - last_line(out).size() - 1);
}

TEST_F(Registry, ValidCacheMeansNoModuleIsOpened) {
  add_bad("failreg");
  write_file(plugins + "/libgarbage.so", "junk");
  RunResult first = probe({"list"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.out), "modules-opened=5 mapped=0 cache-read=0 cache-written=1");
  RunResult second = probe({"list"});
  // Broken modules are remembered too: nothing at all is opened, and nothing stays mapped.
  EXPECT_EQ(last_line(second.out), "modules-opened=0 mapped=0 cache-read=1 cache-written=0");
  EXPECT_EQ(without_last_line(second.out), without_last_line(first.out));
  // A feature is loaded on demand: its module alone is opened.
  RunResult element = probe({"element", "weftdrop", "drop-every=3"});
  EXPECT_TRUE(contains(element.out, "drop-every=3\n")) << element.out;
  EXPECT_EQ(last_line(element.out), "modules-opened=1 mapped=1 cache-read=1 cache-written=0");
}

// Modules opened ahead are opened once, registered only when their plugin is loaded, and then
// load without a second open. Blacklisted plugins are not opened.
TEST_F(Registry, ModulesOpenedAheadLoadWithoutASecondOpen) {
  add_bad("failreg");
  write_file(plugins + "/libgarbage.so", "junk");
  ASSERT_EQ(probe({"list"}).status, 0);
  RunResult r = probe({"open-ahead"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "plugins loaded=0\n"
                   "modules-opened=3 mapped=3 cache-read=1 cache-written=0\n"
                   "features loaded=14 failed=0 plugins loaded=3\n"
                   "modules-opened=3 mapped=3 cache-read=1 cache-written=0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Registry, ChangedModuleIsReadAgain) {
  copy_into(plugins, kBundled + "/libweftsolo.so", "libsolo.so");
  ASSERT_EQ(last_line(probe({"list"}).out),
            "modules-opened=4 mapped=0 cache-read=0 cache-written=1");
  // Same size, other modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (plugins + "/libsolo.so").c_str(), times, 0), 0);
  EXPECT_EQ(last_line(probe({"list"}).out),
            "modules-opened=1 mapped=0 cache-read=1 cache-written=1");
  EXPECT_EQ(last_line(probe({"list"}).out),
            "modules-opened=0 mapped=0 cache-read=1 cache-written=0");
  // A module replaced by a broken file of its name is blacklisted now.
  write_file(plugins + "/libsolo.so", "broken now");
  RunResult r = probe({"list"});
  EXPECT_TRUE(contains(r.out, "plugin libsolo.so flags=0x20")) << r.out;
  // A removed module leaves the cache.
  ASSERT_EQ(unlink((plugins + "/libsolo.so").c_str()), 0);
  EXPECT_EQ(last_line(probe({"list"}).out),
            "modules-opened=0 mapped=0 cache-read=1 cache-written=1");
}

// A start-up from the cache takes the cache's order for a directory only when it lists
// exactly that directory's files: added, renamed and removed files, and files in a
// subdirectory, still come in name order.
// The plugins a listing shows, in its order, then the start of its last line.
std::string plugin_order(const RunResult &r) {
  EXPECT_EQ(r.status, 0) << r.err;
  std::string names;
  for (size_t at = r.out.find("plugin "); at != std::string::npos;
       at = r.out.find("\nplugin ", at + 1)) {
    size_t start = r.out[at] == '\n' ? at + 8 : at + 7;
    names += r.out.substr(start, r.out.find(' ', start) - start) + " ";
  }
  return names + last_line(r.out).substr(0, 31);
}

TEST_F(Registry, RegistryOrderIsNameOrderWhateverTheCacheHolds) {
  auto order = [this] { return plugin_order(probe({"list"}, {{"MWF_PLUGIN_SYSTEM_PATH", ""}})); };
  link_into(plugins, kBundled + "/libweftcore.so", "libm.so");
  link_into(plugins, kBundled + "/libweftsolo.so", "libt.so");
  EXPECT_EQ(order(), "weftcore weftsolo modules-opened=2 mapped=0 cache");
  EXPECT_EQ(order(), "weftcore weftsolo modules-opened=0 mapped=0 cache");
  link_into(plugins, kBundled + "/libweftcodec.so", "libp.so");
  EXPECT_EQ(order(), "weftcore weftcodec weftsolo modules-opened=1 mapped=0 cache");
  EXPECT_EQ(order(), "weftcore weftcodec weftsolo modules-opened=0 mapped=0 cache");
  // Same number of files, one renamed to the front.
  ASSERT_EQ(rename((plugins + "/libt.so").c_str(), (plugins + "/liba.so").c_str()), 0);
  EXPECT_EQ(order(), "weftsolo weftcore weftcodec modules-opened=1 mapped=0 cache");
  EXPECT_EQ(order(), "weftsolo weftcore weftcodec modules-opened=0 mapped=0 cache");
  // A subdirectory's files come where its name sorts.
  ASSERT_EQ(mkdir((plugins + "/libn").c_str(), 0755), 0);
  ASSERT_EQ(rename((plugins + "/libp.so").c_str(), (plugins + "/libn/libp.so").c_str()), 0);
  EXPECT_EQ(order(), "weftsolo weftcore weftcodec modules-opened=1 mapped=0 cache");
  EXPECT_EQ(order(), "weftsolo weftcore weftcodec modules-opened=0 mapped=0 cache");
  ASSERT_EQ(unlink((plugins + "/libm.so").c_str()), 0);
  EXPECT_EQ(order(), "weftsolo weftcodec modules-opened=0 mapped=0 cache");
}

// The cache keeps a directory's listing, to be used while the directory's stamps stay, only
// if those stamps were older than the listing by some seconds. The preloaded object makes
// every stamp the given second, as a file system whose clock ticks too coarsely for anything
// done here to move them.
class FrozenStamps : public Registry {
protected:
  // A listing under stamps frozen at the given second, with the clock shifted ahead.
  std::string list_at(gint64 stamp, int clock_shift = 0) {
    RunResult r = probe({"list"}, {{"MWF_PLUGIN_SYSTEM_PATH", ""},
                                   {"LD_PRELOAD", MWF_TEST_FROZEN_STAMPS},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"},
                                   {"MWF_TEST_FROZEN_STAMP", std::to_string(stamp)},
                                   {"MWF_TEST_CLOCK_SHIFT", std::to_string(clock_shift)}});
    return plugin_order(r) + (contains(r.out, "cache-written=1") ? " written" : "");
  }
};

// A file added in the tick of the listing leaves the stamps as they were: it is found all
// the same, as that listing has not settled.
TEST_F(FrozenStamps, FileAddedInTheTickOfTheListingIsFound) {
  const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  link_into(plugins, kBundled + "/libweftsolo.so", "libt.so");
  EXPECT_EQ(list_at(now), "weftsolo modules-opened=1 mapped=0 cache written");
  link_into(plugins, kBundled + "/libweftcore.so", "liba.so");
  EXPECT_EQ(list_at(now), "weftcore weftsolo modules-opened=1 mapped=0 cache written");
  EXPECT_EQ(list_at(now), "weftcore weftsolo modules-opened=0 mapped=0 cache");
}

// Stamps an hour old, as from a file server whose clock runs behind: they say nothing of when
// the listing was made, so a file added right after it is found, and so is one added after a
// later read found a changed listing.
TEST_F(FrozenStamps, FileAddedUnderOldStampsIsFoundUntilTheListingSettles) {
  const gint64 old = g_get_real_time() / G_USEC_PER_SEC - 3600;
  link_into(plugins, kBundled + "/libweftsolo.so", "libt.so");
  EXPECT_EQ(list_at(old), "weftsolo modules-opened=1 mapped=0 cache written");
  link_into(plugins, kBundled + "/libweftcore.so", "liba.so");
  EXPECT_EQ(list_at(old), "weftcore weftsolo modules-opened=1 mapped=0 cache written");
  link_into(plugins, kBundled + "/libweftcodec.so", "libc.so");
  EXPECT_EQ(list_at(old, 10),
            "weftcore weftcodec weftsolo modules-opened=1 mapped=0 cache written");
  link_into(plugins, kBundled + "/libweftsolo.so", "libp.so"); // a second weftsolo, refused
  EXPECT_EQ(list_at(old, 10),
            "weftcore weftcodec weftsolo modules-opened=1 mapped=0 cache written");
}

// A listing read again more than a few seconds later, the same under the same stamps, has
// settled: it is used while they stay (a file added under the frozen stamps is not seen: the
// directory is not read), yet every module's own size is still checked. With the real stamps,
// which the addition moved, the directory is read again.
TEST_F(FrozenStamps, SettledListingIsKeptAndModulesAreStillChecked) {
  const gint64 old = g_get_real_time() / G_USEC_PER_SEC - 3600;
  link_into(plugins, kBundled + "/libweftcore.so", "liba.so");
  copy_into(plugins, kBundled + "/libweftsolo.so", "libt.so");
  EXPECT_EQ(list_at(old), "weftcore weftsolo modules-opened=2 mapped=0 cache written");
  EXPECT_EQ(list_at(old, 10), "weftcore weftsolo modules-opened=0 mapped=0 cache");
  link_into(plugins, kBundled + "/libweftsolo.so", "libp.so");
  EXPECT_EQ(list_at(old, 10), "weftcore weftsolo modules-opened=0 mapped=0 cache");
  copy_into(plugins, kBundled + "/libweftcodec.so", "libt.so"); // another size
  EXPECT_EQ(list_at(old, 10), "weftcore weftcodec modules-opened=1 mapped=0 cache written");
  // (The modules' real times are not the frozen ones either: each is read again.)
  EXPECT_EQ(plugin_order(probe({"list"}, {{"MWF_PLUGIN_SYSTEM_PATH", ""}})),
            "weftcore weftsolo weftcodec modules-opened=3 mapped=0 cache");
}

TEST_F(Registry, DamagedTruncatedOrForeignCacheIsRebuilt) {
  RunResult first = probe({"list"});
  ASSERT_EQ(last_line(first.out), "modules-opened=3 mapped=0 cache-read=0 cache-written=1");
  std::string good = read_file(cache);
  ASSERT_GT(good.size(), 64u);
  std::string flipped = good;
  flipped[100] ^= 0x40; // in the index, which every start-up reads
  std::string wrong_size = good;
  wrong_size[16] ^= 1;
  const std::string damaged[] = {good.substr(0, good.size() / 2),
                                 flipped,
                                 "",
                                 "MWFREG\n",
                                 std::string(4096, '\0'),
                                 wrong_size,
                                 "GVariant text? [1, 2, 3]\n" + good};
  for (const std::string &bytes : damaged) {
    write_file(cache, bytes);
    RunResult r = probe({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "modules-opened=3 mapped=0 cache-read=0 cache-written=1");
    EXPECT_EQ(without_last_line(r.out), without_last_line(first.out));
    EXPECT_EQ(read_file(cache), good);
  }
  // Damage in one plugin's details is found when they are first needed: that module alone is
  // read again, and so is the cache.
  std::string details = good;
  details[good.size() - 40] ^= 0x40;
  write_file(cache, details);
  RunResult r = probe({"list"});
  EXPECT_EQ(last_line(r.out), "modules-opened=1 mapped=0 cache-read=1 cache-written=1");
  EXPECT_EQ(without_last_line(r.out), without_last_line(first.out));
  EXPECT_EQ(read_file(cache), good);
  // No temporary file is left beside it (the directory listings, once a directory of the path
  // has settled, have a file of their own).
  std::vector<std::string> left;
  for (GDir *d = g_dir_open(tmp.file("cache").c_str(), 0, nullptr); d; d = nullptr) {
    while (const char *name = g_dir_read_name(d))
      if (strcmp(name, "registry.bin.dirs") != 0)
        left.push_back(name);
    g_dir_close(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{"registry.bin"});
}

// A plugin's feature names are a block of their own, checked when the registry first indexes
// them: damage there makes that module alone be read again, for lookups as for listings.
TEST_F(Registry, DamagedFeatureNamesAreReadAgainFromTheModule) {
  RunResult first = probe({"list"});
  ASSERT_EQ(last_line(first.out), "modules-opened=3 mapped=0 cache-read=0 cache-written=1");
  std::string good = read_file(cache);
  RunResult found = probe({"find", "weftdrop"});
  ASSERT_TRUE(contains(found.out, "feature=element")) << found.out;
  // The name's first place in the cache is the names block of its plugin (before its details).
  size_t at = good.find("weftdrop");
  ASSERT_NE(at, std::string::npos);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"find", "weftdrop"}}) {
    std::string damaged = good;
    damaged[at + 2] ^= 0x20;
    write_file(cache, damaged);
    RunResult r = probe(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(cache), good);
    if (args[0] == "list") {
      EXPECT_EQ(last_line(r.out), "modules-opened=1 mapped=0 cache-read=1 cache-written=1");
      EXPECT_EQ(without_last_line(r.out), without_last_line(first.out));
    } else { // read again, then loaded
      EXPECT_EQ(last_line(r.out), "modules-opened=2 mapped=1 cache-read=1 cache-written=1");
      EXPECT_EQ(without_last_line(r.out), without_last_line(found.out));
    }
  }
}

// A start-up from the cache keeps plugins as cache entries until asked for: refusals of a
// second plugin of a name and of a feature name taken already come out as from the scan.
TEST_F(Registry, RefusalsAreTheSameFromTheCache) {
  add_bad("twin6");
  add_bad("twin7");
  add_bad("clash");
  std::map<std::string, std::optional<std::string>> env = {
      {"MWF_PLUGIN_PATH", kBundled + ":" + plugins}};
  RunResult scanned = probe({"list"}, env);
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  ASSERT_TRUE(contains(scanned.out, "warning: Another plugin named 'twin'")) << scanned.out;
  EXPECT_TRUE(contains(last_line(scanned.out), "cache-read=0 cache-written=1"));
  RunResult cached = probe({"list"}, env);
  ASSERT_EQ(cached.status, 0) << cached.err;
  EXPECT_EQ(last_line(cached.out), "modules-opened=0 mapped=0 cache-read=1 cache-written=0");
  EXPECT_EQ(without_last_line(cached.out), without_last_line(scanned.out));
}

// Listings read feature summaries instead of objects: the same features (refused ones left
// out), order, types, ranks and element metadata, after a scan and from the cache.
TEST_F(Registry, FeatureSummariesMatchTheFeatureObjects) {
  add_bad("twin6");
  add_bad("clash");
  std::map<std::string, std::optional<std::string>> env = {
      {"MWF_PLUGIN_PATH", kBundled + ":" + plugins}};
  for (const char *run : {"scanned", "cached"}) {
    RunResult r = probe({"summaries"}, env);
    ASSERT_EQ(r.status, 0) << run << r.err;
    EXPECT_EQ(without_last_line(r.out), "summaries: 16 features, 0 differ\n") << run << r.out;
  }
}

TEST_F(Registry, UnwritableCacheLeavesTheRegistryWorking) {
  write_file(tmp.file("afile"), "a file where the cache directory would be");
  RunResult r =
      probe({"--mwf-debug-level=WARN", "list"}, {{"MWF_REGISTRY", tmp.file("afile/registry.bin")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "modules-opened=3 mapped=0 cache-read=0 cache-written=0");
  EXPECT_TRUE(contains(r.out, "plugin weftcore flags=0x0"));
  EXPECT_TRUE(
      contains(r.err, "could not write the registry cache " + tmp.file("afile/registry.bin")))
      << r.err;
}

TEST_F(Registry, CacheCanBeSwitchedOff) {
  for (auto env : std::vector<std::map<std::string, std::optional<std::string>>>{
           {{"MWF_REGISTRY_DISABLE", "1"}}, {}}) {
    std::vector<std::string> args = {"list"};
    if (env.empty())
      args.insert(args.begin(), "--mwf-disable-registry-cache");
    RunResult r = probe(args, env);
    EXPECT_EQ(last_line(r.out), "modules-opened=3 mapped=0 cache-read=0 cache-written=0");
    EXPECT_FALSE(g_file_test(cache.c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(Registry, PipelinesMoveBuffersThroughElements) {
  EXPECT_TRUE(contains(probe({"pipeline"}).out, "buffers=5 bytes=50 sum=325\n"));
  EXPECT_TRUE(
      contains(probe({"pipeline", "weftpass", "weftknobs"}).out, "buffers=5 bytes=50 sum=325\n"));
  // Encoding then decoding gives the bytes back; the encoded bytes differ.
  EXPECT_TRUE(
      contains(probe({"pipeline", "weftenc", "weftdec"}).out, "buffers=5 bytes=50 sum=325\n"));
  EXPECT_FALSE(contains(probe({"pipeline", "weftenc"}).out, "sum=325\n"));
  EXPECT_TRUE(contains(probe({"pipeline", "weftdrop"}).out, "buffers=3 bytes=30 "));
  EXPECT_TRUE(contains(probe({"pipeline", "weftmux"}).out, "buffers=5 bytes=55 sum=325\n"));
}

TEST_F(Registry, TracersFromTheEnvironmentWithTheirProperties) {
  RunResult r = probe({"tracers"}, {{"MWF_TRACERS", "weftcount(interval=2,label=\"probe run\","
                                                    "verbose=true);nosuch"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "tracer weftcount WeftCountTracer params=interval=2,label=\"probe "
                              "run\",verbose=true\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "  interval=2\n  label=\"probe run\"\n  verbose=true\n"));
  EXPECT_TRUE(contains(r.err, "probe run: 2 buffers, 20 bytes (last on src)\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "probe run: 4 buffers, 40 bytes (last on src)\n"));
  EXPECT_TRUE(contains(r.err, "Mediaweft: no tracer 'nosuch' could be loaded (MWF_TRACERS)\n"));

  RunResult bad = probe({"tracers"}, {{"MWF_TRACERS", "weftcount(colour=red)"}});
  EXPECT_TRUE(contains(bad.err, "Mediaweft: tracer 'weftcount' not started: it has no settable "
                                "property 'colour'\n"))
      << bad.err;
  EXPECT_FALSE(contains(bad.out, "tracer weftcount"));
}

TEST_F(Registry, OptionsOfTheFramework) {
  RunResult bad = probe({"--mwf-debug-level=9", "list"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "error: Invalid debug level '9': give 0 to 7 or a level name such as WARN\n");
  RunResult list = probe({"--mwf-debug=mediaweft:x", "list"});
  EXPECT_EQ(list.status, 2);
  EXPECT_TRUE(contains(list.out, "error: Invalid debug list 'mediaweft:x'"));
  std::string other = tmp.file("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  link_into(other, kBad + "/libtwin6.so");
  RunResult path = probe({"--mwf-plugin-path=" + other, "list"});
  EXPECT_TRUE(contains(path.out, "plugin twin flags=0x0"));
  RunResult load = probe({"--mwf-plugin-load=" + kBad + "/libfailreg.so", "list"});
  EXPECT_EQ(load.status, 2);
  EXPECT_TRUE(contains(load.out, "error: Could not load plugin file '" + kBad +
                                     "/libfailreg.so': Opening module failed: The plugin's "
                                     "registration function failed\n"))
      << load.out;
  // Debug output goes to standard error once switched on.
  RunResult debug = probe({"--mwf-debug-level=INFO", "list"});
  EXPECT_EQ(debug.status, 0);
  EXPECT_TRUE(contains(debug.err, " INFO  mediaweft registry.cc:")) << debug.err;
}

TEST_F(Registry, PluginFilesLoadedOneByOne) {
  RunResult good = probe({"loadfile", kBad + "/libtwin7.so"},
                         {{"MWF_PLUGIN_PATH", ""}, {"MWF_PLUGIN_SYSTEM_PATH", ""}});
  EXPECT_EQ(good.status, 0);
  EXPECT_TRUE(contains(good.out, "loaded twin\n"));
  EXPECT_TRUE(contains(good.out, "modules-opened=2 ")); // scanned, then loaded for good
  write_file(tmp.file("libjunk.so"), "junk");
  RunResult junk = probe({"loadfile", tmp.file("libjunk.so")});
  EXPECT_EQ(junk.status, 1);
  EXPECT_TRUE(contains(junk.out, "failed: Opening module failed: Could not open the module: "));
  RunResult missing = probe({"loadfile", tmp.file("absent.so")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.out, "failed: Opening module failed: Could not open the module: "));
}

TEST_F(Registry, ElementPropertiesThroughGObject) {
  RunResult r = probe({"element", "weftknobs", "int-knob=-5", "label=\"a b\"", "framerate=25/1",
                       "mode=on", "features=count+stamp", "levels=< 1, 2 >", "secret=3", "seed=9"});
  ASSERT_EQ(r.status, 0) << r.out;
  const char *lines[] = {
      "int-knob=-5\n",          "label=\"a b\"\n",
      "framerate=25/1\n",       "mode=on\n",
      "features=count+stamp\n", "levels=< 1, 2 >\n",
      "uint-knob=10\n",         "filter-caps=\"application/x-weft-raw, block=(int)[ 16, 4096 ]\"\n",
      "cannot set seed=9\n"};
  for (const char *line : lines)
    EXPECT_TRUE(contains(r.out, line)) << line << r.out;
  EXPECT_FALSE(contains(r.out, "secret="));
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// A plugin and a program written outside the tree build against the installed SDK with the
// flags flagvine gives for mediaweft-1.0, and run after the SDK has moved.
#include "common/testing/run.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Installs the built SDK into a temporary directory, asks its flagvine for compiler flags, builds
// the plugin and the host program with them, then renames the SDK directory and runs the host.
// Each stage needs the result of the one before, so a failed stage stops the test with that
// command's error output. The last check compares the host's whole output.
RunResult sh(const std::string &command) {
  RunOptions opts;
  opts.args = {"-c", command};
  return run_program("/bin/sh", opts);
}

TEST(InstalledSdk, OutsidePluginBuildsWithFlagvineFlagsAndIsFound) {
#ifdef MWF_TEST_SANITIZED
  GTEST_SKIP() << "programs built with the plain compiler cannot load the sanitized library";
#endif
  TempDir tmp;
  std::string sdk = tmp.file("sdk");
  RunResult install = sh("'" MWF_TEST_CMAKE "' --install '" MWF_TEST_BUILD_DIR "' --prefix '" +
                         sdk + "' >/dev/null");
  ASSERT_EQ(install.status, 0) << install.err;
  if (!g_file_test((sdk + "/bin/flagvine").c_str(), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP() << "flagvine is not part of this build";
  ASSERT_TRUE(g_file_test((sdk + "/lib/flagvine/mediaweft-1.0.vine").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_TRUE(g_file_test((sdk + "/include/mediaweft/mediaweft.h").c_str(), G_FILE_TEST_EXISTS));

  RunOptions fv;
  fv.args = {"--cflags", "--libs", "mediaweft-1.0"};
  fv.env = {{"FLAGVINE_PATH", std::string(MWF_TEST_SOURCE_DIR) + "/examples/flagvine/descriptors"}};
  RunResult flags = run_program(sdk + "/bin/flagvine", fv);
  ASSERT_EQ(flags.status, 0) << flags.err;
  // Only the first line is kept, because a newline inside the flags would end the shell command
  // they are pasted into below.
  std::string f = flags.out.substr(0, flags.out.find('\n'));
  EXPECT_NE(f.find("-I" + sdk + "/include"), std::string::npos) << f;
  EXPECT_NE(f.find("-lmediaweft-1.0"), std::string::npos) << f;

  std::string src = std::string(MWF_TEST_SOURCE_DIR) + "/mediaweft/tests/external";
  std::string plugdir = tmp.file("plugins");
  // The paths are quoted but the flags are not, so the shell splits them into separate arguments.
  // With -Werror, a warning raised by the installed headers fails the build too.
  RunResult build = sh("mkdir -p '" + plugdir +
                       "' && cc -std=c11 -Wall -Wextra -Werror -fPIC "
                       "-shared -o '" +
                       plugdir + "/libextplugin.so' '" + src + "/extgain.c' " + f +
                       " && cc -std=c11 -Wall -Wextra -Werror -o '" + tmp.file("host") + "' '" +
                       src + "/host.c' " + f);
  ASSERT_EQ(build.status, 0) << build.err;

  // The SDK moves; the library still finds its own plugins beside itself.
  std::string moved = tmp.file("moved-sdk");
  // Both names lie in the same temporary directory, so a plain rename is enough.
  ASSERT_EQ(rename(sdk.c_str(), moved.c_str()), 0);
  RunOptions host;
  host.env = {{"LD_LIBRARY_PATH", moved + "/lib"},
              {"MWF_PLUGIN_PATH", plugdir},
              {"MWF_PLUGIN_SYSTEM_PATH", std::nullopt},
              {"MWF_REGISTRY", tmp.file("registry.bin")}};
  RunResult r = run_program(tmp.file("host"), host);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The host sets gain to 2.5 and prints it with two decimals. It reports pads=0 because extgain's
  // instance setup creates no pads from its templates.
  EXPECT_EQ(r.out, "extplugin: extgain\n"
                   "weftcodec: weftdec weftenc weftdemux weftmux\n"
                   "weftcore: weftsrc weftpass weftsink weftbin weftknobs weft-raw weft-index "
                   "weftcount weftdeviceprovider\n"
                   "weftsolo: weftdrop\n"
                   "gain=2.50 label=loud pads=0\n");
  EXPECT_EQ(r.err, "");
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
// The descriptors in examples/flagvine describe this machine's GLib: the flags they give must
// compile, link and run a GLib program.
#include "fixture.h"

#include <glib.h>

namespace {

// Asks the tool for flags from the example descriptors, pins them to exact text, then hands the
// same text to the C compiler and runs the program it builds. Each stage asserts success first,
// because the next one uses its result. The expected paths are literal, so the test is tied to a
// machine with this directory layout.
TEST(FlagvineExample, GlibProgramBuildsWithReportedFlags) {
  const std::string example = kit_source_dir() + "/examples/flagvine";
  RunResult flags = flagvine(example + "/descriptors", {"--cflags", "--libs", "glib-2.0"});
  ASSERT_EQ(flags.status, 0) << flags.err;
  EXPECT_EQ(flags.out, "-I/usr/include/glib-2.0 -I/usr/lib/x86_64-linux-gnu/glib-2.0/include "
                       "-L/usr/lib/x86_64-linux-gnu -lglib-2.0\n");
  EXPECT_RUN(flagvine(example + "/descriptors", {"--modversion", "gio-2.0"}), "2.74.6\n", "", 0);
  EXPECT_RUN(flagvine(example + "/descriptors", {"--exists", "gio-2.0 >= 2.74", "gobject-2.0"}), "",
             "", 0);

  gchar *cc = g_find_program_in_path("cc");
  ASSERT_NE(cc, nullptr) << "no C compiler on PATH";
  TempDir work;
  RunOptions build;
  build.args = {"-o", work.file("hello-glib"), example + "/hello-glib.c"};
  gchar **words = nullptr;
  // Splitting by shell rules gives one argument per flag and drops the newline that ends the
  // output.
  ASSERT_TRUE(g_shell_parse_argv(flags.out.c_str(), nullptr, &words, nullptr));
  // The flags follow the source file because a linker may discard a library named before the code
  // that needs it.
  for (gchar **w = words; *w; w++)
    build.args.emplace_back(*w);
  g_strfreev(words);
  RunResult compiled = run_program(cc, build);
  g_free(cc);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  RunResult ran = run_program(work.file("hello-glib"));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "hello from GLib " + std::to_string(GLIB_MAJOR_VERSION) + "." +
                         std::to_string(GLIB_MINOR_VERSION) + "." +
                         std::to_string(GLIB_MICRO_VERSION) + ": flags+from+flagvine\n");
}

} // namespace

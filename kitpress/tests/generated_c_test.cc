// SPDX-License-Identifier: LGPL-2.1-or-later
// Generated C is compiled with the system compiler against GIO and run: the programs find
// their resources through GIO's global lookup.
#include "press.h"

#include <cstdio>

namespace {

// These go last on the compiler command line, because a linker that reads left to right takes from
// a library only what earlier objects already asked for.
const std::vector<std::string> kGioFlags = {"-I/usr/include/glib-2.0",
                                            "-I/usr/lib/x86_64-linux-gnu/glib-2.0/include",
                                            "-lgio-2.0", "-lgobject-2.0", "-lglib-2.0"};

class GeneratedCTest : public PressTest {
protected:
  void SetUp() override {
    put("data/hello.txt", "Hello from a resource\n");
    // 3003 bytes: the long run compresses well, and the distinct last three show that
    // decompression reached the end.
    put("data/big.bin", std::string(3000, 'z') + "end");
    put("app.blobkit.xml", "<blobkits>\n  <blobkit prefix=\"/org/kit/app\">\n"
                           "    <file>hello.txt</file>\n"
                           "    <file compressed=\"true\">big.bin</file>\n"
                           "  </blobkit>\n</blobkits>\n");
  }

  // Source and header need one run each, since a run given both flags writes only the header. A
  // failed ASSERT leaves this helper alone; the calling test carries on and then fails in its
  // build.
  void generate(const std::vector<std::string> &extra) {
    for (const char *kind : {"--generate-source", "--generate-header"}) {
      std::vector<std::string> args = {kind, "--sourcedir", "data"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back("app.blobkit.xml");
      RunResult r = press(args);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.err, "");
    }
  }

  // Compiles main.c with the given sources into a program, runs it and returns its output.
  RunResult build_and_run(const std::string &main_c, const std::vector<std::string> &sources) {
    put("main.c", main_c);
    RunOptions cc;
    cc.cwd = work.path();
    // With -Werror a mere warning in the generated C fails the test, apart from unused functions,
    // which are exempted.
    cc.args = {"-std=c11", "-Wall", "-Werror", "-Wno-unused-function", "-o", "prog", "main.c"};
    cc.args.insert(cc.args.end(), sources.begin(), sources.end());
    cc.args.insert(cc.args.end(), kGioFlags.begin(), kGioFlags.end());
    RunResult built = run_program("/usr/bin/cc", cc);
    // EXPECT instead of ASSERT, because ASSERT can only be used in functions returning void. The
    // early return below hands the compiler's result to the caller, so there is no attempt to run
    // a program that was not built.
    EXPECT_EQ(built.status, 0) << built.err;
    if (built.status != 0)
      return built;
    RunOptions run;
    run.cwd = work.path();
    return run_program(work.file("prog"), run);
  }
};

// Looks both resources up through the global lookup and prints them.
const char kLookup[] =
    "static int show (void)\n"
    "{\n"
    "  GBytes *hello = g_resources_lookup_data (\"/org/kit/app/hello.txt\", 0, NULL);\n"
    "  GBytes *big = g_resources_lookup_data (\"/org/kit/app/big.bin\", 0, NULL);\n"
    "  if (hello == NULL || big == NULL) { printf (\"missing\\n\"); return 1; }\n"
    "  gsize n = g_bytes_get_size (big);\n"
    "  const char *b = g_bytes_get_data (big, NULL);\n"
    "  printf (\"%s%zu %.3s\\n\", (const char *) g_bytes_get_data (hello, NULL), n, b + n - 3);\n"
    "  g_bytes_unref (hello);\n"
    "  g_bytes_unref (big);\n"
    "  return 0;\n"
    "}\n";

// 3003 is the decompressed size of big.bin (3000 + 3), and "end" its last three bytes, printed
// from b + n - 3.
const char kExpected[] = "Hello from a resource\n3003 end\n";

// main never registers anything, so the lookups in show() succeed only if the generated
// constructor ran before main. Exit status 3 means the accessor returned no resource, 1 that a
// lookup found nothing.
TEST_F(GeneratedCTest, AutomaticConstructorsRegisterTheBundle) {
  generate({"-C", "gcc"});
  RunResult r = build_and_run(std::string("#include \"app.h\"\n#include <stdio.h>\n") + kLookup +
                                  "int main (void)\n{\n"
                                  "  GResource *own = app_get_resource ();\n"
                                  "  if (own == NULL) return 3;\n"
                                  "  return show ();\n}\n",
                              {"app.c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kExpected);
}

// Exit status 4 means the resource was visible before registration, 5 that it was still visible
// afterwards. The internal functions can be called from main.c because both objects are linked
// into the same program.
TEST_F(GeneratedCTest, ManualRegistration) {
  generate({"--manual-register", "--internal", "--c-name", "kit_app"});
  RunResult r = build_and_run(
      std::string("#include \"app.h\"\n#include <stdio.h>\n") + kLookup +
          "int main (void)\n{\n"
          "  if (g_resources_lookup_data (\"/org/kit/app/hello.txt\", 0, NULL) != NULL) return 4;\n"
          "  kit_app_register_resource ();\n"
          "  int status = show ();\n"
          "  kit_app_unregister_resource ();\n"
          "  if (g_resources_lookup_data (\"/org/kit/app/hello.txt\", 0, NULL) != NULL) return 5;\n"
          "  return status;\n}\n",
      {"app.c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kExpected);
}

TEST_F(GeneratedCTest, ArrayFormCompilesAsPortableC) {
  // The option only selects the form of the emitted text; build_and_run still compiles it with
  // /usr/bin/cc.
  generate({"--compiler", "msvc"});
  // The bundle starts with "GVariant": 'G' is octal 107 and 'V' octal 126. Finding them as
  // separate numbers proves that the array form was written.
  ASSERT_NE(read_file(work.file("app.c")).find("= { {\n  0107, 0126,"), std::string::npos);
  RunResult r = build_and_run(std::string("#include \"app.h\"\n#include <stdio.h>\n") + kLookup +
                                  "int main (void) { return app_get_resource () ? show () : 3; }\n",
                              {"app.c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kExpected);
}

// With --external-data the bytes come from an object of their own, here a C array.
TEST_F(GeneratedCTest, ExternalDataLinksTheBundleFromElsewhere) {
  generate({"--external-data", "-C", "gcc"});
  // The second run writes the real bundle from the same manifest, so its size agrees with the
  // array length declared in app.c.
  ASSERT_EQ(press({"--sourcedir", "data", "--target", "app.blobkit", "app.blobkit.xml"}).status, 0);
  std::string bundle = read_file(work.file("app.blobkit"));
  std::string data_c = "#include <glib.h>\nconst union { const guint8 data[" +
                       std::to_string(bundle.size()) +
                       "]; const double alignment; void * const ptr; } app_resource_data = { {";
  // Room for the longest item, "255,", which takes four characters and the terminator.
  char buf[8];
  // Reading the bytes as unsigned keeps values above 127 from printing as negative numbers.
  for (unsigned char c : bundle) {
    snprintf(buf, sizeof buf, "%u,", c);
    data_c += buf;
  }
  data_c += "} };\n";
  put("data.c", data_c);
  RunResult r = build_and_run(std::string("#include \"app.h\"\n#include <stdio.h>\n") + kLookup +
                                  "int main (void) { return app_get_resource () ? show () : 3; }\n",
                              {"app.c", "data.c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kExpected);
}

} // namespace

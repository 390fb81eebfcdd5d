// SPDX-License-Identifier: LGPL-2.1-or-later
// The installed SDK as its users meet it: the kit is installed into a fresh prefix, and small
// CMake projects that know nothing but that prefix build against it.
#include "common/testing/run.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>

namespace {

// Installs the built kit once into a fresh prefix and then examines that prefix as an outside user
// would. The fixture runs the install before the first test and keeps the directory and any
// install failure in static members, which each test's setup checks before the body runs. The
// tests that need a project write one into its own subdirectory beside the prefix, run CMake on it
// and compare the output of CMake or of the built programs with exact text. Others list the
// installed tree, render the man pages or source the completions. Every external program goes
// through one helper that sets arguments, working directory and environment.
std::string program_path(const char *name) {
  gchar *path = g_find_program_in_path(name);
  // GLib returns NULL when the program is not on PATH, and a std::string must not be built from a
  // null pointer. The empty result is what the callers looking for nm and man test for.
  std::string out = path != nullptr ? path : "";
  g_free(path);
  return out;
}

// GoogleTest makes a new fixture object for each test, so whatever must outlive one test, the
// directory and the install result, is static.
class SdkTest : public ::testing::Test {
protected:
  // Created in SetUpTestSuite and deleted in TearDownTestSuite. prefix() dereferences it, so it
  // may be called only between the two.
  static TempDir *dir;
  static std::string install_error;

  static void SetUpTestSuite() {
    // Has to come before the options are filled in, because prefix() reads dir.
    dir = new TempDir;
    RunOptions opts;
    // --prefix overrides the install prefix chosen when the kit was configured, so nothing lands
    // in the real destination.
    opts.args = {"--install", KIT_BUILD_DIR, "--prefix", prefix()};
    RunResult r = run_program(program_path("cmake"), opts);
    // The failure is stored instead of reported here, so that SetUp shows the installer's output
    // in each test that could not run.
    if (r.status != 0)
      install_error = r.out + r.err;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on a
  // half-filled prefix.
  void SetUp() override { ASSERT_EQ(install_error, ""); }

  static std::string prefix() { return dir->file("prefix"); }
  // The entries of env are assigned one by one, so anything RunOptions already holds under other
  // names stays.
  static RunResult run(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const std::map<std::string, std::string> &env = {}) {
    RunOptions opts;
    opts.args = args;
    opts.cwd = cwd;
    for (const auto &[name, value] : env)
      opts.env[name] = value;
    return run_program(program, opts);
  }
  static RunResult cmake(const std::vector<std::string> &args, const std::string &cwd) {
    return run(program_path("cmake"), args, cwd);
  }
  // Writes the files (path in the project -> contents) of a project in a fresh directory,
  // configures it against the prefix with Ninja and builds it in <project>/build. Returns
  // whether both worked, reporting the failing step; *configured gets the configure output.
  // A project that links the kit's libraries gets the sanitizer runtime the sanitizer build's
  // libraries need.
  static bool build_project(const std::string &project,
                            const std::map<std::string, std::string> &files,
                            bool links_kit_libraries, std::string *configured = nullptr) {
    // The keys may contain directories, as "data/hello.txt" does, so the parent is created first.
    // For a key such as "CMakeLists.txt" the parent is the project directory itself, which is how
    // that directory comes to exist before it serves as the working directory below.
    for (const auto &[name, bytes] : files) {
      std::filesystem::create_directories(
          std::filesystem::path(project + "/" + name).parent_path());
      write_file(project + "/" + name, bytes);
    }
    const std::string build = project + "/build";
    // The same flags go to compiling and to linking. Projects that use only the kit's tools pass
    // false and are built with empty flags.
    const std::string flags = links_kit_libraries ? SDK_TEST_SANITIZER_FLAGS : "";
    // CMAKE_PREFIX_PATH is what leads find_package(Kit) to lib/cmake/Kit in the prefix.
    RunResult r =
        cmake({"-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix(),
               "-DCMAKE_C_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags},
              project);
    // Copied now because the build step below overwrites r. Standard output is enough, as that is
    // where CMake prints STATUS messages.
    if (configured != nullptr)
      *configured = r.out;
    // Skipped after a failed configure, so r still describes the step that failed when it is
    // reported.
    if (r.status == 0)
      r = cmake({"--build", build}, project);
    if (r.status != 0)
      ADD_FAILURE() << project << ": " << r.out << r.err;
    // ADD_FAILURE does not stop the test, and the fatal assertions cannot be used in a function
    // returning bool. Callers therefore wrap the call in ASSERT_TRUE.
    return r.status == 0;
  }
};
TempDir *SdkTest::dir = nullptr;
std::string SdkTest::install_error;

// No line here links GIO, though main.c includes its headers and calls it: the package has to
// supply the flags and libraries. The property is printed at configure time so that the test can
// compare the directory.
const char kProject[] = R"(cmake_minimum_required(VERSION 3.20)
project(sdkcheck C)
find_package(Kit 1.0 REQUIRED)
add_executable(check main.c)
kit_add_resources(check check.blobkit.xml SOURCEDIRS data)
kit_compile_schemas(check DIRECTORY schemas)
get_target_property(schemas check KIT_SCHEMAS_DIR)
message(STATUS "schemas in ${schemas}")
)";

// Returns 1 if a resource, the schema or the generated getter's result is missing, and otherwise
// prints content|size|greeting|count. G_SETTINGS_ENABLE_BACKEND must be defined before the backend
// header, which refuses to compile without it. The memory backend starts empty, so the values
// printed are the schema's defaults and not the user's settings. "%.*s" takes the length from the
// GBytes, whose data need not end in a zero byte.
const char kMain[] = R"(#include "check-resources.h"
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <stdio.h>
int main (void)
{
  GBytes *hello = g_resources_lookup_data ("/org/kit/check/hello.txt", 0, NULL);
  GBytes *packed = g_resources_lookup_data ("/org/kit/check/packed.txt", 0, NULL);
  GSettingsSchemaSource *source = g_settings_schema_source_get_default ();
  GSettingsSchema *schema =
      source ? g_settings_schema_source_lookup (source, "org.kit.check", TRUE) : NULL;
  if (hello == NULL || packed == NULL || schema == NULL || check_get_resource () == NULL)
    return 1;
  GSettingsBackend *backend = g_memory_settings_backend_new ();
  GSettings *settings = g_settings_new_full (schema, backend, NULL);
  gchar *greeting = g_settings_get_string (settings, "greeting");
  printf ("%.*s|%zu|%s|%d\n", (int) g_bytes_get_size (hello),
          (const char *) g_bytes_get_data (hello, NULL), g_bytes_get_size (packed), greeting,
          g_settings_get_int (settings, "count"));
  return 0;
}
)";

// The lookup path is the prefix plus the alias, if there is one: big.txt is found as
// /org/kit/check/packed.txt. It is stored compressed, but the lookup returns the unpacked bytes,
// hence the 5000 in the expected output.
const char kManifest[] = R"(<blobkits>
  <blobkit prefix="/org/kit/check">
    <file>hello.txt</file>
    <file alias="packed.txt" compressed="true">big.txt</file>
  </blobkit>
</blobkits>
)";

// The fixed path lets main.c pass NULL as the path to g_settings_new_full. Defaults are written as
// GVariant text, so the string carries quotes of its own.
const char kSchema[] = R"(<schemalist>
  <schema id="org.kit.check" path="/org/kit/check/">
    <key name="greeting" type="s"><default>'from the schema'</default></key>
    <key name="count" type="i"><default>7</default></key>
  </schema>
</schemalist>
)";

TEST_F(SdkTest, ProjectBuildsWithFindPackageKit) {
  const std::string project = dir->file("project");
  const std::string build = project + "/build";
  std::string configured;
  ASSERT_TRUE(build_project(project,
                            {{"CMakeLists.txt", kProject},
                             {"main.c", kMain},
                             {"check.blobkit.xml", kManifest},
                             {"data/hello.txt", "first"},
                             {"data/big.txt", std::string(5000, 'b')},
                             {"schemas/org.kit.check.gschema.xml", kSchema}},
                            false, &configured));
  // The newline in the searched text pins the end of the path, so a longer directory name would
  // not match.
  EXPECT_NE(configured.find("schemas in " + build + "/schemas\n"), std::string::npos) << configured;
  EXPECT_TRUE(std::filesystem::exists(build + "/schemas/gschemas.compiled"));

  // GSETTINGS_SCHEMA_DIR adds the project's compiled schemas to the default source that main.c
  // searches; they are installed nowhere.
  const std::map<std::string, std::string> env = {{"GSETTINGS_SCHEMA_DIR", build + "/schemas"}};
  RunResult r = run(build + "/check", {}, build, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first|5000|from the schema|7\n");

  // Nothing changed: nothing is rebuilt. A resource file changed: the C is generated again.
  r = cmake({"--build", build}, project);
  // This is Ninja's own message for a build in which every output is up to date.
  EXPECT_NE(r.out.find("no work to do"), std::string::npos) << r.out;
  write_file(project + "/data/hello.txt", "second");
  r = cmake({"--build", build}, project);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Compiling resources check"), std::string::npos) << r.out;
  r = run(build + "/check", {}, build, env);
  EXPECT_EQ(r.out, "second|5000|from the schema|7\n");
  // So does a file only touched.
  std::filesystem::last_write_time(project + "/data/big.txt",
                                   std::filesystem::file_time_type::clock::now());
  // The contents are the same and only the time is newer, which is enough for Ninja.
  // CMakeLists.txt names just the manifest, so this also shows that the files listed inside it are
  // dependencies.
  r = cmake({"--build", build}, project);
  EXPECT_NE(r.out.find("Compiling resources check"), std::string::npos) << r.out;
}

// The first call takes its output name from the kernel file, giving scale-kernels.h. The second
// sets NAME root, so roots.vekto gives root-kernels.h although the function is still called roots.
const char kKernelProject[] = R"(cmake_minimum_required(VERSION 3.20)
project(kernelcheck C)
find_package(Kit 1.0 REQUIRED)
add_executable(kernels main.c)
kit_add_kernels(kernels scale.vekto)
kit_add_kernels(kernels roots.vekto NAME root INTERNAL INIT_FUNCTION roots_init)
)";

// scale: lazily compiled on its first call; roots: compiled by its init function, and its
// float backup code needs the C math library.
const char kKernelMain[] = R"(#include "scale-kernels.h"
#include "root-kernels.h"
#include <stdio.h>
int main (void)
{
  vekto_int16 in[100], out[100];
  float squares[100], roots_out[100];
  int i, sum = 0, wrong_roots = 0;
  roots_init ();
  for (i = 0; i < 100; i++) {
    in[i] = (vekto_int16) i;
    squares[i] = (float) (i * i);
  }
  scale (out, in, 3, 100);
  roots (roots_out, squares, 100);
  for (i = 0; i < 100; i++) {
    sum += out[i];
    wrong_roots += roots_out[i] != (float) i;
  }
  printf ("%d %d %d\n", out[99], sum, wrong_roots);
  return 0;
}
)";

// The elements are 2 bytes wide; the largest product here, 3 * 99 = 297, fits.
const char kScaleKernel[] = R"(.function scale
.dest 2 out int16_t
.source 2 in int16_t
.param 2 factor
mullw out, in, factor
)";

// The inputs are the squares 0 to 9801, which a float holds exactly, and their roots are whole
// numbers. That is why main.c may compare the results with != and expect 0 wrong ones.
const char kRootKernel[] = R"(.function roots
.dest 4 out float
.source 4 in float
sqrtf out, in
)";

TEST_F(SdkTest, KernelsBuildWithKitAddKernels) {
  const std::string project = dir->file("kernel-project");
  const std::string build = project + "/build";
  ASSERT_TRUE(build_project(project,
                            {{"CMakeLists.txt", kKernelProject},
                             {"main.c", kKernelMain},
                             {"scale.vekto", kScaleKernel},
                             {"roots.vekto", kRootKernel}},
                            true));
  EXPECT_TRUE(std::filesystem::exists(build + "/scale-kernels.c"));
  EXPECT_TRUE(std::filesystem::exists(build + "/root-kernels.h"));
  RunResult r = run(build + "/kernels", {}, build);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "297 14850 0\n"); // 3 * 99, 3 * (0 + ... + 99)
  // The same through the backup functions.
  r = run(build + "/kernels", {}, build, {{"VEKTO_CODE", "backup"}});
  EXPECT_EQ(r.out, "297 14850 0\n");

  // INTERNAL hides the kernel's symbol; the init function and the other kernel stay global.
  const std::string nm = program_path("nm");
  // Without nm only the symbol checks are left out; the rebuild checks below still run.
  if (!nm.empty()) {
    r = run(nm, {build + "/kernels"}, build);
    // nm marks a local text symbol with "t" and a global one with "T". The newline keeps "roots"
    // from matching "roots_init".
    EXPECT_NE(r.out.find(" t roots\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" T roots_init\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" T scale\n"), std::string::npos) << r.out;
  }

  // Nothing changed: nothing is rebuilt. The kernel file edited: its C is generated again.
  r = cmake({"--build", build}, project);
  EXPECT_NE(r.out.find("no work to do"), std::string::npos) << r.out;
  std::string edited = kScaleKernel;
  // Only the instruction changes, from multiply to add, so the output proves that the new code was
  // linked in and not just generated.
  edited.replace(edited.find("mullw"), 5, "addw");
  write_file(project + "/scale.vekto", edited);
  r = cmake({"--build", build}, project);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Generating kernels scale"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Declaring kernels scale"), std::string::npos) << r.out;
  // Matches neither the generating nor the declaring step of root: editing one kernel file must
  // leave the other's outputs alone.
  EXPECT_EQ(r.out.find("kernels root"), std::string::npos) << r.out;
  r = run(build + "/kernels", {}, build);
  EXPECT_EQ(r.out, "102 5250 0\n"); // 99 + 3, (0 + ... + 99) + 100 * 3
}

// The libraries through their imported targets, run as built (no LD_LIBRARY_PATH): the test
// companion finds libvekto, Mediaweft finds its bundled plugins in the prefix.
const char kLibraryProject[] = R"(cmake_minimum_required(VERSION 3.20)
project(libcheck C)
find_package(Kit 1.0 REQUIRED)
add_executable(libcheck main.c)
target_link_libraries(libcheck PRIVATE Kit::vekto-test Kit::mediaweft)
# Calls only the test companion, which must find libvekto on its own.
add_executable(companion companion.c)
target_link_libraries(companion PRIVATE Kit::vekto-test)
)";

// A missing plugin does not change the exit status; it prints "no weftcore" in place of the
// version, so the comparison of the output is what catches it.
const char kLibraryMain[] = R"(#include <mediaweft/mediaweft.h>
#include <vekto/vekto.h>
#include <vekto-test/vektotest.h>
#include <stdio.h>
int main (void)
{
  VektoProgram *p;
  MwfPlugin *plugin;
  int compared;
  vekto_init ();
  vekto_test_init ();
  p = vekto_program_new ();
  vekto_program_add_destination (p, 2, "d1");
  vekto_program_add_source (p, 2, "s1");
  vekto_program_add_source (p, 2, "s2");
  vekto_program_append_str (p, "addw", "d1", "s1", "s2");
  compared = vekto_test_compare_output_full (p, 0);
  vekto_program_free (p);
  mwf_init (NULL, NULL);
  plugin = mwf_registry_find_plugin (mwf_registry_get (), "weftcore");
  printf ("%s %d %s\n", vekto_version_string (), compared,
          plugin ? mwf_plugin_get_version (plugin) : "no weftcore");
  if (plugin)
    mwf_object_unref (plugin);
  return 0;
}
)";

TEST_F(SdkTest, LibrariesLinkThroughImportedTargets) {
  const std::string project = dir->file("library-project");
  const std::string build = project + "/build";
  ASSERT_TRUE(
      build_project(project,
                    {{"CMakeLists.txt", kLibraryProject},
                     {"main.c", kLibraryMain},
                     {"companion.c", "#include <vekto-test/vektotest.h>\n"
                                     "int main (void) { vekto_test_init (); return 0; }\n"}},
                    true));
  // The registry file lies in the suite's directory, under a different name from the one the
  // completion test uses, so the two do not share a cache.
  RunResult r =
      run(build + "/libcheck", {}, build, {{"MWF_REGISTRY", dir->file("libcheck-registry.cache")}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Holds the exact versions of both libraries and must be changed along with them.
  EXPECT_EQ(r.out, "0.4.42 2 1.28.4\n"); // 2: compiled and emulated results agree
  // No environment is passed, so an exit status of 0 means the loader found both the companion
  // library and the libvekto it depends on.
  r = run(build + "/companion", {}, build);
  EXPECT_EQ(r.status, 0) << r.err;
}

// The prefix has the layout the README shows, and no directory without content.
TEST_F(SdkTest, PrefixLayout) {
  for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix()))
    if (entry.is_directory() && std::filesystem::is_empty(entry.path()))
      ADD_FAILURE() << "empty directory " << entry.path();
  using Names = std::vector<std::string>;
  // These comparisons are exact and depend on order, so a newly installed entry must be added at
  // its sorted place. lib itself is not listed this way; its main files are checked by name below.
  EXPECT_EQ(list_dir(prefix()), (Names{"bin", "include", "lib", "share"}));
  EXPECT_EQ(list_dir(prefix() + "/bin"), (Names{"blobkit", "flagvine", "kitpress", "markprobe",
                                                "prefcast", "vektoc", "vektocheck", "weftlens"}));
  EXPECT_EQ(list_dir(prefix() + "/include"), (Names{"mediaweft", "vekto", "vekto-test"}));
  EXPECT_EQ(list_dir(prefix() + "/lib/flagvine"),
            (Names{"kit.vine", "mediaweft-1.0.vine", "vekto-0.4.vine", "vekto-test-0.4.vine"}));
  EXPECT_EQ(list_dir(prefix() + "/share"), (Names{"bash-completion", "doc", "locale", "man"}));
  for (const char *file :
       {"lib/libvekto-0.4.so.0", "lib/libvekto-test-0.4.so.0", "lib/libmediaweft-1.0.so.0",
        "lib/mediaweft-1.0/libweftcore.so", "lib/cmake/Kit/KitConfig.cmake",
        "include/vekto/vekto.h", "include/vekto-test/vektotest.h", "include/mediaweft/mediaweft.h",
        "share/locale/de/LC_MESSAGES/mediaweft-1.0.mo"})
    EXPECT_TRUE(std::filesystem::exists(prefix() + "/" + file)) << file;
}

// A build system that asks flagvine: the kit descriptor names every installed tool.
TEST_F(SdkTest, KitDescriptorNamesTheTools) {
  const std::string project = dir->file("vine-project");
  std::filesystem::create_directories(project);
  // Everything is checked at configure time, and the project enables no language, so no compiler
  // is needed. A variable that is missing or names no existing file ends in FATAL_ERROR, which
  // gives CMake a non-zero status. The list of tools must agree with the loop after the run.
  write_file(project + "/CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.20)
project(vinecheck NONE)
foreach(tool flagvine prefcast kitpress blobkit markprobe vektoc vektocheck weftlens)
  execute_process(COMMAND "${FLAGVINE}" --variable=${tool} kit RESULT_VARIABLE status
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT EXISTS "${path}")
    message(FATAL_ERROR "flagvine gives no ${tool}: '${path}'")
  endif()
  if(tool MATCHES "^(kitpress|prefcast|blobkit)$")
    execute_process(COMMAND "${path}" help RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
  endif()
  message(STATUS "${tool} at ${path}")
endforeach()
)");
  // build_project is not used, as it cannot pass the extra FLAGVINE definition and there is
  // nothing to build.
  RunResult r =
      cmake({"-S", project, "-B", project + "/build", "-DFLAGVINE=" + prefix() + "/bin/flagvine"},
            project);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // "-- " is what CMake puts before a STATUS message. The whole line is compared, so each tool
  // must resolve to the prefix's own bin directory and not to a copy elsewhere.
  for (const char *tool : {"flagvine", "prefcast", "kitpress", "blobkit", "markprobe", "vektoc",
                           "vektocheck", "weftlens"})
    EXPECT_NE(r.out.find(std::string("-- ") + tool + " at " + prefix() + "/bin/" + tool + "\n"),
              std::string::npos)
        << r.out;
}

// Every tool's man page renders without a warning at a terminal's width.
TEST_F(SdkTest, ManPagesRenderWithoutWarnings) {
  // GTEST_SKIP leaves the test at once, so the comparisons of the documents at the end are skipped
  // with the pages.
  const std::string man = program_path("man");
  if (man.empty())
    GTEST_SKIP() << "man is not installed";
  for (const char *tool : {"flagvine", "prefcast", "kitpress", "blobkit", "markprobe", "vektoc",
                           "vektocheck", "weftlens"}) {
    SCOPED_TRACE(tool);
    const std::string page = prefix() + "/share/man/man1/" + tool + ".1";
    ASSERT_TRUE(std::filesystem::exists(page));
    // -l takes the page as a file path instead of searching the manual, and --warnings sends the
    // formatter's complaints to standard error, which must stay empty. MANWIDTH fixes the width
    // whatever terminal runs the test.
    RunResult r = run(man, {"--warnings", "-l", page}, dir->path(), {{"MANWIDTH", "80"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("NAME\n       " + std::string(tool) + " "), std::string::npos) << r.out;
  }
  // The licence and the libraries' pages, as written.
  for (const char *doc : {"vekto.md", "vekto-language.md", "vekto-sse.md", "mediaweft.md"})
    EXPECT_EQ(read_file(prefix() + "/share/doc/kit/" + doc),
              read_file(kit_source_dir() + "/docs/" + doc))
        << doc;
  // The names are in byte order: capitals come first, and "vekto-sse.md" precedes "vekto.md"
  // because '-' sorts before '.'.
  EXPECT_EQ(list_dir(prefix() + "/share/doc/kit"),
            (std::vector<std::string>{"COPYING", "mediaweft.md", "vekto-language.md",
                                      "vekto-sse.md", "vekto.md"}));
}

// The completions, sourced into bash as bash-completion would, offer the tools' words.
TEST_F(SdkTest, CompletionsOfferCommandsAndOptions) {
  // tool picks the completion file. words is pasted unquoted into a bash array, so bash splits it
  // at the spaces, and the last word is the one being completed. expected has one line for each
  // offered word, in the order offered.
  struct Case {
    std::string tool, words, expected;
  } cases[] = {
      {"flagvine", "flagvine --cflags-o", "--cflags-only-I\n--cflags-only-other\n"},
      {"flagvine", prefix() + "/bin/flagvine k", "kit\n"}, // the installed descriptors
      {"prefcast", "prefcast --s", "--strict\n"},
      {"kitpress", "kitpress --generate-",
       "--generate-header\n--generate-source\n"
       "--generate-dependencies\n--generate-phony-targets\n"},
      {"kitpress", "kitpress -C c", "clang\n"},
      {"blobkit", "blobkit d", "details\n"},
      {"blobkit", "blobkit --section .blobkit.app e", "extract\n"},
      {"blobkit", "blobkit help s", "sections\n"},
      {"markprobe", "markprobe --c14", "--c14n\n--c14n11\n"},
      {"vektoc", "vektoc --in", "--include\n--inline\n--internal\n--init-function\n"},
      {"vektoc", "vektoc --no-", "--no-inline\n--no-internal\n--no-backup\n"},
      {"vektoc", "vektoc -t s", "sse\n"},
      {"vektocheck", "vektocheck --", "--help\n"},
      {"weftlens", "weftlens --print-",
       "--print-all\n--print-blacklist\n"
       "--print-plugin-auto-install-info\n"},
      {"weftlens", "weftlens --sort = no", "none\n"}, // "--sort=no" as bash splits it
      {"weftlens", "weftlens --mwf-d",
       "--mwf-debug-level\n--mwf-debug\n"
       "--mwf-disable-registry-cache\n"},
      // The installed plugins' and features' names, as the installed weftlens lists them.
      {"weftlens", prefix() + "/bin/weftlens weftc", "weftcodec\nweftcore\nweftcount\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    // Sets the variables bash would set: "weftlens --sort = no" gives four words and COMP_CWORD 3.
    // complete -p then prints how the tool was registered, sed cuts out the function name after
    // -F, and the substitution runs it as a command. The function gets no positional arguments
    // this way, so it has to work from COMP_WORDS and COMP_CWORD. With nothing offered, printf
    // still prints one empty line.
    const std::string script = "source '" + prefix() + "/share/bash-completion/completions/" +
                               c.tool + "'\nCOMP_WORDS=(" + c.words +
                               ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "$(complete -p " +
                               c.tool +
                               " | sed 's/.*-F \\([^ ]*\\).*/\\1/')\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunResult r = run("/bin/bash", {"-c", script}, dir->path(),
                      {{"MWF_REGISTRY", dir->file("registry.cache")}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The script's exit status is that of its last command, the printf, so an error in sourcing
    // the file or in the completion function shows up here.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
  }
}

} // namespace

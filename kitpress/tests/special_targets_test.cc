// SPDX-License-Identifier: LGPL-2.1-or-later
// Targets that are not plain files: a symbolic link is followed and its file replaced, a device
// node or a FIFO is written in place and stays what it is; standard output that cannot be
// written is an error.
#include "press.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

mode_t kind_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & S_IFMT;
}

// Each output kind: the options that write it to `target`, and how its text begins.
struct OutputKind {
  const char *name;
  std::vector<std::string> (*args)(const std::string &target);
  const char *starts_with;
};

const OutputKind kinds[] = {
    {"bundle",
     [](const std::string &t) {
       return std::vector<std::string>{"--target", t};
     },
     "GVariant"},
    {"source",
     [](const std::string &t) {
       return std::vector<std::string>{"--generate-source", "--target", t};
     },
     "#include <gio/gio.h>"},
    {"header",
     [](const std::string &t) {
       return std::vector<std::string>{"--generate-header", "--target", t};
     },
     "#ifndef __RESOURCE_"},
    {"dependency file",
     [](const std::string &t) {
       return std::vector<std::string>{"--dependency-file", t, "--target", "out.blobkit"};
     },
     "out.blobkit: "},
};

class SpecialTargets : public PressTest {
protected:
  void SetUp() override {
    put("a.txt", "alpha");
    put("m.xml", manifest("/p", {"<file>a.txt</file>"}));
  }
  RunResult press_to(const OutputKind &kind, const std::string &target) {
    std::vector<std::string> args = kind.args(target);
    args.push_back("m.xml");
    return press(args);
  }
};

TEST_F(SpecialTargets, ASymbolicLinkIsFollowedAndKept) {
  fs::create_directories(work.file("real"));
  for (const OutputKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    put("real/out", "old");
    fs::remove(work.file("link"));
    fs::create_symlink("real/out", work.file("link"));
    RunResult r = press_to(kind, "link");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kind_of(work.file("link")), S_IFLNK);
    EXPECT_EQ(fs::read_symlink(work.file("link")), "real/out");
    EXPECT_EQ(read_file(work.file("real/out")).rfind(kind.starts_with, 0), 0u);
    EXPECT_EQ(list_dir(work.file("real")), Names{"out"});
  }
  // GIO reads the bundle through the link.
  ASSERT_EQ(press_to(kinds[0], "link").status, 0);
  Bundle written(work.file("link"));
  ASSERT_TRUE(written.ok()) << written.load_error;
  EXPECT_EQ(written.data("/p/a.txt"), "alpha");
}

TEST_F(SpecialTargets, AFifoIsWrittenInPlace) {
  for (const OutputKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string fifo = work.file("pipe");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    FifoReader reader(fifo);
    RunResult r = press_to(kind, "pipe");
    std::string received = reader.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received.rfind(kind.starts_with, 0), 0u) << received.substr(0, 40);
    EXPECT_EQ(kind_of(fifo), S_IFIFO);
  }
}

// A full device: the write error is reported, status 1, and the node is still a device.
TEST_F(SpecialTargets, AFullDeviceIsReportedAndKept) {
  std::string full = work.file("full");
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const std::string no_space =
      "Failed to write file “" + full + "”: write() failed: No space left on device";
  const std::string expected[] = {no_space + "\n", "can't write to file full",
                                  "can't write to file full",
                                  "Error writing dependency file: " + no_space + "\n"};
  for (size_t i = 0; i < std::size(kinds); i++) {
    SCOPED_TRACE(kinds[i].name);
    RunResult r = press_to(kinds[i], i == 0 || i == 3 ? full : "full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected[i]);
    EXPECT_EQ(kind_of(full), S_IFCHR);
  }
  EXPECT_EQ(list_dir(work.path()), (Names{"a.txt", "full", "m.xml"}));
}

// Results on standard output that went nowhere (a full device) fail the run.
TEST_F(SpecialTargets, WriteErrorsOnStandardOutputAreReported) {
  std::string full = work.file("full");
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--generate-dependencies", "m.xml"},
        {"--dependency-file=-", "--target", "out.blobkit", "m.xml"},
        {"--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = press(args, {}, full);
    EXPECT_EQ(r.err, "kitpress: error writing standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
  }
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "common/testing/run.h"

namespace {

using Names = std::vector<std::string>;

// Runs the atomic writer against real files in temporary directories and checks contents, modes,
// directory listings and reported errors. The parameterised tests run twice, with an unnamed and
// with a named temporary file, and the fixture passes that choice on through its options. Listing
// the directory afterwards is what shows that no temporary file was left. Modes are read with
// lstat, so a symbolic link counts as itself and not as the file it leads to. Cases that change
// user or die of a signal run in a forked child, which reports through its wait status.
mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Both ways of making the temporary file must behave the same.
class AtomicFileTest : public ::testing::TestWithParam<bool> {
protected:
  AtomicFileOptions options() const {
    AtomicFileOptions o;
    o.unnamed_temp = GetParam();
    return o;
  }
  bool write(const std::string &target, const std::string &bytes, AtomicError *error) const {
    return atomic_file_write(target, bytes.data(), bytes.size(), error, options());
  }
};

// The parameter becomes `unnamed_temp`; the suffix tells in a failure report which of the two ways
// broke.
INSTANTIATE_TEST_SUITE_P(Temp, AtomicFileTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(AtomicFileTest, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  std::string target = dir.file("out");
  AtomicError error;
  // The umask is set by hand so that the expected mode does not depend on the caller's: 0666 less
  // 027 is 0640.
  mode_t saved = umask(027);
  ASSERT_TRUE(write(target, "first", &error)) << error.error_number;
  umask(saved);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target) & 07777, 0640u);
  ASSERT_TRUE(write(target, "second, longer", &error));
  EXPECT_EQ(read_file(target), "second, longer");
  // An empty write still replaces the file, here leaving it with no bytes, and is not treated as
  // nothing to do.
  ASSERT_TRUE(write(target, "", &error));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(list_dir(dir.path()), Names{"out"});
}

TEST_P(AtomicFileTest, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  std::string target = dir.file("out");
  write_file(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  AtomicError error;
  ASSERT_TRUE(write(target, "new", &error));
  EXPECT_EQ(mode_of(target) & 07777, 0604u);
  ASSERT_EQ(chmod(target.c_str(), 04755), 0); // permissions kept, set-user-ID not
  ASSERT_TRUE(write(target, "newer", &error));
  EXPECT_EQ(mode_of(target) & 07777, 0755u);

  AtomicFileOptions o = options();
  // For a file that does not exist yet, `new_mode` takes the place of 0666 and the umask still
  // applies: 0660 less 022 is 0640.
  o.new_mode = 0660;
  mode_t saved = umask(022);
  ASSERT_TRUE(atomic_file_write(dir.file("fresh"), "x", 1, &error, o));
  umask(saved);
  EXPECT_EQ(mode_of(dir.file("fresh")) & 07777, 0640u);
}

TEST_P(AtomicFileTest, TheTemporaryFileIsNamedOnlyWhenAsked) {
  TempDir dir;
  std::string target = dir.file("out");
  write_file(target, "old");
  AtomicFile file;
  AtomicError error;
  ASSERT_TRUE(file.open(target, &error, options()));
  ASSERT_TRUE(file.write("new", 3, &error));
  // The 7 extra characters are the dot and the six that stand for XXXXXX.
  ASSERT_EQ(file.temp_name().size(), target.size() + 7);
  EXPECT_EQ(file.temp_name().rfind(target + ".", 0), 0u);
  Names expected{"out"};
  // An unnamed file has no directory entry before the commit, so the name appears in the listing
  // only in the named case. The substr drops the directory and its slash.
  if (!GetParam())
    expected.push_back(file.temp_name().substr(dir.path().size() + 1));
  EXPECT_EQ(list_dir(dir.path()), expected);
  ASSERT_TRUE(file.commit(&error));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(list_dir(dir.path()), Names{"out"});
}

TEST_P(AtomicFileTest, AbandonedWriteLeavesTheOldFile) {
  TempDir dir;
  std::string target = dir.file("out");
  write_file(target, "old");
  {
    // The inner block ends the writer's life before the checks, so it is the destructor that has
    // to clean up.
    AtomicFile file;
    AtomicError error;
    ASSERT_TRUE(file.open(target, &error, options()));
    ASSERT_TRUE(file.write("new", 3, &error));
  } // never committed
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(list_dir(dir.path()), Names{"out"});
}

TEST_P(AtomicFileTest, ManyPiecesArriveInOrder) {
  TempDir dir;
  std::string expected;
  std::vector<std::string> pieces;
  // 3000 pieces exceed the 1024 that Linux takes in one writev call. The sizes mix large and tiny:
  // piece 0 has 70000 bytes, piece 1 has one, and piece 13 is empty (13 % 13), so zero-length
  // pieces are covered too. The letter changes from piece to piece, which exposes a wrong order.
  for (int i = 0; i < 3000; i++)
    pieces.push_back(std::string(size_t(i % 7 == 0 ? 70000 : i % 13), char('a' + i % 26)));
  std::vector<iovec> iov;
  for (std::string &p : pieces) {
    // The iovec points into the strings of `pieces`, so that vector must stay unchanged until
    // writev returns.
    iov.push_back(iovec{p.data(), p.size()});
    expected += p;
  }
  AtomicFile file;
  AtomicError error;
  ASSERT_TRUE(file.open(dir.file("out"), &error, options()));
  ASSERT_TRUE(file.writev(iov.data(), iov.size(), &error));
  ASSERT_TRUE(file.write("tail", 4, &error));
  ASSERT_TRUE(file.commit(&error));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print some 30 MB on a mismatch.
  EXPECT_TRUE(read_file(dir.file("out")) == expected + "tail");
}

// Each failure: the step and errno come back, the old file is byte-identical, no temporary file.
TEST_P(AtomicFileTest, FailuresKeepTheOldFileAndLeaveNoTemporaryFile) {
  std::string big(300000, 'n');
  struct Case {
    const char *name;
    std::string target; // relative to the directory
    rlim_t size_limit;
    AtomicStep step;
    int error_number;
  };
  // With a limit of 0 no byte can be written. With 100000, the first part of the 300000 bytes
  // fits, so the error arrives only after a partial write. The rename case gets all its data
  // written and fails only at the end, on the directory that holds the target's name.
  for (const Case &c :
       {Case{"missing directory", "no/such/out", RLIM_INFINITY, AtomicStep::create, ENOENT},
        Case{"directory in the way", "blocker", RLIM_INFINITY, AtomicStep::rename, EISDIR},
        Case{"write fails at once", "out", 0, AtomicStep::write, EFBIG},
        Case{"write fails part way", "out", 100000, AtomicStep::write, EFBIG}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("blocker").c_str(), 0755), 0);
    write_file(dir.file("blocker/inside"), "kept");
    write_file(dir.file("out"), "old contents");

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ kills a process that writes past its file size limit; when it is ignored,
    // the write fails with EFBIG instead.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again.
    limited.rlim_cur = c.size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    AtomicError error;
    bool ok = write(dir.file(c.target), big, &error);
    // The limit holds for the whole process, so it is lifted before the checks, which may have
    // output of their own to write.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error.step, c.step);
    EXPECT_EQ(error.error_number, c.error_number);
    // The message names the temporary file, as GLib's whole-file write does.
    EXPECT_EQ(error.path.rfind(dir.file(c.target) + ".", 0), 0u) << error.path;
    EXPECT_EQ(read_file(dir.file("out")), "old contents");
    EXPECT_EQ(read_file(dir.file("blocker/inside")), "kept");
    EXPECT_EQ(list_dir(dir.path()), (Names{"blocker", "out"}));
  }
}

// Runs `job` in a child process and returns its wait status.
template <typename Job> int in_child(Job job) {
  pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be flushed twice. Test assertions made in the child would not reach the
  // parent, so jobs report by distinct exit codes.
  if (pid == 0)
    _exit(job());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_P(AtomicFileTest, UnwritableDirectory) {
  TempDir dir;
  std::string sub = dir.file("ro");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  write_file(sub + "/out", "old contents");
  // The file itself is writable by anyone and the outer directory can be passed through, so only
  // the missing write permission on `sub` can cause the EACCES.
  ASSERT_EQ(chmod((sub + "/out").c_str(), 0666), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Root writes anywhere: the attempt runs as another user.
  int status = in_child([&] {
    if (geteuid() == 0 && setuid(65534) != 0)
      return 10;
    AtomicError error;
    if (write(sub + "/out", "new", &error))
      return 11;
    return error.step == AtomicStep::create && error.error_number == EACCES ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(sub + "/out"), "old contents");
  EXPECT_EQ(list_dir(sub), Names{"out"});
}

// A signal part way through the write: the process dies of it, the temporary file goes.
TEST_P(AtomicFileTest, SignalsDuringTheWriteLeaveNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    std::string target = dir.file("out");
    write_file(target, "old contents");
    int status = in_child([&] {
      // The child may have inherited the signal as ignored, as SIGHUP is under nohup, and then it
      // would not die of it.
      signal(sig, SIG_DFL);
      AtomicFile file;
      AtomicError error;
      std::string piece(1 << 20, 'x');
      if (!file.open(target, &error, options()) || !file.write(piece.data(), piece.size(), &error))
        return 10;
      // The named temporary file really is there to be removed.
      if (list_dir(dir.path()).size() != (GetParam() ? 1u : 2u))
        return 11;
      // raise returns only after a handler has run, so code 12 means that the process outlived the
      // signal.
      raise(sig);
      return 12;
    });
    // A handler that cleaned up and then called exit would fail here: the parent has to see a
    // death by signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_EQ(list_dir(dir.path()), Names{"out"});
  }
}

// A signal the program ignores stays ignored.
TEST(AtomicFile, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  int status = in_child([&] {
    signal(SIGHUP, SIG_IGN);
    AtomicFile file;
    AtomicError error;
    AtomicFileOptions named;
    // A named file is in the directory from the start, so a handler that wrongly ran would have
    // something to remove.
    named.unnamed_temp = false;
    if (!file.open(dir.file("out"), &error, named))
      return 10;
    raise(SIGHUP);
    // The commit needs the temporary file still in place, so success shows that the signal neither
    // ended the process nor removed the file.
    return file.commit(&error) ? 0 : 11;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(list_dir(dir.path()), Names{"out"});
}

TEST_P(AtomicFileTest, DeviceNodesAreWrittenInPlace) {
  TempDir dir;
  std::string null_dev = dir.file("null"), full_dev = dir.file("full");
  // Linux character devices 1:3 and 1:7 are the null and the full device. Creating device nodes
  // needs privilege, so without it the test stops here.
  ASSERT_EQ(mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  AtomicError error;
  EXPECT_TRUE(write(null_dev, "gone", &error));
  EXPECT_TRUE(S_ISCHR(mode_of(null_dev)));

  // The full device refuses each write with ENOSPC. The error path is the device itself, as there
  // is no temporary file to name.
  EXPECT_FALSE(write(full_dev, "no room", &error));
  EXPECT_EQ(error.step, AtomicStep::write);
  EXPECT_EQ(error.error_number, ENOSPC);
  EXPECT_EQ(error.path, full_dev);
  EXPECT_TRUE(S_ISCHR(mode_of(full_dev)));
  EXPECT_EQ(list_dir(dir.path()), (Names{"full", "null"}));
}

TEST_P(AtomicFileTest, AFifoIsWrittenInPlace) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until it has a reader, so the reader is set up
  // before the write.
  FifoReader reader(fifo);
  AtomicError error;
  EXPECT_TRUE(write(fifo, "through the pipe", &error)) << error.error_number;
  EXPECT_EQ(reader.finish(), "through the pipe");
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(list_dir(dir.path()), Names{"pipe"});
}

// /dev/stdout on a pipe leads through /proc/self/fd to "pipe:[N]", a link with nowhere to go:
// the pipe is written through the name given.
TEST_P(AtomicFileTest, AnUnnamedPipeReachedThroughProcIsWrittenInPlace) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  AtomicError error;
  std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_TRUE(write(name, "down the pipe", &error)) << error.error_number;
  // With the write end closed, the read below returns end of file instead of blocking if nothing
  // arrived. The 13 bytes fit in the pipe's buffer, so no reader has to run during the write.
  close(ends[1]);
  char buf[64];
  ssize_t n = read(ends[0], buf, sizeof buf);
  close(ends[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "down the pipe");
}

TEST_P(AtomicFileTest, SymbolicLinksAreFollowedAndKept) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/real"), "old");
  // link -> sub/hop (relative to link's directory) -> real (relative to sub/) -> the file.
  ASSERT_EQ(symlink("sub/hop", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("real", dir.file("sub/hop").c_str()), 0);
  // The link's target does not exist yet; writing through the link has to create it and leave the
  // link alone.
  ASSERT_EQ(symlink(dir.file("sub/absent").c_str(), dir.file("dangling").c_str()), 0);
  AtomicError error;
  ASSERT_TRUE(write(dir.file("link"), "new", &error)) << error.error_number;
  EXPECT_EQ(read_file(dir.file("sub/real")), "new");
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("link"))));
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("sub/hop"))));
  ASSERT_TRUE(write(dir.file("dangling"), "made", &error));
  EXPECT_EQ(read_file(dir.file("sub/absent")), "made");
  EXPECT_TRUE(S_ISLNK(mode_of(dir.file("dangling"))));
  EXPECT_EQ(list_dir(dir.path()), (Names{"dangling", "link", "sub"}));
  EXPECT_EQ(list_dir(dir.file("sub")), (Names{"absent", "hop", "real"}));

  // From the working directory, a bare relative link name.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("sub"));
  // The name has no slash, so the link's own directory is the working directory.
  bool ok = write("hop", "again", &error);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read_file(dir.file("sub/real")), "again");

  // A link to itself never reaches a file, so the error has to come from the resolving step,
  // before a temporary file is made.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  EXPECT_FALSE(write(dir.file("loop"), "x", &error));
  EXPECT_EQ(error.step, AtomicStep::resolve);
  EXPECT_EQ(error.error_number, ELOOP);
}

} // namespace

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/output_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/testing/run.h"

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs `job` in a child whose standard output is `out` and whose standard error is captured;
// the child exits with what the job returns.
template <typename Job> Outcome with_stdout_on(const std::string &out, Job job) {
  int err[2];
  EXPECT_EQ(pipe(err), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(err[1], 2) < 0)
      _exit(100);
    close(err[0]);
    _exit(job());
  }
  close(err[1]);
  Outcome o;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    o.err.append(buf, size_t(n));
  close(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

const char kNoSpace[] = "tool: error writing standard output: No space left on device\n";

// Every way output can be lost on a full device: in the final flush, in a buffer overflow along
// the way, in an explicit flush whose data stdio then drops.
TEST(OutputCheck, LostStandardOutputIsReportedWithItsReason) {
  TempDir dir;
  std::string full = dir.file("full"), null_dev = dir.file("null");
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  ASSERT_EQ(mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  struct Case {
    const char *name;
    int (*job)();
  } cases[] = {
      {"small",
       [] {
         printf("a line\n");
         return kit_finish_stdout("tool", 0);
       }},
      {"overflow",
       [] {
         for (int i = 0; i < 5000; i++)
           printf("line %d\n", i);
         return kit_finish_stdout("tool", 0);
       }},
      {"flushed at once",
       [] {
         printf("a line\n");
         kit_flush_now(stdout);
         fprintf(stderr, "%s", ""); // later calls must not hide the reason
         return kit_finish_stdout("tool", 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome lost = with_stdout_on(full, c.job);
    EXPECT_EQ(lost.err, kNoSpace);
    EXPECT_EQ(lost.status, 1);
    Outcome fine = with_stdout_on(null_dev, c.job);
    EXPECT_EQ(fine.err, "");
    EXPECT_EQ(fine.status, 0);
  }
  // A failing run stays failing with its own status.
  Outcome failed = with_stdout_on(null_dev, [] { return kit_finish_stdout("tool", 3); });
  EXPECT_EQ(failed.status, 3);
}

TEST(OutputCheck, AClosedStreamReportsWhatItNames) {
  TempDir dir;
  std::string full = dir.file("full");
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  setenv("KIT_TEST_LOG", full.c_str(), 1);
  Outcome o = with_stdout_on(dir.file("full"), [] {
    FILE *log = fopen(getenv("KIT_TEST_LOG"), "a");
    if (log == nullptr)
      return 10;
    fprintf(log, "entry\n");
    return kit_close_output(log, "tool", "log file x") ? 0 : 1;
  });
  unsetenv("KIT_TEST_LOG");
  EXPECT_EQ(o.err, "tool: error writing log file x: No space left on device\n");
  EXPECT_EQ(o.status, 1);
}

} // namespace

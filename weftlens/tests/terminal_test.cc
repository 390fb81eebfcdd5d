// SPDX-License-Identifier: LGPL-2.1-or-later
// Colour on a real terminal: weftlens runs on the slave side of a pseudo-terminal.
#include "wl.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

extern char **environ;

namespace {

struct TtyResult {
  std::string out;
  int status = -1;
};

// Runs weftlens with its standard output (and error) on a terminal.
TtyResult run_on_terminal(const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &extra_env) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0)
    return {};
  if (pid == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("WEFTLENS_NO_COLORS");
    setenv("MWF_PLUGIN_PATH", WL_PLUGIN_DIR, 1);
    for (const auto &[name, value] : extra_env)
      setenv(name.c_str(), value.c_str(), 1);
    std::string program = kit_bin("weftlens");
    std::vector<char *> argv{program.data()};
    std::vector<std::string> copy = args;
    for (auto &a : copy)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  TtyResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      r.out.append(buf, size_t(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break; // EIO once the child has closed the terminal
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class Terminal : public ::testing::Test {
protected:
  TempDir cache;
  std::map<std::string, std::string> env() const {
    return {{"MWF_REGISTRY", cache.file("registry.bin")}};
  }
};

TEST_F(Terminal, ColourIsOnUnlessSwitchedOff) {
  TtyResult on = run_on_terminal({}, env());
  ASSERT_EQ(on.status, 0) << on.out;
  EXPECT_NE(on.out.find("\033[94m"), std::string::npos) << on.out;
  EXPECT_NE(on.out.find("\033[0m"), std::string::npos);

  TtyResult off = run_on_terminal({"--no-colors"}, env());
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(off.out.find('\033'), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("Total count"), std::string::npos);

  auto with_variable = env();
  with_variable["WEFTLENS_NO_COLORS"] = "";
  TtyResult empty_var = run_on_terminal({"-C"}, with_variable);
  ASSERT_EQ(empty_var.status, 0);
  EXPECT_EQ(empty_var.out.find('\033'), std::string::npos) << empty_var.out;
}

// On a terminal each piece of the element details goes out as it is made; through a pipe a
// report goes out in large writes. The bytes must be the same.
TEST_F(Terminal, AllDetailsAreTheBytesAPipeGets) {
  TtyResult tty = run_on_terminal({"-a"}, env());
  ASSERT_EQ(tty.status, 0) << tty.out;
  std::string shown;
  for (size_t i = 0; i < tty.out.size(); i++) // the terminal writes a line feed as CR LF
    if (!(tty.out[i] == '\r' && i + 1 < tty.out.size() && tty.out[i + 1] == '\n'))
      shown += tty.out[i];
  RunResult piped = weftlens({"-a", "-C"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("Element Properties"), std::string::npos);
  EXPECT_EQ(normalised(shown), normalised(piped.out));
}

} // namespace

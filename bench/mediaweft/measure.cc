// SPDX-License-Identifier: LGPL-2.1-or-later
// measure RUNS -- [VAR=VALUE...] PROGRAM ARGS... -- [VAR=VALUE...] PROGRAM ARGS... ...
// Runs the commands in turn, one run of each per round, RUNS rounds after one untimed run of
// each, and prints per command the medians of wall time, CPU time (user + system) and peak
// resident memory of one run: "wall-us cpu-us maxrss-kb". Leading VAR=VALUE words set the
// command's environment. Alternating run by run lets every command see the same load.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::vector<std::string> env;
  std::vector<char *> argv;
  std::vector<long long> wall, cpu, rss;
};

void run(Command &c, bool record) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (const std::string &e : c.env)
      putenv(const_cast<char *>(e.c_str()));
    execv(c.argv[0], c.argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s failed\n", c.argv[0]);
    exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!record)
    return;
  c.wall.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
  c.cpu.push_back((ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
                  ru.ru_stime.tv_usec);
  c.rss.push_back(ru.ru_maxrss);
}

long long median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: measure RUNS -- [VAR=VALUE...] PROGRAM ARGS... [-- ...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  std::vector<Command> commands;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
      continue;
    }
    Command &c = commands.back();
    if (c.argv.empty() && strchr(argv[i], '=') && argv[i][0] != '/')
      c.env.push_back(argv[i]);
    else
      c.argv.push_back(argv[i]);
  }
  for (Command &c : commands)
    c.argv.push_back(nullptr);
  for (Command &c : commands)
    run(c, false);
  for (int r = 0; r < runs; r++)
    for (Command &c : commands)
      run(c, true);
  for (Command &c : commands)
    printf("%lld %lld %lld\n", median(c.wall), median(c.cpu), median(c.rss));
  return 0;
}

// SPDX-License-Identifier: LGPL-2.1-or-later
// alternate [--cpu] RUNS -- COMMAND-A... -- COMMAND-B... [-- ...]
// Runs the commands in turn, one run of each per round, RUNS rounds after one untimed run of
// each, and prints the median wall time of one run of each command in microseconds, one per
// line; with --cpu each line is "WALL CPU", CPU being the median user plus system time of the
// command and its children. Alternating run by run lets every command see the same machine
// load; the median ignores the runs a burst of load spoiled. Output of the commands goes to
// /dev/null. Pinning (taskset) is inherited by the commands.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Times {
  long long wall_us;
  long long cpu_us;
};

long long us(const struct timeval &t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

Times run_once(char **argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 127) {
    fprintf(stderr, "alternate: %s did not run\n", argv[0]);
    exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration_cast<std::chrono::microseconds>(end - start).count(),
          us(usage.ru_utime) + us(usage.ru_stime)};
}

long long median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  bool cpu = argc > 1 && strcmp(argv[1], "--cpu") == 0;
  if (cpu) {
    argv++;
    argc--;
  }
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: alternate [--cpu] RUNS -- COMMAND... [-- COMMAND...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  std::vector<char **> commands;
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = nullptr; // ends the previous command's arguments
      commands.push_back(argv + i + 1);
    }
  for (char **command : commands)
    run_once(command);
  std::vector<std::vector<long long>> wall(commands.size()), used(commands.size());
  for (int round = 0; round < runs; round++)
    for (size_t c = 0; c < commands.size(); c++) {
      const Times t = run_once(commands[c]);
      wall[c].push_back(t.wall_us);
      used[c].push_back(t.cpu_us);
    }
  for (size_t c = 0; c < commands.size(); c++) {
    if (cpu)
      printf("%lld %lld\n", median(wall[c]), median(used[c]));
    else
      printf("%lld\n", median(wall[c]));
  }
  return 0;
}

// alternate RUNS -- COMMAND-A... -- COMMAND-B... [-- ...]
// Runs the commands in turn, one run of each per round, RUNS rounds after one untimed run of
// each, and prints for each command the median wall time and the median CPU time (user +
// system) of one run in microseconds, "WALL CPU" one command per line. Alternating run by run
// lets every command see the same machine load; medians ignore the runs a burst spoiled.
// Output of the commands goes to /dev/null.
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

struct Sample {
  long long wall_us, cpu_us;
};

Sample run_once(char **argv) {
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
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 127) {
    fprintf(stderr, "alternate: %s did not run\n", argv[0]);
    exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  auto us = [](const timeval &t) { return t.tv_sec * 1000000LL + t.tv_usec; };
  return {std::chrono::duration_cast<std::chrono::microseconds>(end - start).count(),
          us(usage.ru_utime) + us(usage.ru_stime)};
}

long long median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: alternate RUNS -- COMMAND... [-- COMMAND...]\n");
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
  std::vector<std::vector<long long>> wall(commands.size()), cpu(commands.size());
  for (int round = 0; round < runs; round++)
    for (size_t c = 0; c < commands.size(); c++) {
      Sample s = run_once(commands[c]);
      wall[c].push_back(s.wall_us);
      cpu[c].push_back(s.cpu_us);
    }
  for (size_t c = 0; c < commands.size(); c++)
    printf("%lld %lld\n", median(wall[c]), median(cpu[c]));
  return 0;
}

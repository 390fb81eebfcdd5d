// alternate ROUNDS -- COMMAND... [-- COMMAND...]
// Runs each command once untimed, then ROUNDS rounds of one run of each in turn, so that all
// see the same machine load, and prints per command the median wall time and the median CPU
// time (user + system of the child) of one run, in microseconds: "WALL CPU". The commands'
// output goes to /dev/null; a command that fails ends the measurement.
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

long long micros(const timeval &t) {
  return t.tv_sec * 1000000LL + t.tv_usec;
}

Sample measure(char **argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "alternate: %s failed\n", argv[0]);
    exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration_cast<std::chrono::microseconds>(end - start).count(),
          micros(usage.ru_utime) + micros(usage.ru_stime)};
}

long long median(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: alternate ROUNDS -- COMMAND... [-- COMMAND...]\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  std::vector<char **> commands;
  for (int i = 2; i < argc; i++)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = nullptr;
      commands.push_back(argv + i + 1);
    }
  for (char **command : commands)
    measure(command);
  std::vector<std::vector<long long>> wall(commands.size()), cpu(commands.size());
  for (int round = 0; round < rounds; round++)
    for (size_t c = 0; c < commands.size(); c++) {
      const Sample s = measure(commands[c]);
      wall[c].push_back(s.wall_us);
      cpu[c].push_back(s.cpu_us);
    }
  for (size_t c = 0; c < commands.size(); c++)
    printf("%lld %lld\n", median(wall[c]), median(cpu[c]));
  return 0;
}

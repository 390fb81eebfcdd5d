// alternate RUNS -- COMMAND-A... -- COMMAND-B... [-- ...]
// Runs the commands in turn, one run of each per round, RUNS rounds after one untimed run of
// each, and prints the median wall time of one run of each command in microseconds, one per
// line. Alternating run by run lets every command see the same machine load; the median
// ignores the runs a burst of load spoiled. Output of the commands goes to /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long long run_us(char **argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    fprintf(stderr, "alternate: %s did not run\n", argv[0]);
    exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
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
    run_us(command);
  std::vector<std::vector<long long>> times(commands.size());
  for (int round = 0; round < runs; round++)
    for (size_t c = 0; c < commands.size(); c++)
      times[c].push_back(run_us(commands[c]));
  for (std::vector<long long> &t : times) {
    std::sort(t.begin(), t.end());
    printf("%lld\n", t[t.size() / 2]);
  }
  return 0;
}

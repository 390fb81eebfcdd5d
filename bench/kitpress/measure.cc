// SPDX-License-Identifier: LGPL-2.1-or-later
// measure COMMAND [ARGS...]: runs the command and prints "ms=<wall> peak_kb=<max RSS>".
// The command's standard output goes to the file named by MEASURE_STDOUT, if set.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: measure COMMAND [ARGS...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (const char *out = getenv("MEASURE_STDOUT")) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0)
        dup2(fd, 1);
    }
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
    return 2;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  printf("ms=%.1f peak_kb=%ld\n", ms.count(), usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

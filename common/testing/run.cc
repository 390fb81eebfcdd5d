// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/testing/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs child programs for tests and supplies the temporary directories, file access, FIFO reading
// and decompression around them. run_program prepares the environment and arguments, forks with a
// pipe for each standard stream, serves those pipes from one poll loop until both outputs close,
// then reaps the child. A failed pipe or fork throws in the caller, while a child that cannot open
// its output file, enter its directory or start the program exits with 127. FifoReader collects on
// its own thread and hands the data over once that thread is joined.
extern char **environ;

namespace {

// Variables that keep a sanitizer build's children reporting the same way as the test.
bool is_kept_variable(const std::string &name) {
  return name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS" || name == "LSAN_OPTIONS" ||
         name == "G_SLICE";
}

// Inherited variables go in first and opts.env is applied over them, so a test can set or unset
// even a variable that clear_env keeps. An entry splits at its first equals sign: A=b=c gives the
// name A and the value b=c.
std::vector<std::string> child_environment(const RunOptions &opts) {
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos)
      continue;
    std::string name = entry.substr(0, eq);
    if (!opts.clear_env || is_kept_variable(name))
      vars[name] = entry.substr(eq + 1);
  }
  for (const auto &[name, value] : opts.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto &[name, value] : vars)
    out.push_back(name + "=" + value);
  return out;
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps these descriptors out of the program. If in[1] leaked into it, the child
  // would hold its own standard input open and never see end of file. The copies made by dup2 do
  // not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + strerror(errno));
}

} // namespace

RunResult run_program(const std::string &program, const RunOptions &opts) {
  // Done once for the whole process: writing to a child that no longer reads then fails with EPIPE
  // instead of killing the test.
  static bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  std::vector<std::string> env = child_environment(opts);
  // These pointers refer to the strings in env, and those in argv to args, so neither vector may
  // change before execve.
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!opts.stdout_file.empty()) {
      // Opened before the chdir below, so a relative name is resolved from the caller's directory.
      // Without O_CREAT the file must already exist.
      int fd = open(opts.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, 1) < 0) {
        dprintf(2, "run_program: cannot open %s: %s\n", opts.stdout_file.c_str(), strerror(errno));
        _exit(127);
      }
    }
    dup2(err[1], 2);
    // An ignored signal stays ignored across execve, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) {
      dprintf(2, "run_program: cannot enter %s: %s\n", opts.cwd.c_str(), strerror(errno));
      _exit(127);
    }
    // There is no PATH search, and a relative program path is resolved from opts.cwd, which has
    // already been entered.
    execve(program.c_str(), argv.data(), envp.data());
    dprintf(2, "run_program: cannot run %s: %s\n", program.c_str(), strerror(errno));
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // While the parent held a write end of its own, the reads below would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write of a large input could wait for a child that is itself waiting for its output
  // to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  size_t written = 0;
  bool stdin_open = true;
  if (opts.input.empty()) {
    close(in[1]);
    stdin_open = false;
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  bool killed = false;
  char buf[65536];
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err[0], POLLIN, 0};
      err_i = n++;
    }
    if (stdin_open) {
      fds[n] = {in[1], POLLOUT, 0};
      in_i = n++;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // After the kill the loop keeps reading until both streams end, so output already in the pipes
    // is kept.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Waits at most a second at a time. Once left is zero or less, killed is set, so poll never
    // gets a negative timeout, which would mean waiting forever.
    int ready = poll(fds, n, killed ? 1000 : static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR)
      break;
    auto drain = [&](int idx, int fd, std::string &into, bool &open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
        return;
      // A hangup can arrive with data still in the pipe, so only a read of zero bytes or a real
      // error closes the stream.
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0)
        into.append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        open = false;
    };
    drain(out_i, out[0], result.out, out_open);
    drain(err_i, err[0], result.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in[1], opts.input.data() + written, opts.input.size() - written);
      if (put > 0)
        written += static_cast<size_t>(put);
      // A full pipe or an interrupted call is retried on a later round. Any other error, such as
      // EPIPE from a child that stopped reading, drops the rest of the input.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == opts.input.size()) {
        close(in[1]);
        stdin_open = false;
      }
    }
  }
  if (stdin_open)
    close(in[1]);
  close(out[0]);
  close(err[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

std::string kit_bin(const std::string &tool) {
  return std::string(KIT_BIN_DIR) + "/" + tool;
}

std::string kit_source_dir() {
  return KIT_SOURCE_DIR;
}

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so pattern then holds the real name. An empty
  // TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable again first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The iterator visits only what lies below path_, so the top directory needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f)
    throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f)
    throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    out.push_back(entry.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

FifoReader::FifoReader(const std::string &path) {
  // O_PATH refers to the FIFO without opening it for reading or writing, so this does not wait for
  // a writer.
  inode_fd_ = open(path.c_str(), O_PATH | O_CLOEXEC);
  thread_ = std::thread([this, path] {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0)
        data_.append(buf, size_t(n));
    if (fd >= 0)
      close(fd);
    done_ = true;
  });
}

std::string FifoReader::finish() {
  if (thread_.joinable()) {
    // A reader still waiting for a writer is released by one that writes nothing.
    std::string self = "/proc/self/fd/" + std::to_string(inode_fd_);
    // Opening for writing without blocking fails while the FIFO has no reader, hence the short
    // sleep and retry. Once it succeeds, closing it lets the reader see end of file when no other
    // writer remains.
    while (!done_) {
      int fd = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0)
        close(fd);
      else
        usleep(1000);
    }
    thread_.join();
  }
  // data_ is read only after the join, so it needs no lock; a second call skips the wait and
  // returns the same data.
  return data_;
}

FifoReader::~FifoReader() {
  finish();
  if (inode_fd_ >= 0)
    close(inode_fd_);
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  // After a final line feed start equals the size, so no empty line is added: "a\n" gives one
  // line.
  if (start < text.size())
    out.push_back(text.substr(start));
  return out;
}

std::string gunzip(const std::string &bytes) {
  z_stream z = {};
  if (inflateInit2(&z, 32 + MAX_WBITS) != Z_OK) // 32: either header
    throw std::runtime_error("inflateInit2 failed");
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  std::string out;
  char buf[65536];
  int rc;
  // Each round yields up to 64 KiB. Truncated input ends the loop with Z_BUF_ERROR once inflate
  // can make no progress, and the check below turns that into an exception.
  do {
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  // Comes before the check so that the throw does not leak the inflate state.
  inflateEnd(&z);
  if (rc != Z_STREAM_END)
    throw std::runtime_error("not a complete gzip or zlib stream");
  return out;
}

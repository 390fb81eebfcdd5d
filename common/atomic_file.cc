// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

// Names of the temporary files that exist right now, for the signal handler to remove. Fixed
// slots: the handler may neither allocate nor lock. A writer beyond the last slot still cleans
// up on its own failure paths, only not on a signal.
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
struct TempSlot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
// Constant-initialised: a table filled at start-up would touch its 64 KB in every program.
constinit TempSlot temp_slots[16]{};
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

void remove_temps_and_die(int sig) {
  for (TempSlot &slot : temp_slots)
    if (slot.state.load() == kLive)
      unlink(slot.name);
  // SA_RESETHAND put the default action back and SA_NODEFER lets the signal through at once.
  raise(sig);
}

// Looked at for each temporary file, as the program may have changed a disposition since.
void install_cleanup_handlers() {
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    // A signal the program ignores (nohup) or handles itself is left as it is.
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa = {};
    sa.sa_handler = remove_temps_and_die;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

int register_temp(const std::string &name) {
  if (name.size() >= PATH_MAX)
    return -1;
  install_cleanup_handlers();
  for (int i = 0; i < int(std::size(temp_slots)); i++) {
    int expected = kFree;
    if (temp_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(temp_slots[i].name, name.c_str(), name.size() + 1);
      temp_slots[i].state.store(kLive);
      return i;
    }
  }
  return -1;
}

void unregister_temp(int *slot) {
  if (*slot >= 0)
    temp_slots[*slot].state.store(kFree);
  *slot = -1;
}

// Holds off the cleanup signals while a temporary file comes into being or goes, so that the
// handler never sees a name half registered, nor removes someone else's file of that name.
class SignalsHeld {
public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals)
      sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
  sigset_t saved_;
};

// `<target>.XXXXXX` with six random letters and digits.
std::string temp_name_for(const std::string &target) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned seed = unsigned(getpid()) * 2654435761u + unsigned(time(nullptr)) + counter++ * 7919u;
    for (unsigned char &b : bytes)
      b = static_cast<unsigned char>(seed = seed * 1103515245u + 12345u) >> 3;
  }
  std::string name = target + ".";
  for (unsigned char b : bytes)
    name += letters[b % (sizeof letters - 1)];
  return name;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they end at (which need not exist).
bool resolve_links(const std::string &path, std::string *resolved, std::string *failed_link,
                   int *error_number) {
  std::string p = path;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = p;
      return true;
    }
    if (hops == 40) {
      *failed_link = path;
      *error_number = ELOOP;
      return false;
    }
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    while ((n = readlink(p.c_str(), link.data(), link.size())) == ssize_t(link.size()))
      link.resize(link.size() * 2);
    if (n < 0) {
      *failed_link = p;
      *error_number = errno;
      return false;
    }
    link.resize(size_t(n));
    if (link[0] == '/' || p.find('/') == std::string::npos)
      p = link;
    else
      p = p.substr(0, p.rfind('/') + 1) + link;
  }
}

bool write_all(int fd, const char *data, size_t size, int *error_number) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      *error_number = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

} // namespace

AtomicFile::~AtomicFile() {
  abandon();
}

bool AtomicFile::fail(AtomicError *error, AtomicStep step, const std::string &path,
                      int error_number) {
  if (error != nullptr) {
    error->error_number = error_number;
    error->step = step;
    error->path = path;
  }
  abandon();
  return false;
}

void AtomicFile::release_temp() {
  if (linked_) {
    SignalsHeld held;
    unlink(temp_.c_str());
    unregister_temp(&registry_slot_);
  }
  linked_ = false;
}

void AtomicFile::abandon() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  release_temp();
  unnamed_ = false;
}

bool AtomicFile::open(const std::string &target, AtomicError *error,
                      const AtomicFileOptions &options) {
  abandon();
  in_place_ = false;
  replaces_data_ = false;
  temp_.clear();
  std::string failed_link;
  int error_number = 0;
  struct stat st;
  // A device or a pipe however it is reached is opened through the name given: /dev/stdout leads
  // through /proc to a pipe that has no name a link could be followed to.
  bool special = stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (special)
    target_ = target;
  else if (!resolve_links(target, &target_, &failed_link, &error_number))
    return fail(error, AtomicStep::resolve, failed_link, error_number);

  bool exists = special || stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a pipe: replacing it would break whatever it connects to.
    in_place_ = true;
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
      return fail(error, AtomicStep::open, target_, errno);
    return true;
  }
  // As GLib's whole-file write: only replacing existing data needs the sync.
  replaces_data_ = exists && st.st_size > 0;

  if (options.unnamed_temp) {
    temp_ = temp_name_for(target_);
    fd_ = ::open(directory_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, options.new_mode);
    if (fd_ >= 0)
      unnamed_ = true;
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return fail(error, AtomicStep::create, temp_, errno);
  }
  if (fd_ < 0) {
    SignalsHeld held;
    for (int attempt = 0; attempt < 100; attempt++) {
      temp_ = temp_name_for(target_);
      registry_slot_ = register_temp(temp_);
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.new_mode);
      error_number = errno;
      if (fd_ >= 0 || error_number != EEXIST)
        break;
      unregister_temp(&registry_slot_);
    }
    if (fd_ < 0) {
      unregister_temp(&registry_slot_);
      return fail(error, AtomicStep::create, temp_, error_number);
    }
    linked_ = true;
  }
  // The permission bits only: a set-user-ID bit must not pass to a file of the writer's own.
  if (exists && S_ISREG(st.st_mode))
    fchmod(fd_, st.st_mode & 0777); // best effort, as the old mode may be beyond us
  return true;
}

bool AtomicFile::write(const void *data, size_t size, AtomicError *error) {
  int error_number = 0;
  if (fd_ < 0)
    return fail(error, AtomicStep::write, target_, EBADF);
  if (!write_all(fd_, static_cast<const char *>(data), size, &error_number))
    return fail(error, AtomicStep::write, in_place_ ? target_ : temp_, error_number);
  return true;
}

bool AtomicFile::writev(const struct iovec *pieces, size_t count, AtomicError *error) {
  if (fd_ < 0)
    return fail(error, AtomicStep::write, target_, EBADF);
  iovec batch[IOV_MAX];
  size_t next = 0;
  while (next < count) {
    size_t n = std::min<size_t>(count - next, IOV_MAX);
    std::copy(pieces + next, pieces + next + n, batch);
    next += n;
    iovec *iov = batch;
    while (n > 0) {
      ssize_t written = ::writev(fd_, iov, int(n));
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0 && !(written == 0 && iov->iov_len == 0))
        return fail(error, AtomicStep::write, in_place_ ? target_ : temp_,
                    written < 0 ? errno : ENOSPC);
      // A short write: skip what went out and go on with the rest.
      size_t done = size_t(written);
      while (n > 0 && done >= iov->iov_len) {
        done -= iov->iov_len;
        iov++;
        n--;
      }
      if (n > 0) {
        iov->iov_base = static_cast<char *>(iov->iov_base) + done;
        iov->iov_len -= done;
      }
    }
  }
  return true;
}

bool AtomicFile::commit(AtomicError *error) {
  if (fd_ < 0)
    return fail(error, AtomicStep::write, target_, EBADF);
  const std::string &written = in_place_ ? target_ : temp_;
  // A crash after the rename must not leave the target empty: the data first.
  if (replaces_data_ && fsync(fd_) != 0)
    return fail(error, AtomicStep::sync, written, errno);

  if (unnamed_) {
    // The name exists only from here to the rename; the signals wait until it is gone.
    SignalsHeld held;
    std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; attempt++) {
      registry_slot_ = register_temp(temp_);
      if (linkat(fd_, "", AT_FDCWD, temp_.c_str(), AT_EMPTY_PATH) == 0 ||
          linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      int error_number = errno;
      unregister_temp(&registry_slot_);
      if (error_number != EEXIST || attempt == 100)
        return fail(error, AtomicStep::link, temp_, error_number);
      temp_ = temp_name_for(target_);
    }
    unnamed_ = false;
    linked_ = true;
  }

  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    return fail(error, AtomicStep::close, written, errno);
  if (in_place_)
    return true;

  {
    SignalsHeld held;
    if (rename(temp_.c_str(), target_.c_str()) != 0)
      return fail(error, AtomicStep::rename, temp_, errno);
    linked_ = false;
    unregister_temp(&registry_slot_);
  }

  // And the rename itself, when it replaced something (a failure here changes nothing).
  if (replaces_data_) {
    int dir_fd = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      fsync(dir_fd);
      ::close(dir_fd);
    }
  }
  return true;
}

bool atomic_file_write(const std::string &target, const void *data, size_t size, AtomicError *error,
                       const AtomicFileOptions &options) {
  AtomicFile file;
  return file.open(target, error, options) && file.write(data, size, error) && file.commit(error);
}

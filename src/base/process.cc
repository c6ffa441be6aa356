#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fs.h"
#include "base/status.h"

extern char** environ;

namespace jot::base {
namespace {

// Owns one descriptor; closing early (to send end of input) is explicit.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway
    // and retrying could close one another thread just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a close-on-exec descriptor above the standard three. A pipe end that
// landed on 0, 1 or 2 (our own standard streams were closed) would otherwise
// be the very descriptor the child's dup2 targets, and dup2 onto itself
// leaves close-on-exec set on some systems, so the child would lose it.
absl::Status LiftAboveStandard(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return absl::OkStatus();
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return ErrnoError("dup", "pipe", errno);
  fd = Fd(lifted);
  return absl::OkStatus();
}

// A pipe whose both ends are closed on exec, so that no child (ours or one
// another thread starts) inherits more than the end dup2 gives it.
absl::Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + ErrnoReason(errno));
#else
  if (::pipe(fds) != 0) return Error("pipe: " + ErrnoReason(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  JOT_RETURN_IF_ERROR(LiftAboveStandard(read_end));
  return LiftAboveStandard(write_end);
}

absl::Status SetNonBlocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return ErrnoError("fcntl", "pipe", errno);
  }
  return absl::OkStatus();
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which by default
// ends this process. The library cannot count on the program ignoring it, and
// pipes have no per-call flag to suppress it, so each write runs with SIGPIPE
// blocked for this thread; a SIGPIPE that write raised is then taken off the
// pending set before the old mask returns, unless one was pending already (it
// is not ours to consume). The write itself reports EPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      ::sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        int taken = 0;
        ::sigwait(&only, &taken);  // returns at once: the signal is pending
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// posix_spawn's file actions and attributes, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Sets up the child's streams, directory and signals. Returns 0 or the
// error number of the first step that failed.
int PrepareSpawn(SpawnSetup& setup, const ProcessOptions& options, const Fd& in_read,
                 const Fd& out_write, const Fd& err_write) {
  posix_spawn_file_actions_t* actions = setup.actions();
  // Every other descriptor we hold is close-on-exec, so these three are all
  // the child gets from us.
  int rc = in_read.open()
               ? ::posix_spawn_file_actions_adddup2(actions, in_read.get(), 0)
               : ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc != 0) return rc;
  rc = ::posix_spawn_file_actions_adddup2(actions, out_write.get(), 1);
  if (rc != 0) return rc;
  rc = err_write.open() ? ::posix_spawn_file_actions_adddup2(actions, err_write.get(), 2)
                        : ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc != 0) return rc;
  if (!options.cwd.empty()) {
    rc = ::posix_spawn_file_actions_addchdir_np(actions, options.cwd.c_str());
    if (rc != 0) return rc;
  }
  // The program may ignore SIGPIPE for itself; its children must not inherit
  // that, or a pipeline in them would run on after its reader quit. Nor should
  // they inherit the calling thread's signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  rc = ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  if (rc != 0) return rc;
  rc = ::posix_spawnattr_setsigmask(setup.attr(), &empty);
  if (rc != 0) return rc;
  return ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

std::vector<char*> CStringArray(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Appends what one read gives, closing the descriptor at end of output.
// Fails only when the read does.
absl::Status Drain(Fd& fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0) {
    fd.Close();
  } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
    return ErrnoError("read", "child output", errno);
  }
  return absl::OkStatus();
}

// Feeds the next piece of the child's input, closing the pipe when all of it
// is written or the child stopped reading (EPIPE: the rest is dropped, and
// whatever the child does about it shows in its exit status).
absl::Status Feed(Fd& fd, std::string_view& pending) {
  ssize_t n;
  int err = 0;
  {
    SigpipeBlock block;
    n = ::write(fd.get(), pending.data(), pending.size());
    if (n < 0) err = errno;
  }
  if (n >= 0) {
    pending.remove_prefix(static_cast<size_t>(n));
  } else if (err == EPIPE) {
    pending = {};
  } else if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
    return ErrnoError("write", "child input", err);
  }
  if (pending.empty()) fd.Close();
  return absl::OkStatus();
}

// Moves the three streams until the child has closed its output and taken
// (or refused) all of its input. Polling all of them at once is what keeps a
// child that writes much before it reads from blocking against us.
absl::Status Exchange(Fd& in, std::string_view input, Fd& out, Fd& err, ProcessResult& result) {
  while (in.open() || out.open() || err.open()) {
    pollfd fds[3];
    nfds_t count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in.open()) {
      in_slot = static_cast<int>(count);
      fds[count++] = {in.get(), POLLOUT, 0};
    }
    if (out.open()) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err.open()) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", "child pipes", errno);
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) JOT_RETURN_IF_ERROR(Feed(in, input));
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      JOT_RETURN_IF_ERROR(Drain(out, result.stdout_data));
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0) {
      JOT_RETURN_IF_ERROR(Drain(err, result.stderr_data));
    }
  }
  return absl::OkStatus();
}

// Waits for the child whatever happens, so that none is left a zombie.
absl::Status Reap(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrnoError("wait", "child", errno);
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    result.signal = 0;
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<ProcessResult> RunProcess(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return Error("run: no program given");
  const std::string& program = options.argv[0];

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  const bool feed = !options.stdin_data.empty();
  if (feed) {
    JOT_RETURN_IF_ERROR(MakePipe(in_read, in_write));
    JOT_RETURN_IF_ERROR(SetNonBlocking(in_write));
  }
  JOT_RETURN_IF_ERROR(MakePipe(out_read, out_write));
  if (options.capture_stderr) JOT_RETURN_IF_ERROR(MakePipe(err_read, err_write));

  SpawnSetup setup;
  const int prepared = PrepareSpawn(setup, options, in_read, out_write, err_write);
  if (prepared != 0) return ErrnoError("run", program, prepared);

  std::vector<char*> argv = CStringArray(options.argv);
  std::vector<char*> envp;
  if (options.env.has_value()) envp = CStringArray(*options.env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                               options.env.has_value() ? envp.data() : environ);
  if (rc != 0) {
    // The working directory is changed before the program is looked for, so
    // a missing directory and a missing program give the same code.
    if (!options.cwd.empty()) {
      struct stat st;
      if (::stat(options.cwd.c_str(), &st) != 0) return ErrnoError("chdir", options.cwd, errno);
      if (!S_ISDIR(st.st_mode)) return ErrnoError("chdir", options.cwd, ENOTDIR);
    }
    return ErrnoError("run", program, rc);
  }

  // Our copies of the child's ends must go, or we would never see end of
  // output, and the child never end of input.
  in_read.Close();
  out_write.Close();
  err_write.Close();

  ProcessResult result;
  const absl::Status exchanged = Exchange(in_write, options.stdin_data, out_read, err_read, result);
  // On a failed exchange, closing our ends first lets the child run into end
  // of input or a broken pipe instead of waiting on us forever.
  in_write.Close();
  out_read.Close();
  err_read.Close();
  JOT_RETURN_IF_ERROR(Reap(pid, result));
  JOT_RETURN_IF_ERROR(exchanged);
  return result;
}

std::optional<std::string> FindInPath(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    // An empty entry means the current directory to a shell; like a relative
    // one, it would make the program found depend on where we were started.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = CleanPath(std::string(dir) + "/" + std::string(name));
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace jot::base

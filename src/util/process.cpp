/*
 * Runs a child program with posix_spawnp, giving each standard stream the parent's own, /dev/null
 * or a pipe, and optionally a changed environment. One poll loop then writes stdin_bytes in
 * non-blocking chunks while draining stdout and stderr into the result, so a child that fills one
 * pipe while the parent waits on another cannot stall both. Afterwards the child is waited for and
 * its exit code or signal recorded; if writing stdin failed and abandon_on_stdin_error is set, the
 * call returns at once and the child is reaped on a thread. Fd, FileActions and SpawnAttr release
 * their resources on every early return.
 */
#include "util/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "util/text.hpp"

extern char **environ;

namespace quorrel::util {
namespace {

// Move-only owner of one descriptor; -1 means none.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Resetting to -1 makes a second close, or the destructor after it, do nothing.
  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec from the start, so that children spawned by other threads
  // meanwhile never inherit our ends.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions &) = delete;
  FileActions &operator=(const FileActions &) = delete;
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr &) = delete;
  SpawnAttr &operator=(const SpawnAttr &) = delete;
  posix_spawnattr_t *get() { return &attr_; }

private:
  posix_spawnattr_t attr_;
};

// Blocks SIGPIPE in this thread while we write to a child, and swallows the
// one a failed write raised, so that a child that stops reading never ends
// the process, whatever the process-wide disposition is.
class SigpipeBlock {
public:
  // Remembers whether SIGPIPE was pending before the block, so that the destructor swallows only
  // one raised while blocked.
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{};
        // A zero timeout takes the pending signal without waiting; it is retried only when
        // interrupted.
        while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    // Restored after the pending signal is taken, so unblocking delivers nothing.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// Gives the raw wait status for the W macros, or the errno of a failed waitpid; interruptions are
// retried.
std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(errno);
  }
  return status;
}

// Reaps a child nobody waits for any more, on a thread of its own, so that
// it never lingers as a zombie. Without a thread the wait happens here.
void reap_in_background(pid_t pid) {
  try {
    // Thread creation reports failure by throwing std::system_error, and then this thread blocks
    // until the child ends.
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error &) {
    (void)wait_for(pid);
  }
}

// Sets up one standard stream of the child. Gives the pipe end the parent
// keeps (invalid unless `mode` is Pipe), or the error number.
std::expected<Fd, int> prepare_stream(FileActions &actions, Stdio mode, int target,
                                      std::vector<Fd> &child_ends) {
  switch (mode) {
  case Stdio::Inherit:
    return Fd();
  case Stdio::Null: {
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int err = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", flags, 0))
      return std::unexpected(err);
    return Fd();
  }
  case Stdio::Pipe: {
    auto pipe = make_pipe();
    if (!pipe)
      return std::unexpected(pipe.error());
    // For stdin the child reads and the parent writes; for stdout and stderr it is the other way
    // round.
    Fd &child = target == STDIN_FILENO ? pipe->read_end : pipe->write_end;
    Fd &parent = target == STDIN_FILENO ? pipe->write_end : pipe->read_end;
    // dup2 clears close-on-exec on the child's copy.
    if (int err = posix_spawn_file_actions_adddup2(actions.get(), child.get(), target))
      return std::unexpected(err);
    // The child's end stays open until the spawn, since the dup2 action needs a valid source;
    // run_process closes it right after.
    child_ends.push_back(std::move(child));
    return std::move(parent);
  }
  }
  // Reached only for a value outside the three modes.
  return Fd();
}

} // namespace

std::expected<ProcessResult, std::string> run_process(const ProcessOptions &options) {
  FileActions actions;
  std::vector<Fd> child_ends;
  // On an early return, pipes made for earlier streams are closed by their Fd destructors.
  auto in = prepare_stream(actions, options.stdin_mode, STDIN_FILENO, child_ends);
  if (!in)
    return std::unexpected(system_error_text(in.error()));
  auto out = prepare_stream(actions, options.stdout_mode, STDOUT_FILENO, child_ends);
  if (!out)
    return std::unexpected(system_error_text(out.error()));
  auto err = prepare_stream(actions, options.stderr_mode, STDERR_FILENO, child_ends);
  if (!err)
    return std::unexpected(system_error_text(err.error()));

  // The child starts with an empty signal mask and SIGPIPE at its default,
  // whatever this process ignores or blocks.
  SpawnAttr attr;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &empty);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the program name and the array ends with a null pointer; the casts only fit the
  // API's char * type.
  std::vector<char *> argv;
  argv.reserve(options.arguments.size() + 2);
  argv.push_back(const_cast<char *>(options.program.c_str()));
  for (const auto &arg : options.arguments)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> changed_environment;
  std::vector<char *> envp;
  // With no changes the child gets this process's environment unchanged.
  char **child_environment = environ;
  if (!options.environment_changes.empty()) {
    // An entry counts as changed when its name, the text before '=', is named in the changes. For
    // changes PATH="/bin" and HOME unset, both old entries are dropped and only "PATH=/bin" is
    // added.
    const auto changed = [&](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('='));
      return std::any_of(options.environment_changes.begin(), options.environment_changes.end(),
                         [&](const auto &change) { return change.first == name; });
    };
    for (char **entry = environ; *entry != nullptr; ++entry) {
      if (!changed(*entry))
        changed_environment.emplace_back(*entry);
    }
    for (const auto &[name, value] : options.environment_changes) {
      if (value)
        changed_environment.push_back(name + "=" + *value);
    }
    // Pointers are taken only once changed_environment has stopped growing, so no reallocation
    // moves the strings.
    for (auto &entry : changed_environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    child_environment = envp.data();
  }

  pid_t pid = -1;
  if (int spawn_error = posix_spawnp(&pid, options.program.c_str(), actions.get(), attr.get(),
                                     argv.data(), child_environment))
    return std::unexpected(system_error_text(spawn_error));
  // Closing the parent's copies of the child's ends lets reads see end of file once the child and
  // its descendants close theirs.
  child_ends.clear();

  ProcessResult result;
  Fd stdin_fd = std::move(*in);
  Fd stdout_fd = std::move(*out);
  Fd stderr_fd = std::move(*err);
  std::size_t written = 0;
  const std::string &input = options.stdin_bytes;
  // With nothing to send, stdin is closed at once so that the child sees end of input.
  if (stdin_fd && input.empty())
    stdin_fd.close();
  // POLLOUT promises only some room, so a non-blocking write takes what fits instead of blocking
  // on a 64 KiB chunk.
  if (stdin_fd)
    fcntl(stdin_fd.get(), F_SETFL, fcntl(stdin_fd.get(), F_GETFL) | O_NONBLOCK);
  std::optional<SigpipeBlock> sigpipe_block;
  if (stdin_fd)
    sigpipe_block.emplace();

  int io_error = 0;
  std::array<char, 65536> buffer;
  const auto abandoned = [&] { return result.stdin_error && options.abandon_on_stdin_error; };
  // Runs until every pipe is closed, an I/O error occurs or stdin is abandoned.
  while (io_error == 0 && !abandoned() && (stdin_fd || stdout_fd || stderr_fd)) {
    std::array<pollfd, 3> polls{};
    std::array<Fd *, 3> owners{};
    nfds_t count = 0;
    if (stdin_fd) {
      polls[count] = {stdin_fd.get(), POLLOUT, 0};
      owners[count++] = &stdin_fd;
    }
    if (stdout_fd) {
      polls[count] = {stdout_fd.get(), POLLIN, 0};
      owners[count++] = &stdout_fd;
    }
    if (stderr_fd) {
      polls[count] = {stderr_fd.get(), POLLIN, 0};
      owners[count++] = &stderr_fd;
    }
    if (poll(polls.data(), count, -1) < 0) {
      if (errno == EINTR)
        continue;
      io_error = errno;
      break;
    }
    for (nfds_t i = 0; i < count && io_error == 0; ++i) {
      if (abandoned())
        break;
      // revents also carries POLLHUP and POLLERR: a write then fails and sets stdin_error, and a
      // read returns 0 and closes the stream.
      if (polls[i].revents == 0)
        continue;
      Fd &fd = *owners[i];
      if (&fd == &stdin_fd) {
        const std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
        const ssize_t n = write(fd.get(), input.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == input.size())
            fd.close();
        } else if (n == 0) {
          result.stdin_error = "failed to write whole buffer";
          fd.close();
        } else if (errno != EINTR && errno != EAGAIN) {
          result.stdin_error = system_error_text(errno);
          fd.close();
        }
        continue;
      }
      std::string &sink = &fd == &stdout_fd ? result.stdout_bytes : result.stderr_bytes;
      const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fd.close();
      } else if (errno != EINTR && errno != EAGAIN) {
        io_error = errno;
      }
    }
  }
  // Ends the block before closing, swallowing a SIGPIPE the failed write raised.
  sigpipe_block.reset();
  stdin_fd.close();
  stdout_fd.close();
  stderr_fd.close();

  // Returns with neither exit code nor signal set; the child is still reaped so that it leaves no
  // zombie.
  if (abandoned() && io_error == 0) {
    reap_in_background(pid);
    return result;
  }

  // Waits even after an I/O error so that the child is reaped; the I/O error is then reported
  // before the wait's own.
  auto status = wait_for(pid);
  if (io_error != 0)
    return std::unexpected(system_error_text(io_error));
  if (!status)
    return std::unexpected(system_error_text(status.error()));
  // A status that is neither an exit nor a signal leaves both fields unset.
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.term_signal = WTERMSIG(*status);
  }
  return result;
}

} // namespace quorrel::util

// quorrel-launch: the part of the open stand-in that starts things.
//
//   quorrel-launch app NAME           starts the application NAME (open -a)
//   quorrel-launch run PROGRAM ARG... starts PROGRAM, found through PATH
//
// NAME is the absolute path of a desktop entry or of a program, a desktop
// file id, the name the desktop menu shows for an application (in the user's
// language too), or a program on PATH; "Safari", when nothing else has that
// name, is the desktop's default web browser. The entries are read with
// GLib's key-file reader and judged and started with GIO, by the rules the
// desktop's own menus follow.
//
// Like macOS open it returns once the thing is started: what was started gets
// two seconds, and if it fails within them, the launch fails with what it
// wrote on its standard error (or, when it wrote nothing, with the name of the
// application and its exit status). Whatever becomes of us, it runs on.
// Exit status 0 when started, 1 with the error text on standard error.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How long a started program may take to fail and still count as failing to
// start.
constexpr auto EARLY_FAILURE_WAIT = std::chrono::seconds(2);
// The most of a failing program's standard error kept for the error text: its
// last words, which say why it stopped.
constexpr std::size_t ERROR_TAIL_BYTES = 8192;

struct GFree {
  void operator()(void *p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFree>;
struct GStrvFree {
  void operator()(char **p) const { g_strfreev(p); }
};
using OwnedTexts = std::unique_ptr<char *, GStrvFree>;
struct GObjectFree {
  void operator()(void *p) const { g_object_unref(p); }
};
template <typename T> using GObj = std::unique_ptr<T, GObjectFree>;
struct KeyFileFree {
  void operator()(GKeyFile *p) const { g_key_file_unref(p); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
struct ErrorFree {
  void operator()(GError *p) const { g_error_free(p); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

[[noreturn]] void fail(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

[[noreturn]] void not_found(std::string_view name) {
  fail("Unable to find application named '" + std::string(name) + "'");
}

std::string folded(std::string_view text) {
  OwnedText fold(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
  return fold.get();
}

// --- The environment ---------------------------------------------------------

// The variables we change for our own lookup, as we were given them: the
// started program gets them back unchanged.
struct SavedVariable {
  const char *name;
  std::optional<std::string> value;
};
std::vector<SavedVariable> saved_variables;

void save_and_set(const char *name, const char *value) {
  const char *old = std::getenv(name);
  saved_variables.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Keeps only the absolute folders of the XDG data variables, before GLib
// reads them.
void drop_relative_data_folders() {
  if (const char *home = std::getenv("XDG_DATA_HOME"); home && home[0] != '/')
    save_and_set("XDG_DATA_HOME", nullptr);
  if (const char *dirs = std::getenv("XDG_DATA_DIRS")) {
    std::string kept;
    bool dropped = false;
    OwnedTexts parts(g_strsplit(dirs, ":", -1));
    for (char **part = parts.get(); *part; ++part) {
      if ((*part)[0] != '/') {
        dropped = dropped || (*part)[0] != '\0';
        continue;
      }
      if (!kept.empty())
        kept += ':';
      kept += *part;
    }
    if (dropped)
      save_and_set("XDG_DATA_DIRS", kept.empty() ? nullptr : kept.c_str());
  }
}

// Without a session bus, GIO would try to start one for every launch (through
// dbus-launch on an X display) just to find out that the application is not
// one it could activate over it. An address that cannot work keeps it from
// that; the started program gets the variable as it was.
void keep_from_starting_a_bus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat st;
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return;
  }
  save_and_set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// This launcher's own file. Its folder, build/platform/linux, is where the
// stand-ins for the macOS tools are gathered.
std::string own_program;

// What we start runs where a program started from the desktop's menu runs: in
// the person's home folder, with the PATH the board was given less the
// stand-ins' folder, so that a terminal opened from the board finds the real
// open and starts in ~, not in the checkout the board was built in.
void leave_the_board_behind() {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  struct stat own;
  if (length > 0) {
    own_program.assign(exe, static_cast<std::size_t>(length));
    const std::string folder = own_program.substr(0, own_program.rfind('/') + 1);
    if (const char *path = std::getenv("PATH"); path && stat(folder.c_str(), &own) == 0) {
      std::string kept;
      bool first = true;
      OwnedTexts parts(g_strsplit(path, ":", -1));
      for (char **part = parts.get(); *part; ++part) {
        struct stat st;
        if (stat(**part ? *part : ".", &st) == 0 && st.st_dev == own.st_dev &&
            st.st_ino == own.st_ino)
          continue;
        if (!first)
          kept += ':';
        kept += *part;
        first = false;
      }
      if (first)
        unsetenv("PATH");
      else
        setenv("PATH", kept.c_str(), 1);
    }
  }
  const char *home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || chdir(home) != 0) {
    if (chdir("/") != 0)
      fail(std::string("open: /: ") + std::strerror(errno));
  }
}

GObj<GAppLaunchContext> launch_context() {
  GObj<GAppLaunchContext> context(g_app_launch_context_new());
  for (const auto &saved : saved_variables) {
    if (saved.value)
      g_app_launch_context_setenv(context.get(), saved.name, saved.value->c_str());
    else
      g_app_launch_context_unsetenv(context.get(), saved.name);
  }
  return context;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char **entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    const bool saved = std::any_of(saved_variables.begin(), saved_variables.end(),
                                   [&](const SavedVariable &s) { return name == s.name; });
    if (!saved)
      env.emplace_back(text);
  }
  for (const auto &saved : saved_variables) {
    if (saved.value)
      env.push_back(std::string(saved.name) + "=" + *saved.value);
  }
  return env;
}

// --- Watching what was started ----------------------------------------------

struct Started {
  pid_t pid = -1;   // -1: started by someone else (D-Bus activation)
  int errors = -1;  // the read end of its standard error
  std::string name; // what its failure is put down to: the application as one knows it
};

// In the child, before the program runs: its own session, so that it outlives
// us and our caller's terminal or process group.
void detach_child(gpointer) { setsid(); }

struct StderrPipe {
  int read_end = -1;
  int write_end = -1;
};

// Closes every descriptor from FIRST up. Kernels before 5.9 refuse
// close_range; then the open ones are listed and closed one by one, with calls
// that are safe after a fork (no allocation, no locks).
void close_from(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
    return;
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0)
        break;
      for (long at = 0; at < n;) {
        const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
        int fd = 0;
        bool number = entry->d_name[0] != '\0';
        for (const char *c = entry->d_name; *c && number; ++c) {
          number = *c >= '0' && *c <= '9';
          fd = fd * 10 + (*c - '0');
        }
        if (number && fd >= first && fd != dir)
          close(fd);
        at += entry->d_reclen;
      }
    }
    close(dir);
    return;
  }
  const long most = sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (most > 0 ? most : 1024); ++fd)
    close(static_cast<int>(fd));
}

// The keeper's work, with the read end of the program's standard error as
// descriptor 3 and the link to us as 4: wait for our end, then read to
// nowhere until every writer has closed it.
[[noreturn]] void drain() {
  prctl(PR_SET_NAME, "quorrel-drain");
  for (;;) {
    char byte;
    const ssize_t n = read(4, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR))
      break;
  }
  // The read end is shared with us, who read it without blocking.
  fcntl(3, F_SETFL, fcntl(3, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(3, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR))
      _exit(0);
  }
}

// The argument that makes a started launcher a keeper: "ps" then shows what
// it does and for which application, not a press that seems stuck.
constexpr const char *DRAIN_MODE = "drain-output-of";

// Holds the read end of a started program's standard error beside us and,
// once we have ended, drains it (above). It learns of our end from LINK, a
// pipe whose write end only we hold, so it hears of any end of ours, a kill
// included. It runs as a fresh launcher of its own, so that it holds nothing
// of ours but those two ends.
[[noreturn]] void keep_and_drain(int errors, int link, const std::string &name) {
  // A session of its own: a Ctrl-C meant for our process group passes it by.
  setsid();
  // Nor does it keep the folder the board was started in.
  if (chdir("/") != 0)
    _exit(0);
  const int high_errors = fcntl(errors, F_DUPFD, 10);
  const int high_link = fcntl(link, F_DUPFD, 10);
  if (high_errors < 0 || high_link < 0)
    _exit(0);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  dup2(high_errors, 3);
  dup2(high_link, 4);
  // Nothing else of ours stays open: not the program's write end, which would
  // keep the pipe from ending, nor our caller's pipes.
  close_from(5);
  if (!own_program.empty()) {
    const char *argv[] = {"quorrel-launch", DRAIN_MODE, name.c_str(), nullptr};
    execv(own_program.c_str(), const_cast<char **>(argv));
  }
  drain();
}

// The pipe for a program's standard error. We read it during the wait; were
// we its only reader, the program would die of SIGPIPE at its next write once
// we are gone, and we can be gone within the wait (a Ctrl-C in the board's
// terminal reaches our process group). So a keeper process, forked before the
// program starts, holds the read end too and drains it after us.
StderrPipe stderr_pipe(const std::string &name) {
  int fds[2];
  int link[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(link, O_CLOEXEC) != 0)
    fail(std::string("open: ") + std::strerror(errno));
  const pid_t keeper = fork();
  if (keeper < 0)
    fail(std::string("open: ") + std::strerror(errno));
  if (keeper == 0)
    keep_and_drain(fds[0], link[0], name);
  // The keeper is reaped by whoever inherits it when we end. The write end of
  // LINK stays open until then.
  close(link[0]);
  return {fds[0], fds[1]};
}

int null_device(int flags) {
  const int fd = open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0)
    fail(std::string("open: /dev/null: ") + std::strerror(errno));
  return fd;
}

bool is_blank(const std::string &bytes) {
  OwnedText valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  for (const char *p = valid.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isspace(c) && c != 0x85)
      return false;
  }
  return true;
}

// Waits up to two seconds for the started program to fail; answers with its
// error text, or nothing when it is running or ended well.
std::optional<std::string> watch(const Started &started) {
  if (started.pid < 0)
    return std::nullopt;
  fcntl(started.errors, F_SETFL, fcntl(started.errors, F_GETFL) | O_NONBLOCK);
  std::string tail;
  bool at_end = false;
  const auto read_available = [&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(started.errors, buffer, sizeof buffer);
      if (n > 0) {
        tail.append(buffer, static_cast<std::size_t>(n));
        if (tail.size() > ERROR_TAIL_BYTES)
          tail.erase(0, tail.size() - ERROR_TAIL_BYTES);
      } else if (n == 0) {
        at_end = true;
        return;
      } else if (errno != EINTR) {
        return;
      }
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + EARLY_FAILURE_WAIT;
  std::optional<int> status;
  for (;;) {
    int raw = 0;
    const pid_t ended = waitpid(started.pid, &raw, WNOHANG);
    if (ended == started.pid) {
      status = raw;
      read_available();
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd poll_fd{started.errors, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), 20));
    if (poll(&poll_fd, at_end ? 0 : 1, timeout) > 0)
      read_available();
  }
  // The keeper drains what comes after us.
  close(started.errors);

  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
    return std::nullopt;
  if (!is_blank(tail)) {
    // A cut through a character at the front would show as U+FFFD.
    std::size_t start = 0;
    while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80)
      ++start;
    return tail.substr(start);
  }
  if (WIFEXITED(*status))
    return started.name + " が終了コード " + std::to_string(WEXITSTATUS(*status)) +
           " で終了しました";
  return started.name + " がシグナル " + std::to_string(WTERMSIG(*status)) + " で終了しました";
}

[[noreturn]] void finish(const Started &started) {
  if (auto error = watch(started))
    fail(*error);
  std::exit(0);
}

[[noreturn]] void cannot_start(std::string_view name, const std::string &problem) {
  fail("'" + std::string(name) + "' を起動できません: " + problem);
}

std::optional<std::string> program_problem(const std::string &program);

// Starts a program with arguments (the first found through PATH) and waits for
// its early failure, which is put down to NAME.
[[noreturn]] void run_program(const std::vector<std::string> &argv_text, const std::string &name) {
  std::vector<char *> argv;
  for (const auto &arg : argv_text)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment();
  std::vector<char *> envp;
  for (auto &entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  const StderrPipe errors = stderr_pipe(name);
  const int in = null_device(O_RDONLY);
  const int out = null_device(O_WRONLY);
  GError *raw_error = nullptr;
  GPid pid = -1;
  const gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), detach_child,
      nullptr, in, out, errors.write_end, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr,
      &raw_error);
  Error error(raw_error);
  close(errors.write_end);
  close(in);
  close(out);
  if (!ok) {
    // GLib says it in English; the files say why.
    if (auto problem = program_problem(argv_text[0]))
      cannot_start(name, *problem);
    fail(error->message);
  }
  finish({pid, errors.read_end, name});
}

// --- Reading entries ---------------------------------------------------------

// Why an entry that GIO refused cannot be started, when nothing more precise
// is known.
constexpr const char *ENTRY_UNREADABLE = "デスクトップエントリを読み込めません";

// The bytes of an entry file, or nothing when it is not a regular file or
// cannot be read. A FIFO named like an entry would hold a plain open up until
// something writes to it, and a device might never end: neither is opened
// for reading, and the open itself does not wait.
std::optional<std::string> entry_bytes(const char *file) {
  struct stat st;
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  const int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> bytes;
  // It may have been replaced since the stat.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.emplace();
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        bytes.reset();
        break;
      }
    }
  }
  close(fd);
  return bytes;
}

// Whether FILE is a regular file that the person may not read.
bool may_not_read(const std::string &file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

std::string unreadable_entry(const std::string &file) {
  return "デスクトップエントリ " + file + " を読む許可がありません";
}

// The first bytes of FILE, up to SIZE: as many as one read gives, none when it
// cannot be read. The open does not wait for a FIFO's writer.
std::string file_head(const std::string &file, std::size_t size) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string head(size, '\0');
  ssize_t n = 0;
  do
    n = read(fd, head.data(), size);
  while (n < 0 && errno == EINTR);
  close(fd);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// Whether the regular file FILE holds a desktop entry, whatever its name: its
// first line that is neither blank nor a comment opens the entry's group, as
// the desktop's own file type detection has it.
bool holds_entry(const std::string &file) {
  const std::string head = file_head(file, 4096);
  std::string_view rest(head);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && g_ascii_isspace(line.front()))
      line.remove_prefix(1);
    while (!line.empty() && g_ascii_isspace(line.back()))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    return line == "[Desktop Entry]";
  }
  return false;
}

KeyFile load_entry(const char *file, GKeyFileFlags flags) {
  const auto bytes = entry_bytes(file);
  if (!bytes)
    return nullptr;
  KeyFile keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), bytes->data(), bytes->size(), flags, nullptr) ||
      !g_key_file_has_group(keys.get(), G_KEY_FILE_DESKTOP_GROUP))
    return nullptr;
  return keys;
}

KeyFile read_entry(const std::string &file) { return load_entry(file.c_str(), G_KEY_FILE_NONE); }

bool is_application(GKeyFile *keys) {
  OwnedText type(
      g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  return type && std::strcmp(type.get(), G_KEY_FILE_DESKTOP_TYPE_APPLICATION) == 0 &&
         !g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN,
                                 nullptr);
}

// Why the interpreter that the script PATH names on its "#!" line cannot run
// it, or nothing when it can (or PATH is no script).
std::optional<std::string> interpreter_problem(const std::string &path) {
  // The kernel reads no more of the line than this.
  const std::string head = file_head(path, 256);
  if (!head.starts_with("#!"))
    return std::nullopt;
  const std::string_view line = std::string_view(head).substr(2);
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '\n')
    return std::nullopt;
  const std::string interpreter(line.substr(start, line.find_first_of(" \t\n", start) - start));
  struct stat st;
  if (stat(interpreter.c_str(), &st) != 0)
    return path + " のインタプリタ " + interpreter + " が見つかりません";
  if (S_ISDIR(st.st_mode) || access(interpreter.c_str(), X_OK) != 0)
    return path + " のインタプリタ " + interpreter + " は実行できません";
  return std::nullopt;
}

// Why a program cannot be started, or nothing when it can: it is missing, a
// folder, not to be run, or a script whose interpreter cannot run it.
std::optional<std::string> program_problem(const std::string &program) {
  const auto check = [](const std::string &path) -> std::optional<std::string> {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      return std::nullopt;
    if (S_ISDIR(st.st_mode))
      return path + " はフォルダです";
    if (access(path.c_str(), X_OK) != 0)
      return path + " は実行できません";
    return interpreter_problem(path).value_or("");
  };
  if (program.find('/') != std::string::npos) {
    if (auto problem = check(program))
      return problem->empty() ? std::nullopt : problem;
    return "プログラム " + program + " が見つかりません";
  }
  const char *path = std::getenv("PATH");
  OwnedTexts dirs(g_strsplit(path ? path : "/usr/bin:/bin", ":", -1));
  std::optional<std::string> first_problem;
  for (char **dir = dirs.get(); *dir; ++dir) {
    const std::string candidate = std::string(**dir ? *dir : ".") + "/" + program;
    if (auto problem = check(candidate)) {
      if (problem->empty())
        return std::nullopt;
      if (!first_problem)
        first_problem = problem;
    }
  }
  if (first_problem)
    return first_problem;
  return "プログラム " + program + " が見つかりません";
}

// Why the entry's Exec gives no command to run, or nothing when it gives one.
// GIO says it in English, or refuses the entry as if it were not there.
std::optional<std::string> exec_problem(GKeyFile *keys) {
  GError *raw_error = nullptr;
  OwnedText exec(g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                                       &raw_error));
  Error error(raw_error);
  if (!exec)
    return g_error_matches(error.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND)
               ? "起動するコマンド (Exec) が書かれていません"
               : "起動するコマンド (Exec) を読み取れません";
  const auto parses = [](const char *command, GError **parse_error) {
    int argc = 0;
    char **argv = nullptr;
    const bool ok = g_shell_parse_argv(command, &argc, &argv, parse_error);
    g_strfreev(argv);
    return ok;
  };
  if (parses(exec.get(), &raw_error))
    return std::nullopt;
  error.reset(raw_error);
  if (g_error_matches(error.get(), G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING))
    return "起動するコマンド (Exec) が空です";
  if (g_error_matches(error.get(), G_SHELL_ERROR, G_SHELL_ERROR_BAD_QUOTING)) {
    // GLib counts a backslash with nothing after it among the open quotes.
    if (parses((std::string(exec.get()) + "x").c_str(), nullptr))
      return "起動するコマンド (Exec) が \\ で終わっています";
    return "起動するコマンド (Exec) の引用符が閉じていません";
  }
  return "起動するコマンド (Exec) を読み取れません";
}

// Why GIO refused the entry: TryExec or Exec names a program that is missing,
// a folder or not executable, or Exec gives no command.
std::string entry_problem(GKeyFile *keys) {
  const char *group = G_KEY_FILE_DESKTOP_GROUP;
  OwnedText try_exec(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr));
  if (try_exec && *try_exec) {
    if (auto problem = program_problem(try_exec.get()))
      return *problem;
  }
  if (auto problem = exec_problem(keys))
    return *problem;
  OwnedText exec(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  int argc = 0;
  char **raw_argv = nullptr;
  if (exec && g_shell_parse_argv(exec.get(), &argc, &raw_argv, nullptr)) {
    OwnedTexts argv(raw_argv);
    if (auto problem = program_problem(argv.get()[0]))
      return *problem;
  }
  return ENTRY_UNREADABLE;
}

// --- Terminals -----------------------------------------------------------------

struct Terminal {
  std::string path;
  std::vector<std::string> before_command; // what goes between it and the command
};

// The user's terminal: Debian's x-terminal-emulator, else a common one found
// on PATH.
std::optional<Terminal> find_terminal() {
  static const std::pair<const char *, std::vector<std::string>> known[] = {
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"kgx", {"-e"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"mate-terminal", {"-x"}},
      {"tilix", {"-e"}},
      {"terminator", {"-x"}},
      {"alacritty", {"-e"}},
      {"kitty", {}},
      {"foot", {}},
      {"wezterm", {"start", "--"}},
      {"urxvt", {"-e"}},
      {"rxvt", {"-e"}},
      {"st", {"-e"}},
      {"xterm", {"-e"}},
  };
  for (const auto &[name, option] : known) {
    OwnedText path(g_find_program_in_path(name));
    if (path)
      return Terminal{path.get(), option};
  }
  return std::nullopt;
}

// One word of an Exec line, quoted so that it reads back unchanged.
std::string exec_quote(std::string_view word) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Fills in %k (the entry's own file) outside quotes, which a copy of the entry
// made in memory would lose.
std::string with_file_filled_in(std::string_view exec, std::string_view file) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      out += c;
      out += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      out += c;
    } else if (c == '%' && i + 1 < exec.size()) {
      const char code = exec[++i];
      if (code == 'k' && !quoted)
        out += exec_quote(file);
      else {
        out += c;
        out += code;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// A copy of the entry that runs its Exec line behind COMMAND_BEFORE (the
// terminal, or nothing) and never over D-Bus.
GObj<GDesktopAppInfo> spawned_copy(GDesktopAppInfo *info, std::string_view name,
                                   const std::string &command_before) {
  const char *file = g_desktop_app_info_get_filename(info);
  KeyFile keys = file ? load_entry(file, G_KEY_FILE_KEEP_TRANSLATIONS) : nullptr;
  if (!keys)
    cannot_start(name, ENTRY_UNREADABLE);
  if (auto problem = exec_problem(keys.get()))
    cannot_start(name, *problem);
  OwnedText exec(g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP,
                                       G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  const std::string command = command_before + with_file_filled_in(exec.get(), file);
  g_key_file_set_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        command.c_str());
  g_key_file_set_boolean(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TERMINAL,
                         FALSE);
  g_key_file_remove_key(keys.get(), G_KEY_FILE_DESKTOP_GROUP, "DBusActivatable", nullptr);
  GObj<GDesktopAppInfo> copy(g_desktop_app_info_new_from_keyfile(keys.get()));
  if (!copy)
    cannot_start(name, entry_problem(keys.get()));
  return copy;
}

// The entry run inside the user's terminal: a copy with the terminal in front
// of its command. GIO's own choice of terminal ignores x-terminal-emulator.
GObj<GDesktopAppInfo> in_terminal(GDesktopAppInfo *info, std::string_view name) {
  const auto terminal = find_terminal();
  if (!terminal)
    fail("'" + std::string(name) +
         "' は端末で動くアプリですが、端末が見つかりません: x-terminal-emulator "
         "も、よく使われる端末 (xterm など) も PATH にありません");
  std::string command = exec_quote(terminal->path);
  for (const auto &word : terminal->before_command)
    command += " " + exec_quote(word);
  return spawned_copy(info, name, command + " ");
}

void remember_pid(GDesktopAppInfo *, GPid pid, gpointer data) { *static_cast<GPid *>(data) = pid; }

// The entry's name as the menu shows it, else NAME as the button gives it: the
// program that runs may be a helper (env, a shell, the terminal).
std::string shown_name(GDesktopAppInfo *info, std::string_view name) {
  OwnedText shown(g_desktop_app_info_get_locale_string(info, G_KEY_FILE_DESKTOP_KEY_NAME));
  return shown && *shown ? std::string(shown.get()) : std::string(name);
}

// The bus name of an entry that the desktop starts over D-Bus, read as GIO
// reads it: its file's name without ".desktop"; nothing for any other entry.
std::optional<std::string> bus_name(GDesktopAppInfo *info) {
  const char *file = g_desktop_app_info_get_filename(info);
  if (!file || !g_desktop_app_info_get_boolean(info, "DBusActivatable"))
    return std::nullopt;
  OwnedText base(g_path_get_basename(file));
  std::string id = base.get();
  constexpr std::string_view suffix = ".desktop";
  if (!id.ends_with(suffix))
    return std::nullopt;
  id.resize(id.size() - suffix.size());
  if (!g_dbus_is_name(id.c_str()) || g_dbus_is_unique_name(id.c_str()))
    return std::nullopt;
  return id;
}

// Why the application did not take the request to start, in words for the
// person.
std::string activation_problem(const std::string &id, GError *error) {
  OwnedText remote(g_dbus_error_get_remote_error(error));
  const std::string_view kind = remote ? remote.get() : "";
  if (kind == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      kind == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return "D-Bus のサービス " + id + " が見つかりません";
  if (kind == "org.freedesktop.DBus.Error.NoReply" ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return "D-Bus のサービス " + id + " が起動の求めに答えません";
  g_dbus_error_strip_remote_error(error);
  return "D-Bus のサービス " + id + " が起動の求めを断りました: " + error->message;
}

// Starts over D-Bus an application that the desktop starts so, the way GIO
// does, but waits for the answer: only an answer says that the application
// got the request. Returns when there is no session bus to ask, or with why
// the application did not take it.
std::optional<std::string> activate(const std::string &id) {
  GError *raw_error = nullptr;
  GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  Error error(raw_error);
  if (!bus)
    return std::nullopt;
  std::string path = "/" + id;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  GVariant *reply = g_dbus_connection_call_sync(bus.get(), id.c_str(), path.c_str(),
                                                "org.freedesktop.Application", "Activate",
                                                g_variant_new("(a{sv})", &platform_data), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error);
  if (reply) {
    g_variant_unref(reply);
    std::exit(0);
  }
  error.reset(raw_error);
  return activation_problem(id, error.get());
}

// Why the program cannot be started in the entry's folder (Path), or nothing.
std::optional<std::string> folder_problem(GDesktopAppInfo *info) {
  OwnedText folder(g_desktop_app_info_get_string(info, "Path"));
  if (!folder || !*folder)
    return std::nullopt;
  struct stat st;
  if (stat(folder.get(), &st) != 0)
    return "作業フォルダ " + std::string(folder.get()) + " が見つかりません";
  if (!S_ISDIR(st.st_mode))
    return std::string(folder.get()) + " はフォルダではありません";
  if (access(folder.get(), X_OK) != 0)
    return "作業フォルダ " + std::string(folder.get()) + " に入れません";
  return std::nullopt;
}

[[noreturn]] void launch_entry(GDesktopAppInfo *found, std::string_view name) {
  GObj<GDesktopAppInfo> copy;
  GDesktopAppInfo *info = found;
  if (g_desktop_app_info_get_boolean(found, G_KEY_FILE_DESKTOP_KEY_TERMINAL)) {
    copy = in_terminal(found, name);
    info = copy.get();
  } else if (auto id = bus_name(found)) {
    if (auto problem = activate(*id)) {
      // Its Exec line, where it has one, starts it without the bus.
      KeyFile keys = read_entry(g_desktop_app_info_get_filename(found));
      OwnedText exec(keys ? g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP,
                                                  G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)
                          : nullptr);
      if (!exec || !*g_strstrip(exec.get()))
        cannot_start(name, *problem);
      copy = spawned_copy(found, name, "");
      info = copy.get();
    }
  }
  // What GIO and the launch helper would say in English, or hide behind an
  // exit status.
  if (auto problem = folder_problem(info))
    cannot_start(name, *problem);
  int argc = 0;
  char **raw_argv = nullptr;
  if (const char *exec = g_app_info_get_commandline(G_APP_INFO(info));
      exec && g_shell_parse_argv(exec, &argc, &raw_argv, nullptr)) {
    OwnedTexts argv(raw_argv);
    if (auto problem = program_problem(argv.get()[0]))
      cannot_start(name, *problem);
  }
  const auto context = launch_context();
  const StderrPipe errors = stderr_pipe(shown_name(found, name));
  const int in = null_device(O_RDONLY);
  const int out = null_device(O_WRONLY);
  GError *raw_error = nullptr;
  GPid pid = -1;
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info, nullptr, context.get(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), detach_child,
      nullptr, remember_pid, &pid, in, out, errors.write_end, &raw_error);
  Error error(raw_error);
  close(errors.write_end);
  close(in);
  close(out);
  if (!ok) {
    // GIO loads an entry whose Exec is missing or empty, then fails in English.
    const char *file = g_desktop_app_info_get_filename(found);
    if (KeyFile keys = file ? read_entry(file) : nullptr) {
      if (auto problem = exec_problem(keys.get()))
        cannot_start(name, *problem);
    }
    fail(error->message);
  }
  finish({pid, errors.read_end, shown_name(found, name)});
}

// --- Finding applications -------------------------------------------------------

// The applications folders in order of precedence.
std::vector<std::string> application_folders() {
  std::vector<std::string> folders;
  folders.push_back(std::string(g_get_user_data_dir()) + "/applications");
  for (const char *const *dir = g_get_system_data_dirs(); *dir; ++dir)
    folders.push_back(std::string(*dir) + "/applications");
  return folders;
}

// The id without its ".desktop", which may come in any letter case, as the
// rest of the id may.
std::string without_suffix(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() >= suffix.size() &&
      g_ascii_strncasecmp(id.data() + id.size() - suffix.size(), suffix.data(), suffix.size()) == 0)
    id.remove_suffix(suffix.size());
  return std::string(id);
}

std::string ascii_lower(std::string_view text) {
  OwnedText lower(g_ascii_strdown(text.data(), static_cast<gssize>(text.size())));
  return lower.get();
}

// Walks one applications folder (and its subfolders) in name order, calling
// visit(id, file) for each *.desktop. It reaches as deep as GIO's own index of
// entries, which follows links to folders and stops only where a path can no
// longer be opened: a file that GIO takes for an entry is one here too.
template <typename Visit>
void walk_folder(const std::string &folder, const std::string &prefix, Visit &visit) {
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir)
    return;
  std::vector<std::string> names;
  while (const char *name = g_dir_read_name(dir))
    names.emplace_back(name);
  g_dir_close(dir);
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    const std::string path = folder + "/" + name;
    if (name.ends_with(".desktop")) {
      visit(prefix + name, path);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      walk_folder(path, prefix + name + "-", visit);
    }
  }
}

// The entry GIO finds for the desktop id ID. GIO reads it with a plain open,
// which a FIFO (or a device) named like the entry would hold up for ever: when
// any file that could hold the id is neither a regular file nor a folder, GIO
// is not asked, and the search, which skips such files, answers instead.
GObj<GDesktopAppInfo> entry_by_id(const std::string &id) {
  bool safe = true;
  auto visit = [&](const std::string &file_id, const std::string &file) {
    struct stat st;
    if (file_id == id && stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
      safe = false;
  };
  for (const auto &folder : application_folders())
    walk_folder(folder, "", visit);
  return GObj<GDesktopAppInfo>(safe ? g_desktop_app_info_new(id.c_str()) : nullptr);
}

// An entry file of the desktop id ID (letter case aside) that the person may
// not read.
std::optional<std::string> unreadable_by_id(const std::string &id) {
  const std::string wanted = ascii_lower(id);
  std::optional<std::string> first;
  for (const auto &folder : application_folders()) {
    auto visit = [&](const std::string &file_id, const std::string &file) {
      if (!first && ascii_lower(file_id) == wanted && may_not_read(file))
        first = file;
    };
    walk_folder(folder, "", visit);
  }
  return first;
}

// Whether the entry is called NAME (letter case aside), in the user's
// language as GLib picks it, or untranslated.
bool is_named(GKeyFile *keys, const std::string &wanted_fold) {
  const char *group = G_KEY_FILE_DESKTOP_GROUP;
  OwnedText shown(
      g_key_file_get_locale_string(keys, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  if (shown && folded(shown.get()) == wanted_fold)
    return true;
  OwnedText plain(g_key_file_get_string(keys, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr));
  return plain && (!shown || std::strcmp(plain.get(), shown.get()) != 0) &&
         folded(plain.get()) == wanted_fold;
}

// What a search found: an entry to start, or why the one that was meant
// cannot be started.
struct Found {
  GObj<GDesktopAppInfo> entry;
  std::optional<std::string> problem;
};

// The application whose desktop file id or name is WANTED (letter case aside).
// Each entry file is read once, skipping what cannot be read; an id in a
// folder of higher precedence hides the same id further on, as in the menu.
// An id match beats a name match; among entries of one name, one the menu
// shows beats one it does not, then the folder of higher precedence wins.
Found search(const std::string &wanted) {
  struct Candidate {
    std::string file;
    bool by_id;
  };
  const std::string wanted_id = ascii_lower(without_suffix(wanted) + ".desktop");
  const std::string wanted_fold = folded(wanted);
  const auto folders = application_folders();
  std::set<std::string> seen;
  std::vector<Candidate> candidates;
  for (const auto &folder : folders) {
    auto visit = [&](const std::string &id, const std::string &file) {
      if (!seen.insert(id).second)
        return;
      KeyFile keys = read_entry(file);
      if (!keys)
        return;
      const bool by_id = ascii_lower(id) == wanted_id;
      if ((by_id || is_named(keys.get(), wanted_fold)) && is_application(keys.get()))
        candidates.push_back({file, by_id});
    };
    walk_folder(folder, "", visit);
  }

  Found found;
  bool found_shown = false;
  bool found_by_id = false;
  std::optional<std::string> problem_by_id;
  std::optional<std::string> problem_by_name;
  for (const auto &candidate : candidates) {
    GObj<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(candidate.file.c_str()));
    if (!info || g_desktop_app_info_get_is_hidden(info.get())) {
      // GIO refuses an entry it cannot run, without a word: say why.
      auto &problem = candidate.by_id ? problem_by_id : problem_by_name;
      if (!problem) {
        if (KeyFile keys = read_entry(candidate.file))
          problem = entry_problem(keys.get());
      }
      continue;
    }
    const bool shown = g_app_info_should_show(G_APP_INFO(info.get()));
    // Candidates come in order of precedence: a later one wins only by its
    // kind of match, then by being shown.
    const bool better = !found.entry || (candidate.by_id && !found_by_id) ||
                        (candidate.by_id == found_by_id && shown && !found_shown);
    if (better) {
      found.entry = std::move(info);
      found_shown = shown;
      found_by_id = candidate.by_id;
    }
  }
  if (!found.entry)
    found.problem = problem_by_id ? problem_by_id : problem_by_name;
  return found;
}

// How long xdg-settings may take to name the default browser. It asks the
// desktop's own settings tools, any of which may hang.
constexpr auto SETTINGS_WAIT = std::chrono::seconds(3);

void own_process_group(gpointer) { setpgid(0, 0); }

// What xdg-settings names as the default web browser, or nothing when it
// names none, fails or takes too long; then it is ended with all it started.
std::optional<std::string> browser_from_settings() {
  OwnedText settings(g_find_program_in_path("xdg-settings"));
  if (!settings)
    return std::nullopt;
  const char *argv[] = {settings.get(), "get", "default-web-browser", nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return std::nullopt;
  const int in = null_device(O_RDONLY);
  const int errors = null_device(O_WRONLY);
  GPid pid = -1;
  const gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, own_process_group, nullptr, in, out[1],
      errors, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, nullptr);
  close(in);
  close(errors);
  close(out[1]);
  if (!ok) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + SETTINGS_WAIT;
  bool at_end = false;
  for (;;) {
    int raw = 0;
    if (at_end && waitpid(pid, &raw, WNOHANG) == pid) {
      status = raw;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd poll_fd{out[0], POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), at_end ? 20 : 1000));
    if (poll(&poll_fd, at_end ? 0 : 1, timeout) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0 && text.size() < 65536)
        text.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (n < 0 && errno != EINTR))
        at_end = true;
    }
  }
  close(out[0]);
  if (!status) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::nullopt;
  OwnedText trimmed(g_strstrip(g_strdup(text.c_str())));
  return std::string(trimmed.get());
}

// The desktop's default web browser: what xdg-settings says, else what
// mimeapps.list names for web addresses.
GObj<GDesktopAppInfo> default_web_browser() {
  if (auto named = browser_from_settings(); named && g_str_has_suffix(named->c_str(), ".desktop")) {
    if (GObj<GDesktopAppInfo> browser = entry_by_id(*named); browser)
      return browser;
  }
  for (const char *scheme : {"https", "http"}) {
    GObj<GAppInfo> browser(g_app_info_get_default_for_uri_scheme(scheme));
    if (browser && G_IS_DESKTOP_APP_INFO(browser.get()))
      return GObj<GDesktopAppInfo>(G_DESKTOP_APP_INFO(browser.release()));
  }
  return nullptr;
}

bool is_executable_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

[[noreturn]] void open_app(const std::string &app) {
  if (app.empty() || app.front() == '-')
    not_found(app);
  if (app.front() == '/') {
    struct stat st;
    const bool file = stat(app.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A desktop entry is started as one, never run as a program: by its
    // suffix in any letter case, as ids are, or by what it holds.
    if (file && (without_suffix(app).size() < app.size() || holds_entry(app))) {
      if (may_not_read(app))
        cannot_start(app, unreadable_entry(app));
      if (GObj<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(app.c_str())); info)
        launch_entry(info.get(), app);
      if (KeyFile keys = read_entry(app); keys && is_application(keys.get()))
        cannot_start(app, entry_problem(keys.get()));
    } else if (is_executable_file(app)) {
      run_program({app}, app);
    }
    not_found(app);
  }

  const std::string id = without_suffix(app) + ".desktop";
  if (GObj<GDesktopAppInfo> exact = entry_by_id(id); exact)
    launch_entry(exact.get(), app);
  Found found = search(app);
  if (found.entry)
    launch_entry(found.entry.get(), app);
  if (found.problem)
    cannot_start(app, *found.problem);
  if (auto file = unreadable_by_id(id))
    cannot_start(app, unreadable_entry(*file));
  if (app.find('/') == std::string::npos) {
    for (const auto &name : {app, ascii_lower(app)}) {
      if (OwnedText program(g_find_program_in_path(name.c_str())); program)
        run_program({program.get()}, app);
    }
  }
  // The default board's browser button names the macOS browser.
  if (folded(app) == "safari") {
    if (auto browser = default_web_browser())
      launch_entry(browser.get(), app);
  }
  not_found(app);
}

// GLib's own warnings (an entry it cannot parse, say) are not our answer.
GLogWriterOutput quiet(GLogLevelFlags, const GLogField *, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], DRAIN_MODE) == 0)
    drain();
  g_log_set_writer_func(quiet, nullptr, nullptr);
  leave_the_board_behind();
  if (argc == 3 && std::strcmp(argv[1], "app") == 0) {
    drop_relative_data_folders();
    keep_from_starting_a_bus();
    open_app(argv[2]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
    run_program(std::vector<std::string>(argv + 2, argv + argc), argv[2]);
  fail("usage: quorrel-launch app NAME | quorrel-launch run PROGRAM [ARGUMENT...]");
}

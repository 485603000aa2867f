/*
 * Sets up a temporary directory whose bin holds a bash fake for each of the four tools. It puts
 * bin and a sys directory of linked helpers alone on PATH for as long as the object lives. Each
 * fake leaves one record of its name, start and end times, hex-encoded arguments and stdin. It
 * then answers with the stdout, stderr, sleep and exit status found in its behaviour files, which
 * the setters write. calls() reads the finished records back, and the destructor restores PATH and
 * deletes the whole directory, records included.
 */
#pragma once
// Recording fakes of osascript, pbcopy, pbpaste and open: small programs on
// PATH that write down what they were given and when, then answer as told.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorrel::testing {

struct ToolCall {
  std::string name;
  // Realtime nanoseconds, so these compare directly with now_ns() stamps taken in the tests.
  std::int64_t start_ns = 0; // CLOCK_REALTIME, as date +%s%N prints it
  std::int64_t end_ns = 0;
  std::vector<std::string> args;
  std::string stdin_bytes;
};

// Uses system_clock, the same realtime clock the fakes' date reads, so a test's stamps and the
// tools' stamps can be subtracted.
inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FakeTools {
public:
  static constexpr const char *ALL[] = {"osascript", "pbcopy", "pbpaste", "open"};

  FakeTools() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets a writable copy of the
    // pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorrel-tools-XXXXXX");
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(root_ / "records");
    std::filesystem::create_directories(root_ / "behaviour");
    for (const char *name : ALL)
      install(name);
    // Only the fakes and the few programs they use, so that the system's
    // own "open" (xdg-utils) can never stand in for a removed fake.
    std::filesystem::create_directories(root_ / "sys");
    // Each helper is linked from the first of /usr/bin and /bin that has it. A helper found in
    // neither is left out.
    for (const char *util : {"date", "od", "tr", "mktemp", "mv", "cat", "sleep"}) {
      for (const char *dir : {"/usr/bin/", "/bin/"}) {
        if (std::filesystem::exists(std::string(dir) + util)) {
          std::filesystem::create_symlink(std::string(dir) + util, root_ / "sys" / util);
          break;
        }
      }
    }
    const char *old_path = std::getenv("PATH");
    old_path_ = old_path ? old_path : "";
    // PATH is replaced, not extended. Lookups then find only bin and sys, so running a removed
    // fake fails with ENOENT.
    setenv("PATH", (bin().string() + ":" + (root_ / "sys").string()).c_str(), 1);
  }
  ~FakeTools() {
    setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeTools(const FakeTools &) = delete;
  FakeTools &operator=(const FakeTools &) = delete;

  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path root() const { return root_; }

  // With PATH limited to bin and sys, a later run of this tool cannot be started.
  void remove(const std::string &name) { std::filesystem::remove(bin() / name); }
  void set_status(const std::string &name, int status) {
    put(name + ".status", std::to_string(status));
  }
  void set_stderr(const std::string &name, const std::string &bytes) {
    put(name + ".stderr", bytes);
  }
  void set_stdout(const std::string &name, const std::string &bytes) {
    put(name + ".stdout", bytes);
  }
  void set_sleep(const std::string &name, const std::string &seconds) {
    put(name + ".sleep", seconds);
  }
  // Puts a tool of one's own in place of the recording fake.
  void replace(const std::string &name, const std::string &bash_body) {
    const auto path = bin() / name;
    // The replacement writes no record, so calls() never lists its runs.
    std::ofstream(path) << "#!/bin/bash\n" << bash_body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // Every finished call so far, in the order they started.
  std::vector<ToolCall> calls() const {
    std::vector<ToolCall> out;
    // Only .rec files count. A fake still running keeps its record under a part- name, and renames
    // it only after its end time is written.
    for (const auto &entry : std::filesystem::directory_iterator(root_ / "records")) {
      if (entry.path().extension() != ".rec")
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      ToolCall call;
      std::string start, args_hex, stdin_hex, end;
      std::getline(in, call.name);
      std::getline(in, start);
      std::getline(in, args_hex);
      std::getline(in, stdin_hex);
      std::getline(in, end);
      call.start_ns = std::stoll(start);
      call.end_ns = std::stoll(end);
      const std::string args = unhex(args_hex);
      std::size_t pos = 0;
      // Every argument was printed NUL-terminated, so each find succeeds. An empty hex line gives
      // no arguments, and one empty argument gives a single "".
      while (pos < args.size()) {
        const std::size_t nul = args.find('\0', pos);
        call.args.push_back(args.substr(pos, nul - pos));
        pos = nul + 1;
      }
      call.stdin_bytes = unhex(stdin_hex);
      out.push_back(std::move(call));
    }
    // Records come in directory order, so sorting by start time restores the call order.
    std::sort(out.begin(), out.end(),
              [](const ToolCall &a, const ToolCall &b) { return a.start_ns < b.start_ns; });
    return out;
  }

  std::vector<ToolCall> calls_of(const std::string &name) const {
    std::vector<ToolCall> out;
    for (auto &call : calls()) {
      if (call.name == name)
        out.push_back(std::move(call));
    }
    return out;
  }

  // Waits until `count` calls have finished (a detached restore, say).
  std::vector<ToolCall>
  wait_for_calls(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const {
    // Returns whatever was found by the deadline, which may be fewer than count, so callers check
    // the size.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto found = calls();
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

private:
  void put(const std::string &file, const std::string &bytes) {
    std::ofstream(root_ / "behaviour" / file, std::ios::binary) << bytes;
  }

  void install(const std::string &name) {
    const std::string dir = root_.string();
    std::ostringstream script;
    // The fake stamps its start and writes its name and start time. It writes the hex of its
    // NUL-terminated arguments, then the hex of all of stdin, so the caller's whole write is
    // drained before any answer. It then prints the canned stdout and stderr and sleeps. Finally
    // it appends its end stamp, renames the record to start-pid.rec and exits with the stored
    // status or 0.
    script << "#!/bin/bash\n"
           << "name=" << name << "\n"
           << "dir='" << dir << "'\n"
           << "start=$(date +%s%N)\n"
           << "b=\"$dir/behaviour/$name\"\n"
           << "tmp=$(mktemp \"$dir/records/part-XXXXXX\")\n"
           << "{\n"
           << "  printf '%s\\n%s\\n' \"$name\" \"$start\"\n"
           << "  if [ $# -gt 0 ]; then printf '%s\\0' \"$@\" | od -An -v -tx1 | tr -d ' \\n'; fi\n"
           << "  printf '\\n'\n"
           << "  od -An -v -tx1 | tr -d ' \\n'\n"
           << "  printf '\\n'\n"
           << "} >\"$tmp\"\n"
           << "[ -f \"$b.stdout\" ] && cat \"$b.stdout\"\n"
           << "[ -f \"$b.stderr\" ] && cat \"$b.stderr\" >&2\n"
           << "[ -f \"$b.sleep\" ] && sleep \"$(cat \"$b.sleep\")\"\n"
           << "date +%s%N >>\"$tmp\"\n"
           << "mv \"$tmp\" \"$dir/records/$start-$$.rec\"\n"
           << "status=0\n"
           << "[ -f \"$b.status\" ] && status=$(cat \"$b.status\")\n"
           << "exit \"$status\"\n";
    const auto path = bin() / name;
    std::ofstream(path) << script.str();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  static std::string unhex(const std::string &hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    // A trailing odd digit is dropped, and stoi in base 16 throws on anything that is not hex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }

  std::filesystem::path root_;
  std::string old_path_;
};

} // namespace quorrel::testing

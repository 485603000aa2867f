#pragma once
// Running a child process found through PATH, without a shell.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::util {

// What a standard stream of the child is connected to.
enum class Stdio {
  Null,    // the null device
  Inherit, // the same stream as ours
  Pipe,    // a pipe to us: stdin gets ProcessOptions::stdin_bytes, outputs are captured
};

struct ProcessOptions {
  // A bare name is looked up through PATH; a name with a slash is used as is.
  std::string program;
  // The arguments after the program name (argv[1] onwards).
  std::vector<std::string> arguments;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Written to the child's stdin when stdin_mode is Pipe, then the pipe is closed.
  std::string stdin_bytes;
  // Changes to the environment the child inherits from us: a variable set to
  // the value, or removed when there is none. PATH lookup uses ours.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment_changes;
  // When stdin_bytes cannot all be written, return at once with stdin_error
  // set and no exit status, and leave the child to be reaped in the
  // background: a child that stopped reading may never end.
  bool abandon_on_stdin_error = false;
};

struct ProcessResult {
  // Exactly one of the two is set, unless the child was abandoned.
  std::optional<int> exit_code;
  std::optional<int> term_signal;
  // Empty unless the stream was a pipe.
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Set when the bytes for stdin could not all be written (for example the
  // child closed its stdin early): the system error text, or "failed to
  // write whole buffer" when a write made no progress.
  std::optional<std::string> stdin_error;

  bool success() const { return exit_code == 0; }
};

// Starts the program, feeds its stdin, drains both outputs and waits for it.
// Fails with the system error text when it cannot be started, when its pipes
// cannot be read or when waiting for it fails. Blocks the calling thread.
std::expected<ProcessResult, std::string> run_process(const ProcessOptions &options);

} // namespace quorrel::util

#include "actions/tools.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "util/process.hpp"
#include "util/text.hpp"

namespace quorrel {
namespace {

std::string trimmed_stderr(const util::ProcessResult &result) {
  return std::string(util::trim_white_space(util::decode_utf8_lossy(result.stderr_bytes)));
}

std::expected<util::ProcessResult, ErrorText> run_captured(const ToolCommand &command,
                                                           util::ProcessOptions options = {}) {
  options.program = command.program;
  options.arguments = command.arguments;
  options.stdin_mode = util::Stdio::Null;
  options.stdout_mode = util::Stdio::Pipe;
  options.stderr_mode = util::Stdio::Pipe;
  return util::run_process(options);
}

} // namespace

std::expected<void, ErrorText> run_osascript(std::string_view script, Stroke stroke) {
  util::ProcessOptions options;
  // Set for the paste alone; one inherited from our own environment is
  // dropped, so that it never marks a recorded hot key.
  options.environment_changes.emplace_back(std::string(PASTE_STROKE_VARIABLE),
                                           stroke == Stroke::Paste ? std::optional<std::string>("1")
                                                                   : std::nullopt);
  auto result = run_captured({"osascript", {"-e", std::string(script)}}, std::move(options));
  if (!result)
    return std::unexpected(result.error());
  if (result->success())
    return {};
  const std::string text = util::decode_utf8_lossy(result->stderr_bytes);
  for (std::string_view marker : {"1002", "not allowed", "-1743"}) {
    if (text.find(marker) != std::string::npos)
      return std::unexpected(std::string(PERMISSION_ERROR));
  }
  return std::unexpected(std::string(util::trim_white_space(text)));
}

std::expected<void, ErrorText> run_command(const ToolCommand &command) {
  auto result = run_captured(command);
  if (!result)
    return std::unexpected(result.error());
  if (result->success())
    return {};
  return std::unexpected(trimmed_stderr(*result));
}

std::expected<void, ErrorText> write_clipboard(std::string_view bytes) {
  util::ProcessOptions options;
  options.program = "pbcopy";
  options.stdin_mode = util::Stdio::Pipe;
  options.stdout_mode = util::Stdio::Inherit;
  options.stderr_mode = util::Stdio::Inherit;
  options.stdin_bytes = std::string(bytes);
  options.abandon_on_stdin_error = true;
  auto result = util::run_process(options);
  if (!result)
    return std::unexpected(result.error());
  // A pbcopy that fails leaves the old clipboard in place, and pasting that
  // would hand the user whatever it held. Whether it failed before or after
  // reading everything depends only on the text's size, so both read alike.
  if (result->stdin_error || !result->success())
    return std::unexpected(std::string(CLIPBOARD_WRITE_ERROR));
  return {};
}

void restore_clipboard(std::string saved) {
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  (void)write_clipboard(saved);
}

std::optional<std::string> read_clipboard() {
  auto result = run_captured({"pbpaste", {}});
  if (!result)
    return std::nullopt;
  return std::move(result->stdout_bytes);
}

} // namespace quorrel

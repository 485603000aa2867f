#pragma once
// The runners of the system tools: osascript, open, pbcopy and pbpaste, found
// through PATH and started without a shell. They block until the tool ends.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace quorrel {

inline constexpr std::string_view PERMISSION_ERROR = "PERMISSION: キー操作の許可がありません";
inline constexpr std::string_view CLIPBOARD_WRITE_ERROR = "クリップボードに書き込めません";

// A prepared tool call: a bare program name and its arguments.
struct ToolCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// What a key-stroke script is for. The same script, key code 9 with command,
// is a hot key the user recorded and the paste of a text action; only the
// paste is marked for osascript (PASTE_STROKE_VARIABLE=1 in its environment),
// so that a stand-in can paste the way the desktop pastes and still send a
// recorded hot key as it was recorded.
enum class Stroke { Recorded, Paste };
inline constexpr std::string_view PASTE_STROKE_VARIABLE = "QUORREL_PASTE_STROKE";

// Runs one line of AppleScript with osascript. A failure whose standard error
// holds a permission marker gives PERMISSION_ERROR.
std::expected<void, ErrorText> run_osascript(std::string_view script,
                                             Stroke stroke = Stroke::Recorded);

// Runs a prepared command (an "open" call); a failure gives its standard
// error, decoded and trimmed.
std::expected<void, ErrorText> run_command(const ToolCommand &command);

// Pipes the bytes into pbcopy. A pbcopy that stops reading, fails or dies
// gives CLIPBOARD_WRITE_ERROR at once; it is reaped in the background.
std::expected<void, ErrorText> write_clipboard(std::string_view bytes);

// Body of the thread that puts a saved clipboard back 400 ms after a text
// action; whatever happens is dropped.
void restore_clipboard(std::string saved);

// The clipboard as pbpaste prints it, whatever its exit code; nothing when
// pbpaste could not be run.
std::optional<std::string> read_clipboard();

} // namespace quorrel

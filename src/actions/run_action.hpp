#pragma once
// Carrying out a button's action: the run_action command, the unit of
// blocking-pool work per press, and the press itself.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "framework/framework.hpp"

namespace quorrel {

// How long the board stays hidden around a key stroke sent to the
// application in front.
inline constexpr std::chrono::milliseconds HIDE_SETTLE_DELAY{120};
inline constexpr std::chrono::milliseconds SHOW_AGAIN_DELAY{360};

// The run_action command: decodes "buttonId", presses the button on the
// blocking pool and answers null or rejects with the error text. Never blocks
// the calling thread.
void run_action(fw::AppHandle app, fw::InvokeRequest request);

// One press as one unit of blocking-pool work. `done` runs on a worker thread
// of the run time with the press's answer, or with the run time's text when
// the work failed abnormally or was cancelled.
void run_button_blocking(fw::AppHandle app, std::string button_id,
                         std::function<void(std::expected<void, ErrorText>)> done);

// Finds the button in the current board and carries out its action, hiding
// the application around hot-key and text actions when the board has focus.
// Blocks for the tools and the delays: call it only on a blocking-pool
// thread. Internal failures (no AppState registered, no thread for the
// clipboard restore) are thrown; run_button_blocking turns them into the run
// time's failed-task text.
std::expected<void, ErrorText> run_button(fw::App &app, std::string_view button_id);

} // namespace quorrel

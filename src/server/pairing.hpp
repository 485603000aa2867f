#pragma once
// The pairing check: holds off repeated wrong codes, refuses every phone
// while remote control is off, and compares the offered code.
#include <chrono>
#include <expected>
#include <functional>
#include <string_view>

#include "config/config.hpp"

namespace quorrel {
struct AppState;
}

namespace quorrel::server {

inline constexpr std::string_view too_many_failures_text =
    "失敗が続いたため、1 分ほど待ってからやり直してください";
inline constexpr std::string_view remote_off_text =
    "Mac 側で「iPhone から操作」がオフになっています";
inline constexpr std::string_view wrong_code_text = "ペアリングコードが違います";

// Wrong codes of all phones together: at most this many within the window.
inline constexpr std::size_t pairing_failure_limit = 5;
inline constexpr std::chrono::seconds pairing_failure_window{60};

// A reading of the monotonic clock; tests replace it.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Takes `pairing_failures` first and `current_config` second. An empty
// `clock` reads std::chrono::steady_clock (CLOCK_MONOTONIC, which stands
// still while the computer sleeps).
std::expected<void, ErrorText> check_pairing(AppState &state, std::string_view offered_code,
                                             const MonotonicClock &clock = {});

} // namespace quorrel::server

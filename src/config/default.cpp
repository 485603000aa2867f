// The default board and pairing codes.
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/random.h>

#include "config/config.hpp"
#include "config/config_detail.hpp"

namespace quorrel {

namespace {

// Each thread keeps a block of numbers from the kernel's generator and
// takes the next one per draw, so a draw rarely needs a system call.
class ThreadRandom {
public:
  // Hands out the block in order and refills it only after all 64 numbers are used. used_ starts
  // at the block's size, so the first call on each thread refills before anything is read.
  std::uint32_t next() {
    if (used_ == block_.size()) {
      refill();
    }
    return block_[used_++];
  }

private:
  void refill() {
    auto *bytes = reinterpret_cast<unsigned char *>(block_.data());
    std::size_t want = sizeof block_;
    std::size_t got = 0;
    while (got < want) {
      // getrandom may return fewer bytes than asked for, so the loop keeps asking for the rest
      // until all 256 bytes of the block are filled. An interrupted call is simply retried.
      const ssize_t n = getrandom(bytes + got, want - got, 0);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        // No entropy means no code can be made: an unexpected internal
        // failure, which ends the work that asked for one (like a panic).
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      got += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  std::array<std::uint32_t, 64> block_{};
  std::size_t used_ = block_.size();
};

std::uint32_t draw_u32() {
  // There is one generator per thread, so draws need no lock. It is built on the thread's first
  // draw.
  thread_local ThreadRandom random;
  return random.next();
}

} // namespace

namespace config_detail {

// hi is the top 32 bits of x times 1 000 000, so it lies in 0 to 999999; lo is what falls below. A
// second draw adds y_hi, which is under 1 000 000, so a carry into hi can only happen when lo
// exceeds 2^32 - 1 000 000, and only then is next called. For example, x = 0xFFFFFFFF gives hi
// 999999 with lo exactly at the threshold: no second draw, code "999999".
std::string pairing_code_from_draws(std::uint32_t x, const std::function<std::uint32_t()> &next) {
  constexpr std::uint64_t range = 1'000'000;
  const std::uint64_t m = std::uint64_t{x} * range;
  auto hi = static_cast<std::uint32_t>(m >> 32);
  const auto lo = static_cast<std::uint32_t>(m);
  constexpr std::uint32_t threshold = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - range);
  if (lo > threshold) {
    const std::uint32_t y = next();
    const auto y_hi = static_cast<std::uint32_t>((std::uint64_t{y} * range) >> 32);
    const std::uint32_t sum = lo + y_hi;
    if (sum < lo) {
      ++hi;
    }
  }
  // Six zero-padded digits and the terminating zero fit in eight bytes; x = 0 gives "000000".
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(hi));
  return digits;
}

} // namespace config_detail

std::string generate_pairing_code() {
  // draw_u32 is passed uncalled, so the second draw is made only when the correction needs it.
  return config_detail::pairing_code_from_draws(draw_u32(), draw_u32);
}

Button make_button(std::string_view id, std::uint32_t col, std::string_view label,
                   std::string_view icon, std::string_view color, Action action) {
  Button button;
  button.id = std::string(id);
  button.row = 0;
  button.col = col;
  button.label = std::string(label);
  button.icon = std::string(icon);
  button.color = std::string(color);
  button.action = std::move(action);
  return button;
}

Config default_config() {
  Page page;
  page.id = "page-main";
  page.name = "メイン";
  page.buttons.push_back(make_button("sample-screenshot", 0, "スクショ", "camera", "solid",
                                     action::Hotkey{{"cmd", "shift", "4"}}));
  page.buttons.push_back(
      make_button("sample-browser", 1, "Safari", "compass", "muted", action::LaunchApp{"Safari"}));
  page.buttons.push_back(make_button("sample-text", 2, "あいさつ", "type", "outline",
                                     action::TypeText{"お疲れさまです。"}));
  Config config;
  config.version = 1;
  config.grid = Grid{3, 5};
  config.pages.push_back(std::move(page));
  config.settings.toggle_hotkey = "CommandOrControl+Shift+Space";
  config.settings.always_on_top = true;
  config.settings.theme = "system";
  config.settings.remote.enabled = false;
  // A fresh code is drawn on every call, and the draw throws when the kernel gives no random
  // bytes.
  config.settings.remote.code = generate_pairing_code();
  return config;
}

} // namespace quorrel

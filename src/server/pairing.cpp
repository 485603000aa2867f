#include "server/pairing.hpp"

#include <algorithm>
#include <mutex>

#include "app/app_state.hpp"
#include "util/text.hpp"

namespace quorrel::server {

std::expected<void, ErrorText> check_pairing(AppState &state, std::string_view offered_code,
                                             const MonotonicClock &clock) {
  std::lock_guard failures_lock(state.pairing_mutex);
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  auto &failures = state.pairing_failures;
  // Stamps are in time order, so the expired ones form a prefix.
  const auto first_recent = std::find_if(failures.begin(), failures.end(), [&](auto stamp) {
    return now - stamp < pairing_failure_window;
  });
  failures.erase(failures.begin(), first_recent);
  // Attempts refused here are not counted, so they cannot prolong the hold.
  if (failures.size() >= pairing_failure_limit) {
    return std::unexpected(ErrorText(too_many_failures_text));
  }

  std::lock_guard config_lock(state.config_mutex);
  const RemoteSettings &remote = state.current_config.settings.remote;
  if (!remote.enabled)
    return std::unexpected(ErrorText(remote_off_text));
  if (util::trim_white_space(offered_code) == remote.code)
    return {};
  failures.push_back(now);
  return std::unexpected(ErrorText(wrong_code_text));
}

} // namespace quorrel::server

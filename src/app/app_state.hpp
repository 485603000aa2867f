#pragma once
// The application's one piece of shared state.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "config/config.hpp"
#include "framework/broadcast.hpp"

namespace quorrel {

inline constexpr std::uint16_t REMOTE_PORT = 47321;

struct AppState {
  AppState(std::filesystem::path path, fw::BroadcastSender tx, Config config)
      : config_path(std::move(path)), config_tx(std::move(tx)), current_config(std::move(config)) {}

  // Set once, read without a lock.
  const std::filesystem::path config_path;
  const fw::BroadcastSender config_tx;

  // Guarded by config_mutex. Users copy what they need and release the lock
  // before any wait, child process or send.
  std::mutex config_mutex;
  Config current_config;

  // Guarded by pairing_mutex. Whoever needs both locks takes this one first.
  std::mutex pairing_mutex;
  std::vector<std::chrono::steady_clock::time_point> pairing_failures;
};

} // namespace quorrel

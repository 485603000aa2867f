#pragma once
// The remote control server: HTTP on one port with the single route /ws,
// upgraded to a WebSocket per phone session.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "framework/framework.hpp"
#include "server/pairing.hpp"

namespace quorrel::server {

// Carries out the press of one button and calls `done` once with its outcome.
using PressDone = std::function<void(std::expected<void, ErrorText>)>;
using PressFunction = std::function<void(fw::AppHandle, std::string, PressDone)>;

struct ServerOptions {
  // How long a new phone session waits for its first message.
  std::chrono::milliseconds first_message_deadline{10'000};
  // Empty: the action runner's run_button_blocking.
  PressFunction press;
  // Empty: the monotonic clock.
  MonotonicClock clock;
  // Asked by a phone session whenever the phone's next message and a saved
  // board are both ready; true takes the phone's. Empty: a fair coin.
  std::function<bool()> choose_phone;
};

class ServerCore;

// A server started by start_remote_server. Destroying it stops it.
class RunningServer {
public:
  explicit RunningServer(std::shared_ptr<ServerCore> core);
  ~RunningServer();
  RunningServer(const RunningServer &) = delete;
  RunningServer &operator=(const RunningServer &) = delete;

  // The bound port (useful when 0 was asked for).
  std::uint16_t port() const;
  // Stops accepting, ends every connection and session at once (without any
  // message to the phones) and waits until they are gone.
  void stop();

private:
  std::shared_ptr<ServerCore> core_;
  std::uint16_t port_ = 0;
};

// Binds 0.0.0.0:`port` at once and serves on the application's Asio run
// time. The error is the system's text for the failed step.
std::expected<std::unique_ptr<RunningServer>, ErrorText>
start_remote_server(fw::AppHandle app, std::uint16_t port, ServerOptions options = {});

// The server task as the set-up hook starts it: spawned on the run time, it
// returns at once and serves until the process ends. When the port cannot be
// bound it writes "quorrel: ポート {port} を開けません: {error}" on standard
// error and ends.
void run_remote_server(fw::AppHandle app, std::uint16_t port);

} // namespace quorrel::server

#pragma once
// The WebSocket opening handshake on /ws (RFC 6455 section 4.2): the checks
// of a request, in their order, and the 101 answer.
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::server {

// What the checks read of a request: its method and version, and the first
// occurrence of each header they look at.
struct UpgradeRequest {
  bool get = false;
  unsigned version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::optional<std::string_view> connection;
  std::optional<std::string_view> upgrade;
  std::optional<std::string_view> key;
  std::optional<std::string_view> websocket_version;
};

struct Refusal {
  unsigned status;
  std::string_view reason;
  std::string_view text;
};

// The first check that fails, or none when the request may be upgraded.
std::optional<Refusal> check_upgrade(const UpgradeRequest &request);

// The Sec-WebSocket-Accept value for a key taken exactly as received.
std::string accept_value(std::string_view key);

// The whole 101 answer: three headers and the blank line.
std::string switching_protocols(std::string_view key);

} // namespace quorrel::server

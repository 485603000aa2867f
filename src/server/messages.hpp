#pragma once
// What a phone says to the desktop (ClientMessage) and what it is told
// (ServerMessage).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.hpp"

namespace quorrel::server {

namespace client {
struct Hello {
  std::string code;
  friend bool operator==(const Hello &, const Hello &) = default;
};
struct Run {
  std::string button_id; // JSON key "buttonId"
  friend bool operator==(const Run &, const Run &) = default;
};
struct Ping {
  friend bool operator==(const Ping &, const Ping &) = default;
};
} // namespace client

// A tagged choice under the key "type"; the alternatives are in declared order.
using ClientMessage = std::variant<client::Hello, client::Run, client::Ping>;

// Whether a decode error carries the JSON reader's description of the fault
// or only a word for it. Nobody is ever shown the description, and for a
// text that is one long JSON string it can be several times the text's size.
enum class Describe : bool { no, yes };

// Decodes the text of one WebSocket text message. Whatever the text holds,
// decoding keeps little more than the message's own fields.
std::expected<ClientMessage, std::string> decode_client_message(std::string_view text,
                                                                Describe describe = Describe::yes);

namespace reply {
struct Config {
  quorrel::Config config;
};
struct Result {
  std::string button_id;
  std::optional<std::string> error; // none when the action succeeded
};
struct Error {
  std::string message;
};
struct Pong {};
} // namespace reply

using ServerMessage = std::variant<reply::Config, reply::Result, reply::Error, reply::Pong>;

// The compact text of a message, with the keys of every object in byte order.
std::string write_server_message(const ServerMessage &message);

} // namespace quorrel::server

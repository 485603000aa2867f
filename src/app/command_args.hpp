#pragma once
// Reading a command's arguments, with the page-facing error texts.
#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "framework/framework.hpp"

namespace quorrel {

inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}

// The value under `key`, or the argument error for a missing key, a
// non-object argument or a raw-bytes payload.
inline std::expected<const nlohmann::json *, std::string>
command_arg(const fw::InvokeRequest &request, std::string_view command, std::string_view key) {
  if (std::holds_alternative<fw::RawBytes>(request.args)) {
    return std::unexpected(invalid_args_text(key, command,
                                             "command " + std::string(command) +
                                                 " expected a value for key " + std::string(key) +
                                                 " but the IPC call used a bytes payload"));
  }
  const auto &args = std::get<nlohmann::json>(request.args);
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end())
      return &*it;
  }
  return std::unexpected(invalid_args_text(key, command,
                                           "command " + std::string(command) +
                                               " missing required key " + std::string(key)));
}

// A text argument; a value of another type gives the JSON reader's text.
inline std::expected<std::string, std::string> command_string_arg(const fw::InvokeRequest &request,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  auto value = command_arg(request, command, key);
  if (!value)
    return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_args_text(
        key, command, "invalid type: " + describe_json_value(**value) + ", expected a string"));
  }
  return (*value)->get<std::string>();
}

} // namespace quorrel

#pragma once
// The board: its records, the readers from JSON, the three text forms, the
// default board and config.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrel {

// The user-facing text of a failed operation.
using ErrorText = std::string;

struct Grid {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  friend bool operator==(const Grid &, const Grid &) = default;
};

namespace action {
struct Hotkey {
  std::vector<std::string> keys;
  friend bool operator==(const Hotkey &, const Hotkey &) = default;
};
struct LaunchApp {
  std::string app;
  friend bool operator==(const LaunchApp &, const LaunchApp &) = default;
};
struct Open {
  std::string target;
  friend bool operator==(const Open &, const Open &) = default;
};
struct TypeText {
  std::string text;
  friend bool operator==(const TypeText &, const TypeText &) = default;
};
} // namespace action

// A tagged choice; the alternatives are in declared order.
using Action = std::variant<action::Hotkey, action::LaunchApp, action::Open, action::TypeText>;

struct Button {
  std::string id;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::string label;
  std::string icon;
  std::string color;
  std::optional<Action> action;
  friend bool operator==(const Button &, const Button &) = default;
};

struct Page {
  std::string id;
  std::string name;
  std::vector<Button> buttons;
  friend bool operator==(const Page &, const Page &) = default;
};

struct RemoteSettings {
  bool enabled = false;
  std::string code;
  friend bool operator==(const RemoteSettings &, const RemoteSettings &) = default;
};

struct Settings {
  std::string toggle_hotkey;  // JSON key "toggleHotkey"
  bool always_on_top = false; // JSON key "alwaysOnTop"
  std::string theme;
  RemoteSettings remote;
  friend bool operator==(const Settings &, const Settings &) = default;
};

struct Config {
  std::uint32_t version = 0;
  Grid grid;
  std::vector<Page> pages;
  Settings settings;
  friend bool operator==(const Config &, const Config &) = default;
};

// Reading. The value source's error texts reach the user; the text source's
// do not (the caller only needs to know that reading failed).
std::expected<Config, ErrorText> config_from_value(const nlohmann::json &value);
std::expected<Config, ErrorText> config_from_json_text(std::string_view text);

// The description of a JSON value in "invalid type: {}, expected {}" texts:
// "null", "boolean `true`", "integer `5`", "floating point `3.0`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json &value);

// Writing: the file form (pretty, declared order), the command form (compact,
// declared order) and the value form (keys in byte order at every level).
std::string config_to_file_text(const Config &config);
std::string config_to_command_text(const Config &config);
nlohmann::json config_to_value(const Config &config);
// Compact writing of any value: keys in byte order, no white space, only the
// escapes that JSON requires ("\u00XX" in lower case), UTF-8 unchanged.
std::string write_compact(const nlohmann::json &value);

Config clone_config(const Config &config);
Button clone_button(const Button &button);

// The default board and pairing codes.
Config default_config();
Button make_button(std::string_view id, std::uint32_t col, std::string_view label,
                   std::string_view icon, std::string_view color, Action action);
std::string generate_pairing_code();

// config.json. Loading never fails; saving gives the system error text.
Config load_config_file(const std::filesystem::path &path);
std::expected<void, ErrorText> save_config_file(const std::filesystem::path &path,
                                                const Config &config);

} // namespace quorrel

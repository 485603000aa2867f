#pragma once
// Key names of hot-key actions and the macOS virtual key codes they stand for.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace quorrel {

struct KeyCodeEntry {
  std::string_view name;
  std::uint16_t code;
};

// The US-layout key codes of every key name besides the modifiers. Names
// compare byte for byte: only these lower-case forms exist.
inline constexpr std::array<KeyCodeEntry, 73> key_code_table{{
    {"a", 0},
    {"b", 11},
    {"c", 8},
    {"d", 2},
    {"e", 14},
    {"f", 3},
    {"g", 5},
    {"h", 4},
    {"i", 34},
    {"j", 38},
    {"k", 40},
    {"l", 37},
    {"m", 46},
    {"n", 45},
    {"o", 31},
    {"p", 35},
    {"q", 12},
    {"r", 15},
    {"s", 1},
    {"t", 17},
    {"u", 32},
    {"v", 9},
    {"w", 13},
    {"x", 7},
    {"y", 16},
    {"z", 6},
    {"0", 29},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"5", 23},
    {"6", 22},
    {"7", 26},
    {"8", 28},
    {"9", 25},
    {"'", 39},
    {",", 43},
    {"-", 27},
    {".", 47},
    {"/", 44},
    {";", 41},
    {"=", 24},
    {"[", 33},
    {"]", 30},
    {"\\", 42},
    {"`", 50},
    {"return", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"escape", 53},
    {"forwarddelete", 117},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
}};

// The key code of a key name, or nothing.
std::optional<std::uint16_t> key_code(std::string_view name);

// The word a modifier name adds to the key-stroke script ("cmd" gives
// "command down"), or nothing for a name that is no modifier.
std::optional<std::string_view> modifier_word(std::string_view name);

// The "System Events" script that presses `code` with the modifier words.
std::string key_code_script(std::uint16_t code, const std::vector<std::string_view> &words);

// The script for a hot-key action's key names, or the user-facing error for
// an unknown name or a list without a key.
std::expected<std::string, ErrorText> hotkey_script(const std::vector<std::string> &keys);

} // namespace quorrel

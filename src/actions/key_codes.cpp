/*
 * Turns a hot-key action's key names into one System Events AppleScript line. Modifier names
 * become "… down" words, any other name is looked up in the key table, and the two are joined into
 * a single key-code command.
 */
#include "actions/key_codes.hpp"

namespace quorrel {

std::optional<std::uint16_t> key_code(std::string_view name) {
  for (const auto &entry : key_code_table) {
    if (entry.name == name)
      return entry.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> modifier_word(std::string_view name) {
  if (name == "cmd")
    return "command down";
  if (name == "ctrl" || name == "control")
    return "control down";
  if (name == "alt" || name == "option")
    return "option down";
  if (name == "shift")
    return "shift down";
  return std::nullopt;
}

std::string key_code_script(std::uint16_t code, const std::vector<std::string_view> &words) {
  std::string script = "tell application \"System Events\" to key code " + std::to_string(code);
  // Without modifiers the "using" clause is left out. For example, cmd+shift+s gives "… key code 1
  // using {command down, shift down}".
  if (!words.empty()) {
    script += " using {";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0)
        script += ", ";
      script += words[i];
    }
    script += "}";
  }
  return script;
}

std::expected<std::string, ErrorText> hotkey_script(const std::vector<std::string> &keys) {
  std::vector<std::string_view> words;
  std::optional<std::uint16_t> code;
  for (const auto &name : keys) {
    if (auto word = modifier_word(name)) {
      words.push_back(*word);
    } else if (auto found = key_code(name)) {
      // A later key name replaces an earlier one, so {"a", "b"} presses only b (code 11).
      code = found;
    } else {
      return std::unexpected("知らないキーです: " + name);
    }
  }
  if (!code)
    return std::unexpected("ショートカットのキーが入っていません");
  return key_code_script(*code, words);
}

} // namespace quorrel

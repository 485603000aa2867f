#pragma once
// The accelerator text of the board's show/hide key ("CommandOrControl+Shift+Space").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace quorrel {

// Reads an accelerator text (already trimmed by the caller): modifier words
// first, then exactly one key, joined by "+". Gives the reading error text.
std::expected<fw::Hotkey, std::string> parse_accelerator(std::string_view text);

// Full Unicode upper-casing of `text`, when the result is ASCII; none
// otherwise. Every modifier word and key token is ASCII, so a text whose
// upper-case form is not ASCII can match none of them.
std::optional<std::string> ascii_upper_case(std::string_view text);

} // namespace quorrel

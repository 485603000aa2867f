#pragma once
// Small text helpers shared by several modules.
#include <string>
#include <string_view>

namespace quorrel::util {

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes every Unicode White_Space character at both ends of a UTF-8 text.
// Bytes that are not valid UTF-8 are never removed.
std::string_view trim_white_space(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every ill-formed sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The text between double quotation marks, with quotation marks, backslashes
// and control characters escaped ("\n", "\u{1}"), as error texts show values.
std::string quote_escaped(std::string_view text);

// "{description} (os error {n})" for a system error number.
std::string system_error_text(int error_number);

} // namespace quorrel::util

/*
 * Turns hotkey text such as "Shift + Alt + K" into an fw::Hotkey, or into an error message.
 * parse_accelerator splits the text on '+', trims each piece and tries it first as a modifier word
 * and then as the main key. Both lookups upper-case the piece with ascii_upper_case and compare it
 * against the tables. key_code maps a key name to a browser key code, using fixed rules for
 * letters, digits, keypad and function keys and a table for everything else. Modifier bits are
 * ORed together, and only one main key may follow them.
 */
#include "lib/accelerator.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace quorrel {
namespace {

// The characters outside ASCII whose full upper-case form is ASCII only
// (from SpecialCasing and UnicodeData): sharp s, dotless i, long s and the
// Latin ligatures U+FB00 to U+FB06. Any other non-ASCII character upper-cases
// to something that still holds non-ASCII characters.
struct SpecialUpper {
  std::string_view utf8;
  std::string_view upper;
};
// Each entry is one whole UTF-8 character, so no entry is a prefix of another and the order of the
// table does not affect matching.
constexpr std::array special_upper{
    SpecialUpper{"\xC3\x9F", "SS"},      // U+00DF LATIN SMALL LETTER SHARP S
    SpecialUpper{"\xC4\xB1", "I"},       // U+0131 LATIN SMALL LETTER DOTLESS I
    SpecialUpper{"\xC5\xBF", "S"},       // U+017F LATIN SMALL LETTER LONG S
    SpecialUpper{"\xEF\xAC\x80", "FF"},  // U+FB00 LATIN SMALL LIGATURE FF
    SpecialUpper{"\xEF\xAC\x81", "FI"},  // U+FB01 LATIN SMALL LIGATURE FI
    SpecialUpper{"\xEF\xAC\x82", "FL"},  // U+FB02 LATIN SMALL LIGATURE FL
    SpecialUpper{"\xEF\xAC\x83", "FFI"}, // U+FB03 LATIN SMALL LIGATURE FFI
    SpecialUpper{"\xEF\xAC\x84", "FFL"}, // U+FB04 LATIN SMALL LIGATURE FFL
    SpecialUpper{"\xEF\xAC\x85", "ST"},  // U+FB05 LATIN SMALL LIGATURE LONG S T
    SpecialUpper{"\xEF\xAC\x86", "ST"},  // U+FB06 LATIN SMALL LIGATURE ST
};

// The modifier value is a bit that parse_accelerator ORs into Hotkey::modifiers, so several words
// for the same modifier combine to the same bit.
struct Modifier {
  std::string_view word;
  std::uint8_t modifier;
};
// "CommandOrControl" and its spellings mean Control away from Apple systems.
constexpr std::array modifier_words{
    Modifier{"ALT", fw::Hotkey::Option},
    Modifier{"OPTION", fw::Hotkey::Option},
    Modifier{"CTRL", fw::Hotkey::Control},
    Modifier{"CONTROL", fw::Hotkey::Control},
    Modifier{"SHIFT", fw::Hotkey::Shift},
    Modifier{"CMD", fw::Hotkey::Command},
    Modifier{"COMMAND", fw::Hotkey::Command},
    Modifier{"SUPER", fw::Hotkey::Command},
    Modifier{"CMDORCTRL", fw::Hotkey::Control},
    Modifier{"CMDORCONTROL", fw::Hotkey::Control},
    Modifier{"COMMANDORCTRL", fw::Hotkey::Control},
    Modifier{"COMMANDORCONTROL", fw::Hotkey::Control},
};

struct KeyName {
  std::string_view token; // upper case
  std::string_view code;  // the browser key code
};
// Tokens must be upper case, because they are compared with the output of ascii_upper_case. The
// declared size of 61 has to match the number of entries.
constexpr std::array<KeyName, 61> named_keys{{
    {"BACKQUOTE", "Backquote"},
    {"`", "Backquote"},
    {"BACKSLASH", "Backslash"},
    {"\\", "Backslash"},
    {"BRACKETLEFT", "BracketLeft"},
    {"[", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"]", "BracketRight"},
    {"COMMA", "Comma"},
    {",", "Comma"},
    {"EQUAL", "Equal"},
    {"=", "Equal"},
    {"MINUS", "Minus"},
    {"-", "Minus"},
    {"PERIOD", "Period"},
    {".", "Period"},
    {"QUOTE", "Quote"},
    {"'", "Quote"},
    {"SEMICOLON", "Semicolon"},
    {";", "Semicolon"},
    {"SLASH", "Slash"},
    {"/", "Slash"},
    {"BACKSPACE", "Backspace"},
    {"CAPSLOCK", "CapsLock"},
    {"ENTER", "Enter"},
    {"SPACE", "Space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"},
    {"DOWN", "ArrowDown"},
    {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"ARROWRIGHT", "ArrowRight"},
    {"UP", "ArrowUp"},
    {"ARROWUP", "ArrowUp"},
    {"ESC", "Escape"},
    {"ESCAPE", "Escape"},
    {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"},
    {"PAUSE", "Pause"},
    {"PAUSEBREAK", "Pause"},
    {"NUMLOCK", "NumLock"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"},
    {"MEDIAPLAY", "MediaPlay"},
    {"MEDIAPAUSE", "MediaPause"},
    {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"},
    {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
}};

// The numeric keypad's operator keys; each has a "NUM" and a "NUMPAD" name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> numpad_keys{{
    {"DECIMAL", "NumpadDecimal"},
    {"DIVIDE", "NumpadDivide"},
    {"ENTER", "NumpadEnter"},
    {"EQUAL", "NumpadEqual"},
    {"MULTIPLY", "NumpadMultiply"},
    {"SUBTRACT", "NumpadSubtract"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rules are tried in order and the first match wins. For example, "F" matches the single-letter
// rule and gives "KeyF" before the function-key rule is reached, while "f12" falls through to the
// function-key rule and gives "F12".
std::optional<std::string> key_code(std::string_view token) {
  const auto upper = ascii_upper_case(token);
  if (!upper)
    return std::nullopt;
  std::string_view t = *upper;
  // Returns the part of the upper-cased token after `prefix`, or nullopt when the token does not
  // start with it. A token equal to the prefix yields an empty view.
  const auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (t.starts_with(prefix))
      return t.substr(prefix.size());
    return std::nullopt;
  };

  if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z')
    return "Key" + std::string(t);
  if (auto r = rest_after("KEY"); r && r->size() == 1 && (*r)[0] >= 'A' && (*r)[0] <= 'Z') {
    return "Key" + std::string(*r);
  }
  if (t.size() == 1 && is_digit(t[0]))
    return "Digit" + std::string(t);
  if (auto r = rest_after("DIGIT"); r && r->size() == 1 && is_digit((*r)[0])) {
    return "Digit" + std::string(*r);
  }
  for (const auto &key : named_keys) {
    if (key.token == t)
      return std::string(key.code);
  }
  // "NUMPAD" before "NUM", so that the rest is the same for both names.
  auto r = rest_after("NUMPAD");
  if (!r)
    r = rest_after("NUM");
  if (r) {
    if (r->size() == 1 && is_digit((*r)[0]))
      return "Numpad" + std::string(*r);
    if (*r == "ADD" || *r == "PLUS")
      return "NumpadAdd";
    for (const auto &[name, code] : numpad_keys) {
      if (*r == name)
        return std::string(code);
    }
  }
  // The rest must be one or two ASCII digits with a non-zero first digit, so "F0" and "F05" are
  // rejected. "F25" passes this test but fails the 1–24 range check below.
  if (auto r = rest_after("F"); r && !r->empty() && r->size() <= 2 && is_digit((*r)[0]) &&
                                (*r)[0] != '0' && (r->size() == 1 || is_digit((*r)[1]))) {
    // The number is built from the digits, for example "12" gives 1*10+2 = 12.
    const int n = r->size() == 1 ? (*r)[0] - '0' : ((*r)[0] - '0') * 10 + ((*r)[1] - '0');
    if (n >= 1 && n <= 24)
      return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// The match is exact against the upper-cased piece, so "cmdOrCtrl" gives Control, but "Ctrl " with
// a trailing space matches nothing.
std::optional<std::uint8_t> modifier_of(std::string_view piece) {
  const auto upper = ascii_upper_case(piece);
  if (!upper)
    return std::nullopt;
  for (const auto &m : modifier_words) {
    if (m.word == *upper)
      return m.modifier;
  }
  return std::nullopt;
}

std::string unrecognized_key_text(std::string_view piece) {
  return "Couldn't recognize \"" + std::string(piece) +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to "
         "the quorrel developers";
}

std::string invalid_format_text(std::string_view text) {
  return "Invalid hotkey format: \"" + std::string(text) +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}

} // namespace

// ASCII lower-case letters are shifted to upper case and every other ASCII byte is copied
// unchanged. A non-ASCII byte must begin one of the special_upper characters, otherwise the whole
// result is nullopt. For example, "straße" becomes "STRASSE".
std::optional<std::string> ascii_upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The cast matters because plain char may be signed, which would make bytes 0x80 and above
    // negative.
    if (static_cast<unsigned char>(c) < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto &special : special_upper) {
      if (text.substr(i).starts_with(special.utf8)) {
        out += special.upper;
        i += special.utf8.size();
        matched = true;
        break;
      }
    }
    if (!matched)
      return std::nullopt;
  }
  return out;
}

std::expected<fw::Hotkey, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> pieces;
  // At least one piece is always pushed. Empty text gives one empty piece, and "A++B" or a
  // trailing '+' gives an empty piece at that position.
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // When no '+' is found the length is npos, which substr treats as "the rest of the text".
    pieces.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos)
      break;
    start = plus + 1;
  }

  fw::Hotkey hotkey;
  // With a single piece, the text goes straight to key_code without trimming or a modifier lookup.
  // Empty text therefore ends in the unrecognized-key message with empty quotes.
  if (pieces.size() == 1) {
    auto code = key_code(pieces.front());
    if (!code)
      return std::unexpected(unrecognized_key_text(pieces.front()));
    hotkey.code = std::move(*code);
    return hotkey;
  }

  // Once the main key is set, any later piece is an error, so "K+Shift" fails with the format
  // message.
  bool have_key = false;
  for (const std::string_view raw : pieces) {
    const std::string_view piece = util::trim_white_space(raw);
    if (piece.empty()) {
      return std::unexpected("Found empty token while parsing hotkey: " + std::string(text));
    }
    // This check comes after the empty-piece check, so "Ctrl+K+" reports an empty token rather
    // than a format error.
    if (have_key)
      return std::unexpected(invalid_format_text(text));
    // Modifiers are tried before keys, so a repeated modifier such as "Shift+Shift+K" just ORs the
    // same bit twice.
    if (const auto modifier = modifier_of(piece)) {
      hotkey.modifiers |= *modifier;
      continue;
    }
    auto code = key_code(piece);
    if (!code)
      return std::unexpected(unrecognized_key_text(piece));
    hotkey.code = std::move(*code);
    have_key = true;
  }
  // Text made only of modifiers, such as "Ctrl+Shift", reaches this point without a key and is
  // rejected.
  if (!have_key)
    return std::unexpected(invalid_format_text(text));
  return hotkey;
}

} // namespace quorrel

/*
 * Checks the hot-key text parser, which turns a string such as "Ctrl+Shift+K" into a modifier
 * bitmask plus a browser key code, or into an error text. all_key_tokens lists every accepted key
 * spelling, and `lower` and `mixed` re-case spellings to show that letter case is ignored. The
 * Case rows, run through expect_reads, compare whole strings with exact results or with exact
 * messages built by the three message helpers. The last tests cover non-ASCII letters whose full
 * upper case is ASCII, and feed random bytes to show every input yields either a key or a
 * non-empty error.
 */
#include "lib/accelerator.hpp"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorrel {
namespace {

using fw::Hotkey;

// Short names for the modifier bits, so expected Hotkey values fit on one line.
constexpr std::uint8_t Opt = Hotkey::Option, Ctl = Hotkey::Control, Sft = Hotkey::Shift,
                       Cmd = Hotkey::Command;

// These helpers rebuild the parser's error texts word for word. Any change in wording therefore
// fails the Grammar rows.
std::string unrecognized(std::string_view piece) {
  return "Couldn't recognize \"" + std::string(piece) +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to "
         "the quorrel developers";
}
std::string invalid_format(std::string_view text) {
  return "Invalid hotkey format: \"" + std::string(text) +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}
std::string empty_token(std::string_view text) {
  return "Found empty token while parsing hotkey: " + std::string(text);
}

// One accepted spelling and the code it must produce.
struct KeyToken {
  std::string token;
  std::string code;
};

// Every key token in upper case with the browser code of its key.
std::vector<KeyToken> all_key_tokens() {
  // Letters and digits come both bare and prefixed. "A" and "KEYA" both give KeyA, "5" and
  // "DIGIT5" give Digit5, and NUM5 and NUMPAD5 give Numpad5.
  std::vector<KeyToken> t;
  for (char c = 'A'; c <= 'Z'; ++c) {
    t.push_back({std::string(1, c), std::string("Key") + c});
    t.push_back({std::string("KEY") + c, std::string("Key") + c});
  }
  for (char c = '0'; c <= '9'; ++c) {
    t.push_back({std::string(1, c), std::string("Digit") + c});
    t.push_back({std::string("DIGIT") + c, std::string("Digit") + c});
    t.push_back({std::string("NUM") + c, std::string("Numpad") + c});
    t.push_back({std::string("NUMPAD") + c, std::string("Numpad") + c});
  }
  for (int n = 1; n <= 24; ++n)
    t.push_back({"F" + std::to_string(n), "F" + std::to_string(n)});
  const std::vector<KeyToken> named{
      {"`", "Backquote"},
      {"BACKQUOTE", "Backquote"},
      {"\\", "Backslash"},
      {"BACKSLASH", "Backslash"},
      {"[", "BracketLeft"},
      {"BRACKETLEFT", "BracketLeft"},
      {"]", "BracketRight"},
      {"BRACKETRIGHT", "BracketRight"},
      {",", "Comma"},
      {"COMMA", "Comma"},
      {"=", "Equal"},
      {"EQUAL", "Equal"},
      {"-", "Minus"},
      {"MINUS", "Minus"},
      {".", "Period"},
      {"PERIOD", "Period"},
      {"'", "Quote"},
      {"QUOTE", "Quote"},
      {";", "Semicolon"},
      {"SEMICOLON", "Semicolon"},
      {"/", "Slash"},
      {"SLASH", "Slash"},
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
      {"NUMADD", "NumpadAdd"},
      {"NUMPLUS", "NumpadAdd"},
      {"NUMPADADD", "NumpadAdd"},
      {"NUMPADPLUS", "NumpadAdd"},
      {"NUMDECIMAL", "NumpadDecimal"},
      {"NUMPADDECIMAL", "NumpadDecimal"},
      {"NUMDIVIDE", "NumpadDivide"},
      {"NUMPADDIVIDE", "NumpadDivide"},
      {"NUMENTER", "NumpadEnter"},
      {"NUMPADENTER", "NumpadEnter"},
      {"NUMEQUAL", "NumpadEqual"},
      {"NUMPADEQUAL", "NumpadEqual"},
      {"NUMMULTIPLY", "NumpadMultiply"},
      {"NUMPADMULTIPLY", "NumpadMultiply"},
      {"NUMSUBTRACT", "NumpadSubtract"},
      {"NUMPADSUBTRACT", "NumpadSubtract"},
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
  };
  t.insert(t.end(), named.begin(), named.end());
  return t;
}

std::string lower(std::string s) {
  // Only ASCII letters change. Every other byte, including each byte of a UTF-8 sequence, passes
  // through.
  for (char &c : s)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}
// aLtErNaTiNg case, starting lower.
std::string mixed(std::string s) {
  // Lowers even positions only, so "SHIFT" becomes "sHiFt".
  for (std::size_t i = 0; i < s.size(); i += 2) {
    if (s[i] >= 'A' && s[i] <= 'Z')
      s[i] = static_cast<char>(s[i] - 'A' + 'a');
  }
  return s;
}

TEST(Accelerator, TheKeyTableHas193TokensNaming117Keys) {
  const auto tokens = all_key_tokens();
  std::set<std::string> names, codes;
  for (const auto &t : tokens) {
    names.insert(t.token);
    codes.insert(t.code);
  }
  // There are 193 distinct spellings. Several spell the same key, so they name only 117 codes.
  EXPECT_EQ(names.size(), 193u);
  EXPECT_EQ(codes.size(), 117u);
}

TEST(Accelerator, EveryKeyTokenReadsInAnyLetterCaseAloneAndAfterModifiers) {
  for (const auto &t : all_key_tokens()) {
    // Each token must read in upper, lower and mixed case. Alone it gives modifiers 0; after Alt
    // it gives Option.
    for (const auto &spelled : {t.token, lower(t.token), mixed(t.token)}) {
      SCOPED_TRACE(spelled);
      EXPECT_EQ(parse_accelerator(spelled), (Hotkey{0, t.code}));
      EXPECT_EQ(parse_accelerator("Alt+" + spelled), (Hotkey{Opt, t.code}));
    }
  }
}

TEST(Accelerator, ModifierWordsInAnyLetterCase) {
  // The CmdOrCtrl family maps to Control, not Command, while Super maps to Command.
  const std::vector<std::pair<std::string, std::uint8_t>> words{
      {"ALT", Opt},       {"OPTION", Opt},       {"CTRL", Ctl},          {"CONTROL", Ctl},
      {"SHIFT", Sft},     {"CMD", Cmd},          {"COMMAND", Cmd},       {"SUPER", Cmd},
      {"CMDORCTRL", Ctl}, {"CMDORCONTROL", Ctl}, {"COMMANDORCTRL", Ctl}, {"COMMANDORCONTROL", Ctl},
  };
  for (const auto &[word, modifier] : words) {
    for (const auto &spelled : {word, lower(word), mixed(word)}) {
      SCOPED_TRACE(spelled);
      EXPECT_EQ(parse_accelerator(spelled + "+K"), (Hotkey{modifier, "KeyK"}));
    }
  }
}

struct Case {
  std::string text;
  std::expected<Hotkey, std::string> expected;
};

void expect_reads(const Case &c) {
  SCOPED_TRACE(c.text);
  const auto got = parse_accelerator(c.text);
  // Compares the kind of result first, so a mismatch stops before the wrong side is dereferenced.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_EQ(*got, *c.expected);
  } else {
    EXPECT_EQ(got.error(), c.expected.error());
  }
}

TEST(Accelerator, Grammar) {
  // Note a few orderings: "Shift+Numpad+" reports the unknown word rather than the trailing empty
  // piece, and "K+Nonsense" is a format error rather than an unknown word. A repeated modifier is
  // accepted. A single piece is not trimmed, and an empty string counts as an unrecognized word.
  const std::vector<Case> cases{
      // Pieces after the first "+" are trimmed of Unicode white space.
      {"CommandOrControl + Shift + Space", Hotkey{Ctl | Sft, "Space"}},
      {"Shift+\u3000K\u00A0", Hotkey{Sft, "KeyK"}},
      {"cmdorctrl+shift+k", Hotkey{Ctl | Sft, "KeyK"}},
      {"CommandOrControl+Shift+KeyK", Hotkey{Ctl | Sft, "KeyK"}},
      {"Command+Shift+KeyK", Hotkey{Cmd | Sft, "KeyK"}},
      {"Super+Shift+K", Hotkey{Cmd | Sft, "KeyK"}},
      {"Control+Alt+Shift+Command+F24", Hotkey{Opt | Ctl | Sft | Cmd, "F24"}},
      {"F5", Hotkey{0, "F5"}},
      {"Shift+Shift+K", Hotkey{Sft, "KeyK"}},
      {"Ctrl+Enter", Hotkey{Ctl, "Enter"}},
      {"CommandOrControl+Alt+Shift+NumpadEnter", Hotkey{Ctl | Opt | Sft, "NumpadEnter"}},
      {"Ctrl+Minus", Hotkey{Ctl, "Minus"}},
      {"Ctrl+-", Hotkey{Ctl, "Minus"}},
      // Empty pieces.
      {"Shift+", std::unexpected(empty_token("Shift+"))},
      {"Ctrl++", std::unexpected(empty_token("Ctrl++"))},
      {"+", std::unexpected(empty_token("+"))},
      {"+K", std::unexpected(empty_token("+K"))},
      {"Shift+ \t+K", std::unexpected(empty_token("Shift+ \t+K"))},
      {"K+", std::unexpected(empty_token("K+"))},
      // A key must come last, and there must be one.
      {"K+Shift", std::unexpected(invalid_format("K+Shift"))},
      {"Shift+A+B", std::unexpected(invalid_format("Shift+A+B"))},
      {"Shift+Alt", std::unexpected(invalid_format("Shift+Alt"))},
      {"K+Nonsense", std::unexpected(invalid_format("K+Nonsense"))},
      // Unknown pieces are named as written, trimmed.
      {"Ctrl+Return", std::unexpected(unrecognized("Return"))},
      {"Ctrl+ return ", std::unexpected(unrecognized("return"))},
      {"Hyper+K", std::unexpected(unrecognized("Hyper"))},
      {"Shift+F25", std::unexpected(unrecognized("F25"))},
      {"Shift+F0", std::unexpected(unrecognized("F0"))},
      {"Shift+F05", std::unexpected(unrecognized("F05"))},
      {"Shift+KeyAA", std::unexpected(unrecognized("KeyAA"))},
      {"Shift+Digit10", std::unexpected(unrecognized("Digit10"))},
      {"Shift+Num10", std::unexpected(unrecognized("Num10"))},
      {"Shift+Numpad", std::unexpected(unrecognized("Numpad"))},
      {"Shift+Numpad+", std::unexpected(unrecognized("Numpad"))},
      {"Shift+ShiftLeft", std::unexpected(unrecognized("ShiftLeft"))},
      // One piece: no modifiers, no trimming, and modifier words are not keys.
      {"Shift", std::unexpected(unrecognized("Shift"))},
      {" K", std::unexpected(unrecognized(" K"))},
      {"", std::unexpected(unrecognized(""))},
      {"Return", std::unexpected(unrecognized("Return"))},
  };
  for (const auto &c : cases)
    expect_reads(c);
}

TEST(Accelerator, FullUpperCasingMapsAFewNonAsciiLettersOntoAscii) {
  const std::vector<Case> cases{
      {"\u017Fhift+K", Hotkey{Sft, "KeyK"}},                     // long s
      {"Shift+Key\u0131", Hotkey{Sft, "KeyI"}},                  // dotless i
      {"\u0131nsert", Hotkey{0, "Insert"}},                      // one piece
      {"Shift+\uFB06", std::unexpected(unrecognized("\uFB06"))}, // ST: no such key
      {"Shift+\uFB00", std::unexpected(unrecognized("\uFB00"))}, // FF: no such key
      {"Shift+\u00DF", std::unexpected(unrecognized("\u00DF"))}, // SS: no such key
      {"Shift+\u212A", std::unexpected(unrecognized("\u212A"))}, // Kelvin sign stays itself
      {"Sh\u0130ft+K", std::unexpected(unrecognized("Sh\u0130ft"))},
      {"Shift+\uFF2B", std::unexpected(unrecognized("\uFF2B"))}, // fullwidth K
  };
  for (const auto &c : cases)
    expect_reads(c);
  // Each special letter expands: sharp s gives SS, and the ligatures give FI, FFI, FFL and ST,
  // between the plain a and z.
  EXPECT_EQ(ascii_upper_case("a\u00DF\uFB01\uFB03\uFB04\uFB05z"), "ASSFIFFIFFLSTZ");
  // é upper-cases to a non-ASCII letter, so there is no value. A lone lead byte is not valid
  // UTF-8, which also gives no value.
  EXPECT_EQ(ascii_upper_case("\u00E9"), std::nullopt);
  EXPECT_EQ(ascii_upper_case("\xC3"), std::nullopt);
}

TEST(Accelerator, GarbageNeverCrashesAndAlwaysGivesAText) {
  // The alphabet mixes separators, stray multi-byte pieces and modifier letters, so random strings
  // often look nearly valid.
  const std::string alphabet = "+ \t\x80\xC3\x9F\xEF\xAC\x86kKsShiftCtrlF12\xE3\x80\x80.";
  // A fixed seed yields the same 50000 strings on every run, so a failure repeats.
  std::mt19937 random(12345);
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    // Strings have lengths 0 to 11. About one character in four is a random byte of any value.
    const int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) {
      text += (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                  : alphabet[random() % alphabet.size()];
    }
    const auto got = parse_accelerator(text);
    if (got) {
      // A success must carry a code and a failure a message. Running to the end without a crash is
      // the rest of the check.
      EXPECT_FALSE(got->code.empty()) << text;
    } else {
      EXPECT_FALSE(got.error().empty()) << text;
    }
  }
}

} // namespace
} // namespace quorrel

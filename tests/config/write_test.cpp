// The three text forms, the default board and pairing codes.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_detail.hpp"

namespace quorrel {
namespace {

using nlohmann::json;

// Exact file form of the default board: two-space indent, keys in declared order, non-ASCII text
// written raw, and no trailing newline.
constexpr std::string_view default_file_form = R"({
  "version": 1,
  "grid": {
    "rows": 3,
    "cols": 5
  },
  "pages": [
    {
      "id": "page-main",
      "name": "メイン",
      "buttons": [
        {
          "id": "sample-screenshot",
          "row": 0,
          "col": 0,
          "label": "スクショ",
          "icon": "camera",
          "color": "solid",
          "action": {
            "type": "hotkey",
            "keys": [
              "cmd",
              "shift",
              "4"
            ]
          }
        },
        {
          "id": "sample-browser",
          "row": 0,
          "col": 1,
          "label": "Safari",
          "icon": "compass",
          "color": "muted",
          "action": {
            "type": "launchApp",
            "app": "Safari"
          }
        },
        {
          "id": "sample-text",
          "row": 0,
          "col": 2,
          "label": "あいさつ",
          "icon": "type",
          "color": "outline",
          "action": {
            "type": "typeText",
            "text": "お疲れさまです。"
          }
        }
      ]
    }
  ],
  "settings": {
    "toggleHotkey": "CommandOrControl+Shift+Space",
    "alwaysOnTop": true,
    "theme": "system",
    "remote": {
      "enabled": false,
      "code": "NNNNNN"
    }
  }
})";

// Exact compact form of the same board: no white space, and keys sorted by bytes at every level.
constexpr std::string_view default_value_form =
    R"({"grid":{"cols":5,"rows":3},"pages":[{"buttons":[{"action":{"keys":["cmd","shift","4"],"type":"hotkey"},"col":0,"color":"solid","icon":"camera","id":"sample-screenshot","label":"スクショ","row":0},{"action":{"app":"Safari","type":"launchApp"},"col":1,"color":"muted","icon":"compass","id":"sample-browser","label":"Safari","row":0},{"action":{"text":"お疲れさまです。","type":"typeText"},"col":2,"color":"outline","icon":"type","id":"sample-text","label":"あいさつ","row":0}],"id":"page-main","name":"メイン"}],"settings":{"alwaysOnTop":true,"remote":{"code":"NNNNNN","enabled":false},"theme":"system","toggleHotkey":"CommandOrControl+Shift+Space"},"version":1})";

// Writes the given code over the first "NNNNNN" in the form, because each default board draws its
// own code.
std::string with_code(std::string_view form, const std::string &code) {
  std::string text(form);
  text.replace(text.find("NNNNNN"), 6, code);
  return text;
}

// Exactly six ASCII digits; leading zeros count as digits.
bool is_pairing_code(const std::string &code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TEST(DefaultBoard, FileFormIsExactlyTheKnownText) {
  const Config config = default_config();
  const std::string &code = config.settings.remote.code;
  ASSERT_TRUE(is_pairing_code(code));
  const std::string text = config_to_file_text(config);
  // Checking the size first makes a length mismatch show plainly before the long text comparison.
  EXPECT_EQ(text.size(), 1285u);
  EXPECT_EQ(text, with_code(default_file_form, code));
}

TEST(DefaultBoard, ValueFormIsExactlyTheKnownText) {
  const Config config = default_config();
  const std::string text = write_compact(config_to_value(config));
  EXPECT_EQ(text.size(), 680u);
  EXPECT_EQ(text, with_code(default_value_form, config.settings.remote.code));
}

// Twenty boards must yield at least two distinct codes; with a million possible codes, twenty
// equal draws are very unlikely.
TEST(DefaultBoard, EachBoardDrawsItsOwnCode) {
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    codes.insert(default_config().settings.remote.code);
  }
  EXPECT_GT(codes.size(), 1u);
}

// The labels hold a quote, a slash and the control byte 0x07 to test escaping; b2 has a hotkey
// with no keys.
Config example_board() {
  Config config;
  config.version = 1;
  config.grid = {2, 3};
  Page page{"page-a", "A", {}};
  page.buttons.push_back({"b1", 0, 0, "Tab \"1\"", "", "muted", std::nullopt});
  page.buttons.push_back({"b2", 1, 4, "a/b\x07", "", "solid", action::Hotkey{}});
  config.pages.push_back(page);
  config.settings = {"", false, "light", {true, "000042"}};
  return config;
}

// The block includes its surrounding newlines, so the indentation must match exactly; a nullopt
// action is written as null.
TEST(TextForms, PageInFileFormMatchesTheKnownLayout) {
  const std::string text = config_to_file_text(example_board());
  const std::string page = R"(
    {
      "id": "page-a",
      "name": "A",
      "buttons": [
        {
          "id": "b1",
          "row": 0,
          "col": 0,
          "label": "Tab \"1\"",
          "icon": "",
          "color": "muted",
          "action": null
        },
        {
          "id": "b2",
          "row": 1,
          "col": 4,
          "label": "a/b\u0007",
          "icon": "",
          "color": "solid",
          "action": {
            "type": "hotkey",
            "keys": []
          }
        }
      ]
    }
)";
  EXPECT_NE(text.find(page), std::string::npos) << text;
}

// Command form keeps declared key order with no white space, while the value form written
// compactly sorts keys.
TEST(TextForms, ButtonInCommandAndValueForm) {
  const Config config = example_board();
  EXPECT_NE(
      config_to_command_text(config).find(
          R"({"id":"b2","row":1,"col":4,"label":"a/b\u0007","icon":"","color":"solid","action":{"type":"hotkey","keys":[]}})"),
      std::string::npos);
  EXPECT_EQ(
      write_compact(config_to_value(config)["pages"][0]["buttons"][1]),
      R"({"action":{"keys":[],"type":"hotkey"},"col":4,"color":"solid","icon":"","id":"b2","label":"a/b\u0007","row":1})");
  // The 15 bytes cover the opening brace and the sorted-first "action":null, entry.
  EXPECT_EQ(write_compact(config_to_value(config)["pages"][0]["buttons"][0]).substr(0, 15),
            R"({"action":null,)");
}

// An empty list stays on one line as "[]", the u32 maximum is written in full, lines end in LF
// only, and the file ends with '}'.
TEST(TextForms, EmptyListsAndScalars) {
  Config config = example_board();
  config.pages.clear();
  config.grid = {4294967295u, 0};
  const std::string file = config_to_file_text(config);
  EXPECT_NE(file.find("\n  \"pages\": [],\n"), std::string::npos);
  EXPECT_NE(file.find("\"rows\": 4294967295,"), std::string::npos);
  EXPECT_EQ(file.substr(0, 14), "{\n  \"version\":");
  EXPECT_EQ(file.back(), '}');
  EXPECT_EQ(file.find('\r'), std::string::npos);
  const std::string command = config_to_command_text(config);
  EXPECT_EQ(
      command,
      R"({"version":1,"grid":{"rows":4294967295,"cols":0},"pages":[],"settings":{"toggleHotkey":"","alwaysOnTop":false,"theme":"light","remote":{"enabled":true,"code":"000042"}}})");
  EXPECT_EQ(
      write_compact(config_to_value(config)),
      R"({"grid":{"cols":0,"rows":4294967295},"pages":[],"settings":{"alwaysOnTop":false,"remote":{"code":"000042","enabled":true},"theme":"light","toggleHotkey":""},"version":1})");
}

// Only the quote, backslash and bytes below 0x20 are escaped; '/', 0x7f and UTF-8 pass through
// raw.
TEST(TextForms, TextsAreEscapedOnlyWhereJsonRequires) {
  Config config = example_board();
  config.pages[0].buttons[0].label = "q\"b\\n\nu\x1f/\x7f日本";
  const std::string expected = R"("label": "q\"b\\n\nu\u001f/)"
                               "\x7f"
                               R"(日本")";
  EXPECT_NE(config_to_file_text(config).find(expected), std::string::npos);
  EXPECT_NE(write_compact(config_to_value(config))
                .find(R"("q\"b\\n\nu\u001f/)"
                      "\x7f"
                      R"(日本")"),
            std::string::npos);
  config.pages[0].buttons[0].label = std::string("\b\f\r\t\0", 5);
  EXPECT_NE(config_to_command_text(config).find(R"("\b\f\r\t\u0000")"), std::string::npos);
}

// Every form must read back to the same board through both readers, and rewriting the read board
// must give the same file text.
TEST(TextForms, EveryFormReadsBackToTheSameBoard) {
  Config config = default_config();
  config.pages.push_back(example_board().pages[0]);
  config.pages[1].buttons.push_back({"o", 7, 8, "日本語", "x", "y", action::Open{"/tmp/a b"}});
  config.pages[1].buttons[1].action = action::Hotkey{{"ctrl", "\"", "\\"}};
  const std::string file = config_to_file_text(config);
  const std::string command = config_to_command_text(config);
  const std::string value = write_compact(config_to_value(config));
  for (const std::string &text : {file, command, value}) {
    auto from_text = config_from_json_text(text);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, config);
    auto from_value = config_from_value(json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, config);
    EXPECT_EQ(config_to_file_text(*from_text), file);
  }
  EXPECT_EQ(config_to_file_text(config), file);
  EXPECT_EQ(config_to_command_text(config), command);
}

// Keys sort by bytes: "Z" (0x5A) precedes lowercase, "col" precedes "color" as its prefix, and é
// (0xC3 lead byte) sorts last.
TEST(TextForms, CompactWritingSortsKeysWhateverTheInsertionOrder) {
  json a = json::object();
  a["color"] = 1;
  a["col"] = 2;
  a["\xC3\xA9"] = 3;
  a["Z"] = 4;
  json b = json::object();
  b["Z"] = 4;
  b["\xC3\xA9"] = 3;
  b["col"] = 2;
  b["color"] = 1;
  EXPECT_EQ(write_compact(a), "{\"Z\":4,\"col\":2,\"color\":1,\"\xC3\xA9\":3}");
  EXPECT_EQ(write_compact(a), write_compact(b));
  // Whole floats keep their ".0", so 3.0 does not collapse to 3.
  EXPECT_EQ(write_compact(json::parse(R"([null,true,-5,0.5,3.0,"x",{},[]])")),
            R"([null,true,-5,0.5,3.0,"x",{},[]])");
}

// Changing the copy leaves the source untouched, so the clone shares no buttons with it.
TEST(TextForms, ClonesAreEqualAndIndependent) {
  const Config source = default_config();
  Config copy = clone_config(source);
  EXPECT_EQ(copy, source);
  copy.pages[0].buttons[0].label = "changed";
  EXPECT_NE(copy, source);
  Button button = clone_button(source.pages[0].buttons[2]);
  EXPECT_EQ(button, source.pages[0].buttons[2]);
}

TEST(DescribeJsonValue, DescribesEveryKind) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json(5), "integer `5`"},
      {json(-1), "integer `-1`"},
      {json(18446744073709551615u), "integer `18446744073709551615`"},
      {json(3.0), "floating point `3.0`"},
      {json(-0.0), "floating point `-0.0`"},
      {json(0.1), "floating point `0.1`"},
      {json(1.5e-7), "floating point `0.00000015`"},
      {json(1e21), "floating point `1000000000000000000000.0`"},
      {json(123.456), "floating point `123.456`"},
      {json(5e-324), "floating point `0." + std::string(323, '0') + "5`"},
      {json("x"), "string \"x\""},
      {json("a\"b\\c\nd\x01"), "string \"a\\\"b\\\\c\\nd\\u{1}\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto &[value, description] : cases) {
    EXPECT_EQ(describe_json_value(value), description) << value.dump();
  }
  EXPECT_EQ(describe_json_value(json(1e300)), "floating point `1" + std::string(300, '0') + ".0`");
}

// The code is the high 32 bits of x * 10^6; a second draw y happens only when the low 32 bits
// exceed 2^32 - 10^6, and then carries if lo + (y * 10^6 >> 32) reaches 2^32.
TEST(PairingCode, WideningMultiplyWithOneCorrectionDraw) {
  int draws = 0;
  // Each returned source yields y forever and counts every draw through the shared counter.
  auto next_of = [&draws](std::uint32_t y) {
    return std::function<std::uint32_t()>([&draws, y] {
      ++draws;
      return y;
    });
  };
  struct Case {
    std::uint32_t x;
    std::uint32_t y;
    std::string code;
    int draws;
  };
  // For x = 4294, x * 10^6 = 4,294,000,000 is below 2^32, so the code starts at 0 and lo lies
  // 967,296 short of 2^32.
  const std::vector<Case> cases = {
      {0, 0, "000000", 0},
      // 180389 * 10^6 is 42 * 2^32 plus a small remainder.
      {180389, 0, "000042", 0},
      // The largest draw gives 999999 with lo exactly at the threshold: no second draw.
      {4294967295u, 4294967295u, "999999", 0},
      // lo = 4294000000 lies above the threshold: the second draw decides the carry.
      {4294, 0, "000000", 1},
      {4294, 4294967295u, "000001", 1},
      // The sum carries from y * 10^6 / 2^32 = 967296 on.
      {4294, 4154504685u, "000000", 1},
      {4294, 4154504686u, "000001", 1},
  };
  for (const Case &c : cases) {
    draws = 0;
    EXPECT_EQ(config_detail::pairing_code_from_draws(c.x, next_of(c.y)), c.code) << c.x;
    EXPECT_EQ(draws, c.draws) << c.x;
  }
}

// Each thread writes its own 1000 slots, so the threads never share an element.
TEST(PairingCode, CodesAreSixDigitsOnEveryThread) {
  std::vector<std::string> codes(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&codes, t] {
      for (int i = 0; i < 1000; ++i) {
        codes[static_cast<std::size_t>(t * 1000 + i)] = generate_pairing_code();
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  std::set<std::string> distinct;
  for (const std::string &code : codes) {
    ASSERT_TRUE(is_pairing_code(code)) << code;
    distinct.insert(code);
  }
  // At random, about eight collisions are expected among 4000 codes from a million, so this bound
  // rejects threads that repeat each other's codes.
  EXPECT_GT(distinct.size(), 3900u);
}

} // namespace
} // namespace quorrel

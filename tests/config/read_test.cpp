// Reading a board from a parsed value and from text: shapes, types and the
// error texts that reach the user.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_detail.hpp"

namespace quorrel {
namespace {

using nlohmann::json;

// Grid object used by every board builder that does not vary the grid; rows come before cols here,
// though readers must accept either key order.
constexpr std::string_view default_grid = R"({"rows":3,"cols":5})";
// A settings object that both readers accept, used whenever a case varies some other part of the
// board.
constexpr std::string_view default_settings =
    R"({"toggleHotkey":"","alwaysOnTop":true,"theme":"system","remote":{"enabled":false,"code":"123456"}})";

// Builds one button object with every required field; an empty action omits the `action` key
// entirely, while any other text, such as "null", is spliced in verbatim as its value.
std::string button_with_action(std::string_view action) {
  // The closing brace is left off so that an action entry can still be appended before it.
  std::string b = R"({"id":"b","row":0,"col":0,"label":"L","icon":"","color":"solid")";
  if (!action.empty()) {
    b.append(R"(,"action":)").append(action);
  }
  // With action "null" the result is
  // {"id":"b","row":0,"col":0,"label":"L","icon":"","color":"solid","action":null}.
  return b + "}";
}

// Splices the fragments verbatim into a version-1 board with one page "p" holding one button, so a
// malformed fragment yields a malformed board; the text table relies on this.
std::string board(std::string_view grid, std::string_view button, std::string_view settings) {
  std::string text = R"({"version":1,"grid":)";
  text.append(grid).append(R"(,"pages":[{"id":"p","name":"P","buttons":[)");
  text.append(button).append(R"(]}],"settings":)").append(settings).append("}");
  return text;
}

// Each with_ helper varies one part and keeps the rest valid; where the action is not under test
// it is "null", so only the varied part can cause a failure.
std::string with_action(std::string_view action) {
  return board(default_grid, button_with_action(action), default_settings);
}
std::string with_grid(std::string_view grid) {
  return board(grid, button_with_action("null"), default_settings);
}
std::string with_button(std::string_view button) {
  return board(default_grid, button, default_settings);
}
std::string with_settings(std::string_view settings) {
  return board(default_grid, button_with_action("null"), settings);
}

// Where the text reader's outcome differs from the value reader's.
struct TextSays {
  // When true the text reader must agree with value_error exactly, and ok and error are ignored.
  bool same = true;
  // Expected success of the text reader, consulted only when same is false.
  bool ok = false;
  std::string error; // empty: any failure
};
// Default-constructed, so same is true: the text reader must match the value reader.
const TextSays same_as_value{};
// Marks a case where the text reader must fail; with no error given, any failure message is
// accepted.
TextSays text_fails(std::string error = {}) { return {false, false, std::move(error)}; }

// One row of the table run through both readers.
struct ReadCase {
  std::string name;
  std::string text;
  std::optional<std::string> value_error; // nullopt: reads
  // Most rows leave this at its default and only give the value reader's outcome.
  TextSays text_says = same_as_value;
};
// gtest names each case after it instead of dumping its bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// Gives "1" followed by 300 zeros and ".0", the exact way an error message writes 1e300: in full
// decimal, never with an exponent.
std::string big_float_text() { return "1" + std::string(300, '0') + ".0"; }

// Error strings are compared byte for byte with what the readers return, so any change to message
// wording must be mirrored here.
std::vector<ReadCase> read_cases() {
  // Tail of the unknown-variant message, listing the four action kinds in their fixed order.
  const std::string kinds = "one of `hotkey`, `launchApp`, `open`, `typeText`";
  // Only a few rows set a text outcome: three grid elements (the value reader gives a length
  // error, while text may fail in any way), the order of first faults, and duplicate keys, which a
  // parsed json object, being a map, has already merged into one entry.
  return {
      {"button without action", with_action(""), std::nullopt},
      {"action null", with_action("null"), std::nullopt},
      {"hotkey tag last", with_action(R"({"keys":["a"],"type":"hotkey"})"), std::nullopt},
      {"open with stray app", with_action(R"({"type":"open","app":"x","target":"t"})"),
       std::nullopt},
      {"action without type", with_action(R"({"app":"x"})"), "missing field `type`"},
      {"kind in wrong case", with_action(R"({"type":"Hotkey","keys":[]})"),
       "unknown variant `Hotkey`, expected " + kinds},
      {"kind as number", with_action(R"({"type":1})"),
       "invalid type: integer `1`, expected variant identifier"},
      {"open without target", with_action(R"({"type":"open"})"), "missing field `target`"},
      {"action array form", with_action(R"(["open","x"])"), std::nullopt},
      {"action array of kind only", with_action(R"(["hotkey"])"),
       "invalid length 0, expected struct variant Action::Hotkey with 1 element"},
      {"action array of three", with_action(R"(["hotkey",[],3])"),
       "invalid length 2, expected 1 element in sequence"},
      {"action empty array", with_action("[]"), "missing field `type`"},
      {"action as string", with_action(R"("x")"),
       "invalid type: string \"x\", expected internally tagged enum Action"},
      {"action as number", with_action("5"),
       "invalid type: integer `5`, expected internally tagged enum Action"},
      {"action as boolean", with_action("true"),
       "invalid type: boolean `true`, expected internally tagged enum Action"},
      {"keys as one string", with_action(R"({"type":"hotkey","keys":"a"})"),
       "invalid type: string \"a\", expected a sequence"},
      {"key not a string", with_action(R"({"type":"hotkey","keys":["a",2]})"),
       "invalid type: integer `2`, expected a string"},
      {"text not a string", with_action(R"({"type":"typeText","text":null})"),
       "invalid type: null, expected a string"},
      {"rows at u32 max", with_grid(R"({"rows":4294967295,"cols":5})"), std::nullopt},
      {"rows one above u32", with_grid(R"({"rows":4294967296,"cols":5})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"rows negative", with_grid(R"({"rows":-1,"cols":5})"),
       "invalid value: integer `-1`, expected u32"},
      {"rows float of whole value", with_grid(R"({"rows":3.0,"cols":5})"),
       "invalid type: floating point `3.0`, expected u32"},
      {"rows with exponent", with_grid(R"({"rows":3e0,"cols":5})"),
       "invalid type: floating point `3.0`, expected u32"},
      {"rows as string", with_grid(R"({"rows":"3","cols":5})"),
       "invalid type: string \"3\", expected u32"},
      {"rows huge float", with_grid(R"({"rows":1e300,"cols":5})"),
       "invalid type: floating point `" + big_float_text() + "`, expected u32"},
      {"rows at u64 max", with_grid(R"({"rows":18446744073709551615,"cols":5})"),
       "invalid value: integer `18446744073709551615`, expected u32"},
      // Integers beyond 64 bits are floating point for both readers.
      {"rows beyond u64", with_grid(R"({"rows":18446744073709551616,"cols":5})"),
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"rows at i64 min", with_grid(R"({"rows":-9223372036854775808,"cols":5})"),
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"rows below i64 min", with_grid(R"({"rows":-9223372036854775809,"cols":5})"),
       "invalid type: floating point `-9223372036854776000.0`, expected u32"},
      {"rows minus zero", with_grid(R"({"rows":-0,"cols":5})"), std::nullopt},
      {"rows underflowing float", with_grid(R"({"rows":1e-400,"cols":5})"),
       "invalid type: floating point `0.0`, expected u32"},
      {"grid array form", with_grid("[2,3]"), std::nullopt},
      {"grid array of three", with_grid("[1,2,3]"),
       "invalid length 3, expected fewer elements in array", text_fails()},
      {"grid array of one", with_grid("[1]"),
       "invalid length 1, expected struct Grid with 2 elements"},
      {"grid null", with_grid("null"), "invalid type: null, expected struct Grid"},
      {"grid key escaped", with_grid(R"({"r\u006fws":1,"cols":5})"), std::nullopt},
      {"grid key in other case", with_grid(R"({"Rows":1,"cols":5})"), "missing field `rows`"},
      {"grid extra key", with_grid(R"({"rows":1,"note":{"a":[1,2]},"cols":5})"), std::nullopt},
      {"button array of six", with_button(R"(["b",0,0,"L","","solid"])"),
       "invalid length 6, expected struct Button with 7 elements"},
      {"button array of seven", with_button(R"(["b",0,0,"L","","solid",null])"), std::nullopt},
      {"label null", with_button(R"({"id":"b","row":0,"col":0,"label":null,"icon":"","color":""})"),
       "invalid type: null, expected a string"},
      {"always on top as string",
       with_settings(
           R"({"toggleHotkey":"","alwaysOnTop":"true","theme":"","remote":{"enabled":false,"code":""}})"),
       "invalid type: string \"true\", expected a boolean"},
      {"remote missing code",
       with_settings(
           R"({"toggleHotkey":"","alwaysOnTop":true,"theme":"","remote":{"enabled":false}})"),
       "missing field `code`"},
      {"pages as object",
       R"({"version":1,"grid":[1,1],"pages":{},"settings":)" + std::string(default_settings) + "}",
       "invalid type: map, expected a sequence"},
      {"whole board in array form",
       R"([7,[3,5],[["p","P",[["b",1,2,"L","i","c",["typeText","hi"]]]]],["",false,"dark",[true,"000000"]]])",
       std::nullopt},
      {"empty lists and texts",
       R"({"version":0,"grid":[0,0],"pages":[{"id":"","name":"","buttons":[]},{"id":"","name":"","buttons":[]}],"settings":)" +
           std::string(default_settings) + "}",
       std::nullopt},
      // Entries are met in byte order from a value, as written from text.
      {"first fault depends on order",
       R"({"version":"x","grid":null,"pages":[],"settings":)" + std::string(default_settings) + "}",
       "invalid type: null, expected struct Grid",
       text_fails("invalid type: string \"x\", expected u32")},
      {"without pages and settings", R"({"version":1,"grid":[1,1]})", "missing field `pages`"},
      {"board as number", "5", "invalid type: integer `5`, expected struct Config"},
      {"duplicate rows", with_grid(R"({"rows":1,"rows":2,"cols":5})"), std::nullopt,
       text_fails("duplicate field `rows`")},
      {"duplicate ignored key", with_grid(R"({"note":1,"rows":1,"note":2,"cols":5})"),
       std::nullopt},
      {"duplicate type", with_action(R"({"type":"hotkey","keys":[],"type":"hotkey"})"),
       std::nullopt, text_fails("duplicate field `type`")},
      {"duplicate keys", with_action(R"({"type":"hotkey","keys":[],"keys":["a"]})"), std::nullopt,
       text_fails("duplicate field `keys`")},
      {"duplicate action",
       with_button(
           R"({"id":"b","row":0,"col":0,"label":"","icon":"","color":"","action":null,"action":null})"),
       std::nullopt, text_fails("duplicate field `action`")},
  };
}

// Fixture that feeds each ReadCase to the test below as its parameter.
class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// Every row must be well-formed JSON, because json::parse throws on malformed text; malformed
// inputs belong in the text table.
TEST_P(ReadTable, BothSourcesGiveTheExpectedOutcome) {
  const ReadCase &c = GetParam();
  const json value = json::parse(c.text);
  // The result converts to bool for success and gives the message through error() when it failed.
  const auto from_value = config_from_value(value);
  if (c.value_error) {
    // ASSERT ends the test on an unexpected success, so error() is never read from a successful
    // result.
    ASSERT_FALSE(from_value) << c.text;
    EXPECT_EQ(from_value.error(), *c.value_error) << c.text;
  } else {
    // gtest evaluates the streamed message only when the assertion fails, so error() is called
    // only on an unexpected failure.
    EXPECT_TRUE(from_value) << c.text << "\n" << from_value.error();
  }

  const auto from_text = config_from_json_text(c.text);
  // For "duplicate rows", same is false and ok is false, so the text reader must fail even though
  // the value reader succeeds.
  const bool text_ok = c.text_says.same ? !c.value_error : c.text_says.ok;
  ASSERT_EQ(from_text.has_value(), text_ok) << c.text;
  if (!text_ok) {
    // For text_fails() rows the expected message is empty, and only the failure itself is checked.
    const std::string expected = c.text_says.same ? *c.value_error : c.text_says.error;
    if (!expected.empty()) {
      EXPECT_EQ(from_text.error(), expected) << c.text;
    }
  } else if (from_value) {
    // When both readers succeed, they must build equal boards, not merely both succeed.
    EXPECT_EQ(*from_text, *from_value) << c.text;
  }
}

// Case names become gtest parameter names; gtest rejects duplicate names, so names must stay
// unique after the mapping below.
INSTANTIATE_TEST_SUITE_P(Config, ReadTable, ::testing::ValuesIn(read_cases()),
                         [](const auto &info) {
                           std::string name;
                           for (char ch : info.param.name) {
                             // Each non-alphanumeric byte becomes '_', so "rows at u32 max"
                             // becomes rows_at_u32_max; the cast avoids undefined behaviour from
                             // negative char values passed to isalnum.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(ConfigRead, ReadsEveryFieldAndEveryKind) {
  const std::string text = R"({"version":9,"grid":{"cols":5,"rows":4},"pages":[
    {"id":"p1","name":"One","buttons":[
      {"id":"a","row":1,"col":2,"label":"L\u00e9","icon":"i","color":"c","action":{"type":"hotkey","keys":["cmd","k"]}},
      {"id":"b","row":0,"col":0,"label":"","icon":"","color":"","action":{"type":"launchApp","app":"Safari"}},
      {"id":"c","row":0,"col":0,"label":"","icon":"","color":"","action":{"target":"https://x/","type":"open"}},
      {"id":"d","row":0,"col":0,"label":"","icon":"","color":"","action":["typeText","お疲れ"]},
      {"id":"e","row":0,"col":0,"label":"","icon":"","color":""}]}],
    "settings":{"toggleHotkey":"Alt+Space","alwaysOnTop":false,"theme":"dark","remote":{"code":"042000","enabled":true}}})";
  Config expected;
  expected.version = 9;
  // Grid is built as rows then cols, even though the text lists cols first.
  expected.grid = {4, 5};
  Page page{"p1", "One", {}};
  page.buttons.push_back({"a", 1, 2, "Lé", "i", "c", action::Hotkey{{"cmd", "k"}}});
  page.buttons.push_back({"b", 0, 0, "", "", "", action::LaunchApp{"Safari"}});
  page.buttons.push_back({"c", 0, 0, "", "", "", action::Open{"https://x/"}});
  page.buttons.push_back({"d", 0, 0, "", "", "", action::TypeText{"お疲れ"}});
  // A button with no action key reads as nullopt, the same as an explicit null.
  page.buttons.push_back({"e", 0, 0, "", "", "", std::nullopt});
  expected.pages.push_back(page);
  // Settings fields go in the order toggleHotkey, alwaysOnTop, theme, remote {enabled, code}; the
  // code stays the string "042000", leading zero included.
  expected.settings = {"Alt+Space", false, "dark", {true, "042000"}};

  auto from_text = config_from_json_text(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, expected);
  // The same text must read to the same board through the parsed-value path as well.
  auto from_value = config_from_value(json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, expected);
}

// Rules of the text source alone: white space, trailing characters and the
// well-formedness of everything, values skipped included.
struct TextCase {
  std::string name;
  std::string text;
  // Whether config_from_json_text must succeed on this text.
  bool reads;
  std::string error; // empty: not checked
};
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// These texts go only to the text reader, so malformed JSON is allowed here.
std::vector<TextCase> text_cases() {
  // A board both readers accept; several cases add bytes before or after it.
  const std::string valid = with_action("null");
  // JSON white space is only space, tab, CR and LF, so a byte order mark, form feed or no-break
  // space fails, and anything after the board counts as trailing characters.
  return {
      {"empty", "", false, "EOF while parsing a value"},
      {"white space only", " \t\r\n", false, "EOF while parsing a value"},
      {"white space around", " \t\r\n" + valid + "\n\n ", true, ""},
      {"byte order mark", "\xEF\xBB\xBF" + valid, false, "expected value"},
      {"second value", valid + " {}", false, "trailing characters"},
      {"comma after board", valid + ",", false, "trailing characters"},
      {"stray bracket", valid + "]", false, "trailing characters"},
      {"form feed is no white space", "\f" + valid, false, "expected value"},
      {"no-break space is no white space", valid + "\xC2\xA0", false, "trailing characters"},
      {"comma after last entry", with_grid(R"({"rows":1,"cols":5,})"), false, "trailing comma"},
      {"comma after last element", with_action(R"({"type":"hotkey","keys":["a",]})"), false,
       "trailing comma"},
      {"bad literal in skipped value", with_grid(R"({"rows":1,"cols":5,"x":nul})"), false,
       "expected ident"},
      {"bad number in skipped value", with_grid(R"({"rows":1,"cols":5,"x":01})"), false,
       "invalid number"},
      // Skipped values are held to the grammar only: no range, no surrogate pairs.
      {"huge number in skipped value", with_grid(R"({"rows":1,"cols":5,"x":1e400})"), true, ""},
      {"huge numbers deep in skipped value",
       with_grid(R"({"rows":1,"cols":5,"x":[{"y":-1e999},1E+400]})"), true, ""},
      {"lone surrogates in skipped value",
       with_grid(R"({"rows":1,"cols":5,"x":["\ud800","a\udfffb","\ud800\u0041"]})"), true, ""},
      {"lone surrogate as key in skipped value",
       with_grid(R"({"rows":1,"cols":5,"x":{"\ud800":1}})"), true, ""},
      {"invalid escape in skipped value", with_grid(R"({"rows":1,"cols":5,"x":"\q"})"), false,
       "invalid escape"},
      {"bad hex escape in skipped value", with_grid(R"({"rows":1,"cols":5,"x":"\ud8g0"})"), false,
       "invalid escape"},
      {"short hex escape at end of skipped value", R"({"version":1,"x":"\u12)", false,
       "EOF while parsing a string"},
      {"control character in skipped value", with_grid("{\"rows\":1,\"cols\":5,\"x\":\"a\tb\"}"),
       false, "control character (\\u0000-\\u001F) found while parsing a string"},
      {"invalid utf8 in skipped value", with_grid("{\"rows\":1,\"cols\":5,\"x\":\"\xC3\x28\"}"),
       false, "invalid unicode code point"},
      {"unterminated skipped string", R"({"version":1,"x":"abc)", false,
       "EOF while parsing a string"},
      // Values that are read keep their checks, put-aside action entries too.
      {"huge number as rows", with_grid(R"({"rows":1e400,"cols":5})"), false,
       "number out of range"},
      {"huge number as label",
       with_button(R"({"id":"b","row":0,"col":0,"label":1e400,"icon":"","color":""})"), false,
       "number out of range"},
      {"huge number put aside in action", with_action(R"({"type":"open","target":"t","x":1e400})"),
       false, "number out of range"},
      {"lone surrogate put aside in action",
       with_action(R"({"type":"open","x":"\udc00","target":"t"})"), false,
       "lone leading surrogate in hex escape"},
      {"long integer in skipped value",
       with_grid(R"({"rows":1,"cols":5,"x":)" + std::string(5000, '9') + "}"), true, ""},
      {"long integer as rows", with_grid(R"({"rows":)" + std::string(5000, '9') + R"(,"cols":5})"),
       false, "number out of range"},
      {"lone trailing surrogate", with_grid(R"({"rows":1,"cols":5,"\udc00":1})"), false, ""},
      {"surrogate pair", with_grid(R"({"rows":1,"cols":5,"\ud83d\ude00":1})"), true, ""},
      {"invalid escape", with_grid(R"({"rows":1,"cols":5,"\x":1})"), false, "invalid escape"},
      {"short unicode escape", with_grid(R"({"rows":1,"cols":5,"\u12":1})"), false, ""},
      {"escaped nul", with_grid(R"({"rows":1,"cols":5,"\u0000":1})"), true, ""},
      {"raw nul in string", with_grid(std::string(R"({"rows":1,"cols":5,"a)") + '\0' + R"(":1})"),
       false, "control character (\\u0000-\\u001F) found while parsing a string"},
      {"raw nul between tokens", with_grid(std::string(R"({"rows":1,)") + '\0' + R"("cols":5})"),
       false, ""},
      {"invalid utf8 in string", with_grid("{\"rows\":1,\"cols\":5,\"\xC3\x28\":1}"), false,
       "invalid unicode code point"},
      {"encoded surrogate in string", with_grid("{\"rows\":1,\"cols\":5,\"\xED\xA0\x80\":1}"),
       false, "invalid unicode code point"},
      {"unterminated string", R"({"version":1,"grid":{"rows)", false, "EOF while parsing a string"},
      {"unterminated object", R"({"version":1)", false, "EOF while parsing an object"},
      {"key without colon", R"({"version" 1})", false, "expected `:`"},
      {"key not a string", R"({version:1})", false, "key must be a string"},
      {"extra array element", R"([1,[1,1],[],)" + std::string(default_settings) + ",5]", false, ""},
  };
}

class TextTable : public ::testing::TestWithParam<TextCase> {};

// Success is checked first; the message is compared only on failure and only when the case names
// one.
TEST_P(TextTable, TextSourceRules) {
  const TextCase &c = GetParam();
  const auto result = config_from_json_text(c.text);
  EXPECT_EQ(result.has_value(), c.reads) << c.text;
  // A case expected to read but failing still reaches this check, so its message is compared only
  // if the case gave one.
  if (!result && !c.error.empty()) {
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Config, TextTable, ::testing::ValuesIn(text_cases()),
                         [](const auto &info) {
                           std::string name;
                           for (char ch : info.param.name) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// This must fail even though the same surrogate inside a skipped value reads, because a label is a
// value that is read.
TEST(ConfigReadText, LoneSurrogateInLabelFails) {
  // Sanity check of the table's construction: the label must hold the escape.
  const std::string text =
      with_button(R"({"id":"b","row":0,"col":0,"label":"\ud800","icon":"","color":""})");
  EXPECT_FALSE(config_from_json_text(text));
  // nlohmann's accept also rejects the text, so both checks must be false.
  EXPECT_FALSE(json::accept(text));
}

// nested(2) is "[[]]": depth open brackets followed by as many closing ones.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ConfigReadText, NestingLimitHoldsInsidePutAsideActionValues) {
  // The action's object is the sixth bracket open; 121 more reach 127.
  EXPECT_TRUE(config_from_json_text(
      with_action(R"({"type":"open","target":"t","x":)" + nested(121) + "}")));
  // 122 more brackets make 128 open at once, the first depth rejected.
  const auto over =
      config_from_json_text(with_action(R"({"type":"open","target":"t","x":)" + nested(122) + "}"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "recursion limit exceeded");
  // An array-form action with an extra element hits the depth limit inside that element, and
  // reports it rather than a length error.
  const auto array_form =
      config_from_json_text(with_action(R"(["open","t",)" + nested(100'000) + "]"));
  ASSERT_FALSE(array_form);
  EXPECT_EQ(array_form.error(), "recursion limit exceeded");
}

// Unlike values put aside inside an action, unknown keys at grid level are skipped with no depth
// limit, for arrays and objects alike.
TEST(ConfigReadText, IgnoredValuesAreSkippedWithoutDepthLimit) {
  EXPECT_TRUE(
      config_from_json_text(with_grid(R"({"rows":1,"cols":5,"x":)" + nested(100'000) + "}")));
  std::string deep_object;
  for (int i = 0; i < 100'000; ++i) {
    deep_object += R"({"a":)";
  }
  // The innermost value 1 and 100,000 closing braces balance the object nesting built above.
  deep_object += "1" + std::string(100'000, '}');
  EXPECT_TRUE(config_from_json_text(with_grid(R"({"rows":1,"cols":5,"x":)" + deep_object + "}")));
}

// Each text is cut off deep inside nesting, or is a run of minus signs after "version"; all must
// return a failure rather than crash.
TEST(ConfigReadText, UnbalancedDeepInputFailsWithoutCrashing) {
  for (const std::string &text :
       {std::string(100'000, '['), std::string(100'000, '{'),
        with_grid(R"({"rows":1,"cols":5,"x":)" + std::string(100'000, '[')),
        with_action(R"({"type":"open","x":)" + std::string(100'000, '{')),
        std::string(R"({"version":)") + std::string(100'000, '-')}) {
    EXPECT_FALSE(config_from_json_text(text));
  }
}

// The value reader never descends into the put-aside "x", so depth does not matter there.
TEST(ConfigReadValue, DeepValuesAreNotLookedAt) {
  const std::string text =
      with_action(R"({"type":"open","target":"t","x":)" + nested(100'000) + "}");
  const json value = json::parse(text);
  EXPECT_TRUE(config_from_value(value));
  // For keys, only the first element is inspected: it is a sequence, not a string, so reading
  // stops at once.
  const auto keys = config_from_value(
      json::parse(with_action(R"({"type":"hotkey","keys":)" + nested(100'000) + "}")));
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error(), "invalid type: sequence, expected a string");
}

TEST(ConfigReadText, ReadsA50MegabyteBoard) {
  // 50u << 20 is 52,428,800 bytes of 'x'.
  std::string label(50u << 20, 'x');
  // The two characters \n decode to one newline, so the read label is one byte shorter than the
  // raw text.
  label[1000] = '\\';
  label[1001] = 'n';
  const std::string text =
      with_button(R"({"id":"b","row":0,"col":0,"label":")" + label + R"(","icon":"","color":""})");
  const auto config = config_from_json_text(text);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->pages[0].buttons[0].label.size(), label.size() - 1);
}

// Field matchers return the index in declared order, or -1 for any key that does not match
// exactly.
TEST(ConfigRead, KeyMatchersCompareWholeKeysCaseSensitively) {
  // Board fields are indexed version 0, grid 1, pages 2, settings 3.
  EXPECT_EQ(config_detail::match_config_field("version"), 0);
  EXPECT_EQ(config_detail::match_config_field("settings"), 3);
  EXPECT_EQ(config_detail::match_config_field("Version"), -1);
  // Button fields run id, row, col, label, icon, color, action, so action is 6.
  EXPECT_EQ(config_detail::match_button_field("action"), 6);
  EXPECT_EQ(config_detail::match_button_field("actions"), -1);
  EXPECT_EQ(config_detail::match_settings_field("alwaysOnTop"), 1);
  EXPECT_EQ(config_detail::match_settings_field("always_on_top"), -1);
  EXPECT_EQ(config_detail::match_open_field("target"), 0);
  EXPECT_EQ(config_detail::match_open_field("app"), -1);
  // Kinds are indexed hotkey 0, launchApp 1, open 2, typeText 3; a failed match carries the full
  // unknown-variant message.
  EXPECT_EQ(config_detail::match_action_kind("typeText").value(), 3u);
  EXPECT_EQ(config_detail::match_action_kind("typetext").error(),
            "unknown variant `typetext`, expected one of `hotkey`, `launchApp`, `open`, "
            "`typeText`");
}

} // namespace
} // namespace quorrel

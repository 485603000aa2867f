/*
 * Checks the phone-message decoder against a table of texts, each paired with either the decoded
 * message or the exact error text, and checks the writer of server replies. show and show_expected
 * turn both sides into one printable string, so a single EXPECT_EQ compares message kinds, fields
 * and error texts alike. Replies are checked as whole compact texts, with keys sorted at every
 * level.
 */
#include "server/messages.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorrel::server {
namespace {

// One row of the table: the text given to decode_client_message and what it must yield.
struct DecodeCase {
  std::string text;
  // Either the message or the error description.
  std::variant<ClientMessage, std::string> expected;
};

// Renders a decode result as a string. Errors get an "error: " prefix, and Hello and Run show
// their one field. Any other alternative prints as Ping, so field-less kinds compare by kind
// alone.
std::string show(const std::expected<ClientMessage, std::string> &got) {
  if (!got)
    return "error: " + got.error();
  return std::visit(
      [](const auto &m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, client::Hello>)
          return "Hello{" + m.code + "}";
        if constexpr (std::is_same_v<T, client::Run>)
          return "Run{" + m.button_id + "}";
        return "Ping";
      },
      *got);
}

// Renders a table row the same way. The stored ClientMessage converts to a successful expected
// before show formats it, so both sides go through one formatter.
std::string show_expected(const DecodeCase &c) {
  if (auto *err = std::get_if<std::string>(&c.expected))
    return "error: " + *err;
  return show(std::get<ClientMessage>(c.expected));
}

TEST(DecodeClientMessage, FollowsTheTable) {
  // deep_ok nests 125 arrays, 126 levels counting the object, and must decode. too_deep nests 127
  // arrays, 128 levels, and must fail, so the depth limit lies between the two.
  const std::string deep_ok =
      "{\"type\":\"ping\",\"x\":" + std::string(125, '[') + std::string(125, ']') + "}";
  const std::string too_deep =
      "{\"type\":\"ping\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // In the array form the kind comes first, then the fields in order. A row missing its field
  // reports length 0, the count of elements after the tag: ["run","a","b"] reports 2.
  const std::vector<DecodeCase> cases = {
      // The three kinds as the phone writes them.
      {R"({"type":"hello","code":"123456"})", client::Hello{"123456"}},
      {R"({"type":"run","buttonId":"sample-screenshot"})", client::Run{"sample-screenshot"}},
      {R"({"type":"ping"})", client::Ping{}},
      // The tag anywhere among the keys; other keys ignored, nested values too.
      {R"({"code":"000001","type":"hello"})", client::Hello{"000001"}},
      {R"({"a":{"b":[1,{"c":null}]},"type":"hello","z":true,"code":"9"})", client::Hello{"9"}},
      {R"({"type":"ping","buttonId":5,"extra":{"deep":[[]]}})", client::Ping{}},
      {R"({"type":"run","code":"x","buttonId":""})", client::Run{""}},
      {R"({"type":"hello","code":""})", client::Hello{""}},
      {"{\"type\":\"h\\u0065llo\",\"c\\u006fde\":\"\\u00e9\\n\"}", client::Hello{"\xC3\xA9\n"}},
      // White space around the value.
      {" \t\r\n{\"type\":\"ping\"} \n", client::Ping{}},
      // The array form.
      {R"(["run","b1"])", client::Run{"b1"}},
      {R"(["ping"])", client::Ping{}},
      {R"(["hello","123456"])", client::Hello{"123456"}},
      {R"(["hello"])",
       "invalid length 0, expected struct variant ClientMessage::Hello with 1 element"},
      {R"(["run"])", "invalid length 0, expected struct variant ClientMessage::Run with 1 element"},
      {R"(["run","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ping",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {"[]", "missing field `type`"},
      // Missing, repeated and mistyped tags and fields.
      {"{}", "missing field `type`"},
      {R"({"code":"1"})", "missing field `type`"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"type":"Ping"})", "unknown variant `Ping`, expected one of `hello`, `run`, `ping`"},
      {R"({"type":"pong"})", "unknown variant `pong`, expected one of `hello`, `run`, `ping`"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"([true])", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"run"})", "missing field `buttonId`"},
      {R"({"type":"hello"})", "missing field `code`"},
      {R"({"type":"hello","code":123456})", "invalid type: integer `123456`, expected a string"},
      {R"({"type":"run","buttonId":null})", "invalid type: null, expected a string"},
      {R"({"type":"hello","code":"1","code":"2"})", "duplicate field `code`"},
      {R"({"type":"run","buttonId":"a","buttonId":"b"})", "duplicate field `buttonId`"},
      {R"(["hello",1.5])", "invalid type: floating point `1.5`, expected a string"},
      // Not an object or an array.
      {R"("hello")",
       "invalid type: string \"hello\", expected internally tagged enum ClientMessage"},
      {"42", "invalid type: integer `42`, expected internally tagged enum ClientMessage"},
      {"null", "invalid type: null, expected internally tagged enum ClientMessage"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ClientMessage"},
      // Syntax.
      {"", "EOF while parsing a value"},
      {" \n\t", "EOF while parsing a value"},
      {"x", "expected value"},
      {R"({"type":"ping"}x)", "trailing characters"},
      {R"({"type":"ping"}{})", "trailing characters"},
      {R"(["ping"] ])", "trailing characters"},
      {deep_ok, client::Ping{}},
      {too_deep, "recursion limit exceeded"},
  };
  // EXPECT_EQ does not stop the loop, so every row is checked even after a mismatch, and the input
  // text is printed with each failure.
  for (const auto &c : cases) {
    const auto got = decode_client_message(c.text);
    EXPECT_EQ(show(got), show_expected(c)) << "input: " << c.text;
  }
}

// A text that has a missing field and also trailing characters reports the field, so fields are
// checked before the end of input.
TEST(DecodeClientMessage, FieldErrorsComeBeforeTrailingCharacters) {
  EXPECT_EQ(show(decode_client_message(R"({"type":"run"} x)")), "error: missing field `buttonId`");
}

TEST(DecodeClientMessage, MalformedJsonIsAnErrorNotACrash) {
  // Each text is cut short or breaks the JSON grammar: single quotes, a leading zero, a bad
  // escape, a missing comma, or a raw NUL inside a string. The explicit length keeps the bytes
  // after that NUL. Only an error result is required here, not its wording.
  for (const std::string &text : std::vector<std::string>{
           "{", "[", "{\"type\"", "{\"type\":", "{\"type\":\"ping\"", "{\"type\":\"ping\",}",
           "[\"ping\",]", "{'type':'ping'}", "{\"type\":\"ping\" \"x\":1}", "\"unterminated",
           "{\"type\":\"hello\",\"code\":\"\\x\"}", "{\"a\":01,\"type\":\"ping\"}",
           std::string("{\"type\":\"ping\",\"x\":\"a\0b\"}", 26)}) {
    EXPECT_FALSE(decode_client_message(text).has_value()) << text;
  }
}

TEST(WriteServerMessage, WritesCompactTextsWithSortedKeys) {
  EXPECT_EQ(write_server_message(reply::Pong{}), R"({"type":"pong"})");
  EXPECT_EQ(write_server_message(reply::Result{"sample-screenshot", std::nullopt}),
            R"({"buttonId":"sample-screenshot","error":null,"ok":true,"type":"result"})");
  EXPECT_EQ(write_server_message(reply::Result{"b1", "ボタンが見つかりません"}),
            R"({"buttonId":"b1","error":"ボタンが見つかりません","ok":false,"type":"result"})");
  EXPECT_EQ(write_server_message(reply::Error{"ペアリングコードが違います"}),
            R"({"message":"ペアリングコードが違います","type":"error"})");
  EXPECT_EQ(write_server_message(reply::Result{"q\"\\\n\x01", "e"}),
            R"({"buttonId":"q\"\\\n\u0001","error":"e","ok":false,"type":"result"})");
}

// The config reply nests the same text that write_compact gives for config_to_value of the board,
// under "config", which sorts before "type".
TEST(WriteServerMessage, ConfigMessageHoldsTheValueFormOfTheBoard) {
  const Config board = default_config();
  const std::string text = write_server_message(reply::Config{board});
  EXPECT_EQ(text, "{\"config\":" + write_compact(config_to_value(board)) + ",\"type\":\"config\"}");
  EXPECT_TRUE(text.starts_with(R"({"config":{"grid":)"));
  EXPECT_TRUE(text.ends_with(R"("version":1},"type":"config"})"));
  // Sorted at every level: the settings' keys too.
  EXPECT_NE(text.find(R"("settings":{"alwaysOnTop":)"), std::string::npos);
  EXPECT_NE(text.find(R"("remote":{"code":)"), std::string::npos);
}

} // namespace
} // namespace quorrel::server

// The shared pieces of tagged-record reading, driven the way a decoder of
// other "type"-tagged messages drives them.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/json_read.hpp"

namespace quorrel::json_read {
namespace {

// The order fixes the index stored in tagged.kind (hello 0, run 1, ping 2) and the order the
// variants are named in error texts.
constexpr std::array<std::string_view, 3> kinds{"hello", "run", "ping"};

// "hello" and "run" carry one text field; "ping" none.
std::string decode(std::string_view text) {
  // The reader keeps the first error, which decode reports as it is.
  TextReader reader(text);
  TaggedText tagged;
  if (!read_tagged(reader, "type", kinds, "internally tagged enum Message", tagged)) {
    return "error: " + reader.error();
  }
  // Holds the fields other than the tag, so a tag that comes after them can still be used to
  // decide how to read them.
  const PutAside rest = tagged.put_aside();
  std::string result = std::string(kinds[tagged.kind]);
  if (tagged.kind < 2) {
    const std::string field = tagged.kind == 0 ? "code" : "buttonId";
    // Used only for the array form: a short array is reported as an invalid length expecting this
    // text.
    const std::string array_text = tagged.kind == 0 ? "struct variant Message::Hello with 1 element"
                                                    : "struct variant Message::Run with 1 element";
    auto value = read_one_field<std::string>(rest, field, array_text, string_from_value);
    if (!value) {
      return "error: " + value.error();
    }
    result += " " + *value;
  }
  // Rejects anything but whitespace after the record, as in the "trailing characters" case.
  if (!reader.finish()) {
    return "error: " + reader.error();
  }
  return result;
}

TEST(TaggedText, DecodesTaggedRecordsAndGivesTheReaderTexts) {
  // The tag may appear anywhere in an object, but in the array form it must come first; the
  // nested-bracket cases place the recursion limit between 126 and 127 levels of brackets inside
  // the record.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"hello","code":"123456"})", "hello 123456"},
      {R"({"code":"123456","type":"hello"})", "hello 123456"},
      {R"( {"type":"ping","x":{"y":[1,{}]}} )", "ping"},
      {R"(["run","b1"])", "run b1"},
      {R"({"type":"run"})", "error: missing field `buttonId`"},
      {R"({"type":"hello","code":123456})",
       "error: invalid type: integer `123456`, expected a string"},
      {R"({"type":"hello","code":"1","code":"2"})", "error: duplicate field `code`"},
      {R"({"type":"Ping"})",
       "error: unknown variant `Ping`, expected one of `hello`, `run`, `ping`"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier"},
      {R"({"type":"ping","type":"ping"})", "error: duplicate field `type`"},
      {R"({})", "error: missing field `type`"},
      {R"([])", "error: missing field `type`"},
      {R"(["hello"])",
       "error: invalid length 0, expected struct variant Message::Hello with 1 element"},
      {R"(["run","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {"", "error: EOF while parsing a value"},
      {" \n", "error: EOF while parsing a value"},
      {"x", "error: expected value"},
      {R"("hello")",
       "error: invalid type: string \"hello\", expected internally tagged enum Message"},
      {"1.5", "error: invalid type: floating point `1.5`, expected internally tagged enum Message"},
      {R"({"type":"ping"} x)", "error: trailing characters"},
      // What is put aside is read into a tree, so it must fit one.
      {R"({"type":"ping","x":[1e400]})", "error: number out of range"},
      {R"({"x":"\ud800","type":"ping"})", "error: unexpected end of hex escape"},
      {R"({"type":"ping","x":)" + std::string(126, '[') + std::string(126, ']') + "}", "ping"},
      {R"({"type":"ping","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "error: recursion limit exceeded"},
  };
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(decode(text), expected) << text;
  }
}

TEST(TaggedValue, SplitsParsedValues) {
  // nlohmann::json keeps object keys sorted by default, so "a" comes before "b" in rest even
  // though "b" is written first.
  const auto parsed = nlohmann::json::parse(R"({"b":1,"type":"run","a":[2]})");
  auto split = split_tagged_value(parsed, "type", "x");
  ASSERT_TRUE(split);
  ASSERT_NE(split->tag, nullptr);
  // "run" maps to index 1 in kinds.
  EXPECT_EQ(kind_from_value(*split->tag, kinds).value(), 1u);
  ASSERT_EQ(split->rest.entries.size(), 2u);
  EXPECT_EQ(split->rest.entries[0].first, "a");
  // A value that is not an object or array is refused, with the last argument as the expected
  // text.
  EXPECT_EQ(split_tagged_value(nlohmann::json(true), "type", "x").error(),
            "invalid type: boolean `true`, expected x");
}

TEST(UnknownVariantText, NamesTheVariantsInOrder) {
  constexpr std::array<std::string_view, 2> two{"a", "b"};
  // A single variant is named alone; two are joined with "or", and three are separated by commas
  // as in the "Ping" case.
  EXPECT_EQ(unknown_variant_text("c", std::span(two).first(1)),
            "unknown variant `c`, expected `a`");
  EXPECT_EQ(unknown_variant_text("c", two), "unknown variant `c`, expected `a` or `b`");
}

} // namespace
} // namespace quorrel::json_read

// The decoder against the reference that reads every entry into a tree: the
// same message or the same error text for every input, and, without
// descriptions, the same outcome.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_decoder.hpp"
#include "server/messages.hpp"

namespace quorrel::server {
namespace {

// Fails with the input when the decoder and the reference part ways.
void expect_same(const std::string &text) {
  // The reference's result is the yardstick; the decoder runs twice on the same text, once
  // describing faults and once with Describe::no, so both modes are held to one answer.
  const auto reference = reference::decode_client_message(text);
  const auto described = decode_client_message(text);
  const auto quiet = decode_client_message(text, Describe::no);
  // Only the described decoder's outcome is asserted, so a mismatch there ends this call before
  // error() or a dereference is reached; the quiet decoder is only expected to match, which is why
  // its dereference below is guarded with quiet &&.
  ASSERT_EQ(described.has_value(), reference.has_value()) << "input: " << text;
  EXPECT_EQ(quiet.has_value(), reference.has_value()) << "input: " << text;
  if (reference) {
    EXPECT_TRUE(*described == *reference) << "input: " << text;
    EXPECT_TRUE(quiet && *quiet == *reference) << "input: " << text;
  } else {
    // The error texts are compared only for the described mode; the quiet mode must fail where the
    // reference fails, but its text is not checked here.
    EXPECT_EQ(described.error(), reference.error()) << "input: " << text;
  }
}

// Each case sits where a field rule meets a syntax fault, so the winner of the two must be the
// same in both decoders: the error text when one fails, the decoded message when neither does.
TEST(DecoderAgainstReference, AgreesWhereTheFieldsAndTheFaultsMeet) {
  // deep and too_deep differ by one level of nesting, which puts them on either side of the limit
  // the two decoders share; the cases use them as ignored values, as a field's value and as an
  // array member.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const std::vector<std::string> cases = {
      // A field before the tag, kept while the kind is unknown; the other
      // kind's field beside it.
      R"({"code":"1","buttonId":"2","type":"run"})",
      R"({"code":"1","buttonId":"2","type":"hello"})",
      R"({"code":1,"buttonId":"2","type":"run"})",
      R"({"code":"1","code":2,"type":"hello"})",
      R"({"code":2,"code":"1","type":"hello"})",
      R"({"code":{},"type":"hello"})",
      R"({"code":[1],"type":"hello","code":"x"})",
      R"({"type":"hello","code":-0})",
      R"({"type":"hello","code":-0.0})",
      R"({"type":"hello","code":1e400})",
      R"({"type":"hello","code":18446744073709551616})",
      R"({"type":"hello","code":-9223372036854775809})",
      R"({"type":"hello","code":"a\u0000b"})",
      R"({"type":"run","buttonId":"\ud83d\ude00"})",
      R"({"type":"run","buttonId":"\ud83d"})",
      R"({"type":"run","buttonId":"\udc00"})",
      // Faults inside values that nobody reads still count.
      R"({"type":"ping","x":1e400})",
      R"({"type":"ping","x":123456789012345678901234567890})",
      "{\"type\":\"ping\",\"x\":1" + std::string(400, '0') + "}",
      "{\"type\":\"ping\",\"x\":-1" + std::string(400, '0') + "}",
      R"({"type":"ping","x":"\x"})",
      R"({"type":"ping","x":"\u12"})",
      R"({"type":"ping","x":[1,]})",
      R"({"type":"ping","x":{"a":1,}})",
      R"({"type":"ping","x":{"a" 1}})",
      R"({"type":"ping","x":{1:1}})",
      R"({"type":"ping","x":{"a":1)",
      R"({"type":"ping","x":[1)",
      R"({"type":"ping","x":tru})",
      R"({"type":"ping","x":nul)",
      R"({"type":"ping","x":01})",
      R"({"type":"ping","x":1.})",
      R"({"type":"ping","x":-})",
      R"({"type":"ping","x":1e})",
      "{\"type\":\"ping\",\"x\":\"\xC3\x28\"}",
      "{\"type\":\"ping\",\"x\":\"\xED\xA0\x80\"}",
      "{\"type\":\"ping\",\"x\":" + deep + "}",
      "{\"type\":\"ping\",\"x\":" + too_deep + "}",
      "{\"code\":" + too_deep + ",\"type\":\"hello\"}",
      "[\"hello\"," + deep + "]",
      "[\"ping\"," + too_deep + "]",
      // Which fault comes first: the tag's, a later value's, the field's,
      // the trailing characters.
      R"({"type":"pong","x":[})",
      R"({"x":[},"type":"pong"})",
      R"({"type":"run","type":"x"})",
      R"({"type":"run"} x)",
      R"({"type":"run","buttonId":1} x)",
      R"(["run",1,2])",
      R"(["run","a",[}])",
      R"(["hello",{}])",
      R"(["ping",{}] x)",
      R"(["nope",[}])",
      R"([1])",
      R"([{}])",
      R"({"type":{}})",
      R"({"type":[]})",
      R"({"type":1.5})",
      R"({"type":"h\u0065llo","code":"x"})",
      "{\"type\":\"\x7F\"}",
      "\"\x7F\x7F\"",
      "\"\\u0001\\n\\\"\"",
      "-1.5e3",
      "1e400",
      "nul",
      "[",
      "{",
      "{\"type\":",
      "{\"type\":\"ping\"",
      "",
  };
  // A failed ASSERT inside expect_same returns only from that call, so the remaining cases still
  // run and each disagreement is reported with its input.
  for (const auto &text : cases)
    expect_same(text);
}

// Builds JSON-like texts near the message shapes: the keys and kinds that
// matter, repeats, nesting near the limit, numbers at the edges of their
// kinds, strings with escapes; then some are cut short or have a byte
// changed.
class TextMaker {
public:
  // A fixed seed replays the same texts with the same standard library, which lets a failure's
  // trace name the text by its index.
  explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

  // One text in ten is a bare value; of the rest, one in four takes the array form and the others
  // the object form, so about 27 in 40 are objects.
  std::string message() {
    std::string out;
    if (pick(10) == 0) {
      value(out, 0);
    } else if (pick(4) == 0) {
      out += '[';
      // pick(4) gives 0 to 3 elements, so an empty array also occurs; the first element is a
      // quoted kind four times in five and any value otherwise.
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        if (i > 0)
          out += ',';
        if (i == 0 && pick(5) != 0)
          out += quoted(kind());
        else
          value(out, 1);
      }
      out += ']';
    } else {
      // Entries of any key and value, and usually a tag and a field with the
      // usual values among them.
      std::vector<std::string> entries;
      // Zero to three entries with keys drawn freely, so repeated keys, escaped spellings and the
      // empty key all occur.
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        std::string entry = quoted(key()) + ":";
        value(entry, 1);
        entries.push_back(std::move(entry));
      }
      // The slot is drawn from 0 to entries.size() inclusive, so with two entries the new one can
      // go first, between them or last; the tag and the field therefore land before, after or
      // among the other keys.
      const auto insert = [&](std::string entry) {
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(entries.size()) + 1));
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
      };
      // The tag is added four times in five and the field three times in five; code or buttonId is
      // chosen evenly whatever the kind, so a field often belongs to the other kind.
      if (pick(5) != 0)
        insert("\"type\":" + quoted(kind()));
      if (pick(5) < 3)
        insert(quoted(pick(2) == 0 ? "code" : "buttonId") + ":\"123456\"");
      out += '{';
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
          out += ',';
        out += entries[i];
      }
      out += '}';
    }
    // One text in eight ends with a space, which must be accepted, or with " x", which is a
    // trailing-characters fault.
    if (pick(8) == 0)
      out += pick(2) == 0 ? " " : " x";
    // Every text passes through mutate, which leaves most of them whole.
    return mutate(std::move(out));
  }

private:
  // Draws uniformly from 0 to n-1; n must be at least 1, which each caller keeps (six kinds, seven
  // keys, entries.size() + 1, and a text size only when the text is not empty).
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string kind() {
    // "Ping" and "" are near misses that must be refused as unknown kinds.
    static const std::vector<std::string> kinds = {"hello", "run", "ping", "Ping", "pong", ""};
    return kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
  }
  std::string key() {
    static const std::vector<std::string> keys = {"type",       "code",       "buttonId", "x",
                                                  "typ\\u0065", "c\\u006fde", ""};
    return keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
  }
  static std::string quoted(const std::string &s) { return "\"" + s + "\""; }

  void value(std::string &out, int depth) {
    // Past depth 130 only choices 0 to 5 (scalars) are drawn, which ends the recursion; below it,
    // six in nine are scalars and one each is a bracket run, an array or an object.
    const int choice = pick(depth > 130 ? 6 : 9);
    // The numbers sit at the edges of 64-bit integers (the largest unsigned, one past it, the
    // smallest signed, one below it) and of double range (1e400); the strings carry escapes, a
    // lone surrogate, a raw DEL and raw non-ASCII bytes.
    static const std::vector<std::string> scalars = {"0",
                                                     "-0",
                                                     "1.5",
                                                     "-1e-5",
                                                     "1e400",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "-9223372036854775808",
                                                     "-9223372036854775809",
                                                     "true",
                                                     "false",
                                                     "null",
                                                     "\"\"",
                                                     "\"123456\"",
                                                     "\"\\n\\u00e9\\ud83d\\ude00\"",
                                                     "\"\\ud800\"",
                                                     "\"\x7F\"",
                                                     "\"\xE3\x81\x82\""};
    switch (choice) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      out += scalars[static_cast<std::size_t>(pick(static_cast<int>(scalars.size())))];
      return;
    case 6: {
      // A run of brackets deep enough to meet the limit now and then.
      const int n = pick(4) == 0 ? 120 + pick(10) : pick(3);
      out += std::string(static_cast<std::size_t>(n), '[');
      out += std::string(static_cast<std::size_t>(n), ']');
      return;
    }
    case 7: {
      out += '[';
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        if (i > 0)
          out += ',';
        value(out, depth + 1);
      }
      out += ']';
      return;
    }
    default: {
      out += '{';
      const int n = pick(4);
      for (int i = 0; i < n; ++i) {
        if (i > 0)
          out += ',';
        out += quoted(key());
        out += ':';
        value(out, depth + 1);
      }
      out += '}';
      return;
    }
    }
  }

  // An empty text is returned at once because pick(0) would draw from an empty range; of the eight
  // outcomes, one cuts the text to a shorter length (0 to size-1), one overwrites a single byte,
  // and six leave it as it is.
  std::string mutate(std::string text) {
    if (text.empty())
      return text;
    switch (pick(8)) {
    case 0:
      text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()))));
      break;
    case 1: {
      // The replacement bytes are structural characters, an escape, number characters, letters
      // that start literals, a stray high byte and a control byte.
      static const std::string bytes = "{}[],:\"\\ 0e-.tnx\x80\x01";
      text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
          bytes[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
      break;
    }
    default:
      break;
    }
    return text;
  }

  // Every draw comes from this one generator, so adding, removing or reordering a pick() call
  // changes every text that follows for the same seed.
  std::mt19937 rng_;
};

TEST(DecoderAgainstReference, AgreesOnManyMadeUpTexts) {
  // The seed is printed with the text's index in each trace, so a failing text can be rebuilt by
  // drawing that many texts again.
  constexpr std::uint32_t seed = 20240611;
  TextMaker maker(seed);
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + std::to_string(i));
    const std::string text = maker.message();
    expect_same(text);
    // Stops at the first disagreement rather than piling up thousands of failures from the same
    // cause.
    if (HasFailure())
      return;
    const auto got = reference::decode_client_message(text);
    static constexpr const char *kinds[] = {"Hello", "Run", "Ping"};
    // The key is the kind's name by the message's variant index, which assumes the variant lists
    // Hello, Run and Ping in that order; for an error it is the text before its first colon, or
    // the whole text when there is no colon.
    ++outcomes[got ? kinds[got->index()] : got.error().substr(0, got.error().find(':'))];
  }
  // The texts reach every kind and many faults, not just one of them.
  EXPECT_GT(outcomes["Hello"], 50);
  EXPECT_GT(outcomes["Run"], 50);
  EXPECT_GT(outcomes["Ping"], 50);
  // More than 30 distinct keys means the three kinds plus at least 28 distinct error prefixes.
  EXPECT_GT(outcomes.size(), 30u);
}

TEST(DecoderAgainstReference, DescribesALongStringOnlyWhenAsked) {
  // Each DEL becomes six characters in the description.
  const std::string text = "\"" + std::string(1 << 16, '\x7F') + "\"";
  const auto described = decode_client_message(text);
  ASSERT_FALSE(described.has_value());
  EXPECT_EQ(described.error(), reference::decode_client_message(text).error());
  EXPECT_GT(described.error().size(), 6 * (std::size_t{1} << 16));
  const auto quiet = decode_client_message(text, Describe::no);
  ASSERT_FALSE(quiet.has_value());
  // With Describe::no the error stays under 64 characters, so it is not built from the string's
  // content.
  EXPECT_LT(quiet.error().size(), 64u);
}

} // namespace
} // namespace quorrel::server

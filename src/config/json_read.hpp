#pragma once
// One-pass reading of JSON text and the error texts of the record readers.
// The board reader and the phone-message decoder share these: both read
// tagged records whose other entries are put aside until the tag is known.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrel::json_read {

using ErrorText = std::string;

// At most this many arrays and objects may be open at once while a value is
// read into a tree (the outermost bracket of the text counted).
inline constexpr unsigned max_depth = 127;

// "invalid type: {met}, expected {expected}" and its sisters. `met` is a
// description as written by describe_json_value.
ErrorText invalid_type_text(std::string_view met, std::string_view expected);
ErrorText invalid_value_text(std::string_view met, std::string_view expected);
ErrorText invalid_length_text(std::size_t length, std::string_view expected);
ErrorText missing_field_text(std::string_view field);
ErrorText duplicate_field_text(std::string_view field);
// "unknown variant `{found}`, expected one of `a`, `b`, `c`" (with one name:
// "expected `a`", with two: "expected `a` or `b`").
ErrorText unknown_variant_text(std::string_view found, std::span<const std::string_view> variants);

// A strict reader of JSON text (RFC 8259): white space is only space, tab,
// line feed and carriage return; strings must be valid UTF-8 and their \u
// escapes may not leave a surrogate alone. Every reading operation returns
// false on the first fault and keeps its text in error(); after a fault the
// reader must not be used further. Syntax faults use the words "EOF while
// parsing a value", "expected value", "trailing characters", "recursion limit
// exceeded" and the like, without a position.
class TextReader {
public:
  // The state of one open array or object.
  struct Seq {
    bool first = true;
  };
  enum class Next : std::uint8_t { item, end, error };

  explicit TextReader(std::string_view text) noexcept
      : p_(text.data()), end_(text.data() + text.size()) {}

  const ErrorText &error() const noexcept { return error_; }
  // Records a fault (the first one stays) and returns false.
  bool fail(ErrorText text);

  // Skips white space; gives the next byte without taking it, or -1 at the end.
  int peek() noexcept;
  // Number of arrays and objects open now.
  unsigned depth() const noexcept { return depth_; }

  // Take the "{" or "[" that peek() has shown; fail beyond max_depth.
  bool begin_object(Seq &seq);
  bool begin_array(Seq &seq);
  // The next key of an open object, its ":" taken; the view lives until the
  // next read. `end` closes the object.
  Next next_key(Seq &seq, std::string_view &key);
  // Whether an open array has one more element; `end` closes the array.
  Next next_element(Seq &seq);

  // Typed values. When the value is of another type, it is read and the
  // fault is "invalid type: {its description}, expected {expected}".
  bool read_string(std::string &out, std::string_view expected = "a string");
  // The same, as a view that lives until the next read.
  bool read_string_view(std::string_view &out, std::string_view expected = "a string");
  bool read_bool(bool &out, std::string_view expected = "a boolean");
  // An integer from 0 to 4294967295, written without fraction or exponent.
  bool read_u32(std::uint32_t &out);
  // Takes a null if one comes next; false without fault otherwise.
  bool take_null();
  // Any value into a tree, under the depth limit.
  bool read_value(nlohmann::json &out);
  // Any value, checked against the JSON grammar only and dropped: no depth
  // limit, no range for numbers, no pairing of surrogate escapes.
  bool skip_value();
  // Any value, checked exactly as read_value reads it (the depth limit, the
  // range of numbers, the pairing of surrogate escapes) but kept nowhere: no
  // tree, and no copy of its strings.
  bool check_value();
  // Reads the value at the current place and fails with "invalid type".
  bool fail_invalid_type(std::string_view expected);
  // Only white space may follow; otherwise "trailing characters".
  bool finish();

private:
  void skip_white_space() noexcept;
  bool string_run();
  bool string_body(std::string_view &out, bool keep = true);
  bool string_escapes(const char *start, std::string_view &out, bool keep);
  bool hex4(char32_t &v);
  bool skip_string();
  bool read_scalar(nlohmann::json &out);
  bool skip_scalar();
  bool check_scalar();
  bool literal(std::string_view word);

  struct Number {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool negative = false;
    bool integer = true;
    bool fits_u64 = true;
    std::uint64_t magnitude = 0;
  };
  bool number(Number &out);
  bool number_value(const Number &n, nlohmann::json &out);

  const char *p_;
  const char *end_;
  unsigned depth_ = 0;
  std::string scratch_;
  ErrorText error_;
};

// Reads the next key of an open object and compares it with the tag key.
enum class TagKey : std::uint8_t { end, tag, other, error };
TagKey match_tag_key(TextReader &reader, TextReader::Seq &seq, std::string_view tag_key,
                     std::string_view &other_key);

// The entries (object form) or elements (array form) of a tagged record
// other than its tag, in the order met. The pointers refer to values owned
// elsewhere: the parsed value, or the store of a text reading.
struct PutAside {
  bool array_form = false;
  std::vector<std::pair<std::string_view, const nlohmann::json *>> entries;
  std::vector<const nlohmann::json *> elements;
};

// A tagged record read from text: its kind and what was put aside.
struct TaggedText {
  std::size_t kind = 0;
  bool array_form = false;
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  std::vector<nlohmann::json> elements;

  PutAside put_aside() const;
};

// Reads, at the reader's place, a record tagged under `tag_key` in the object
// form ({"type": kind, ...} with the tag anywhere) or the array form
// ([kind, ...]). `kinds` are the tag values; `expected_shape` names the
// record when the value is neither an object nor an array, e.g.
// "internally tagged enum Action".
bool read_tagged(TextReader &reader, std::string_view tag_key,
                 std::span<const std::string_view> kinds, std::string_view expected_shape,
                 TaggedText &out);

// The tag value of a parsed tagged record: its index in `kinds`, or the
// unknown-variant text, or "invalid type: ..., expected variant identifier".
std::expected<std::size_t, ErrorText> kind_from_value(const nlohmann::json &value,
                                                      std::span<const std::string_view> kinds);

// Splits a parsed object or array into its tag value and the rest; `tag`
// is null when the object has no tag key or the array is empty.
struct TaggedValue {
  const nlohmann::json *tag = nullptr;
  PutAside rest;
};
// Fails with invalid type / `expected_shape` when the value is no object or array.
std::expected<TaggedValue, ErrorText> split_tagged_value(const nlohmann::json &value,
                                                         std::string_view tag_key,
                                                         std::string_view expected_shape);

// Reads the one field of a tagged kind from what was put aside. Object form:
// the first entry named `field` is read with `read`; a second one is
// "duplicate field"; none is "missing field". Array form: the first element
// is the field (none: invalid length 0 with `array_form_text`); more than
// one element: invalid length with their number and "1 element in sequence".
template <class T, class Read>
std::expected<T, ErrorText> read_one_field(const PutAside &rest, std::string_view field,
                                           std::string_view array_form_text, Read &&read) {
  if (rest.array_form) {
    if (rest.elements.empty()) {
      return std::unexpected(invalid_length_text(0, array_form_text));
    }
    std::expected<T, ErrorText> result = read(*rest.elements.front());
    if (result && rest.elements.size() > 1) {
      return std::unexpected(invalid_length_text(rest.elements.size(), "1 element in sequence"));
    }
    return result;
  }
  std::size_t i = 0;
  while (i < rest.entries.size() && rest.entries[i].first != field) {
    ++i;
  }
  if (i == rest.entries.size()) {
    return std::unexpected(missing_field_text(field));
  }
  std::expected<T, ErrorText> result = read(*rest.entries[i].second);
  if (!result) {
    return result;
  }
  for (++i; i < rest.entries.size(); ++i) {
    if (rest.entries[i].first == field) {
      return std::unexpected(duplicate_field_text(field));
    }
  }
  return result;
}

// Typed reading of parsed values, with the same error texts as TextReader.
std::expected<std::string, ErrorText> string_from_value(const nlohmann::json &value);
std::expected<bool, ErrorText> bool_from_value(const nlohmann::json &value);
std::expected<std::uint32_t, ErrorText> u32_from_value(const nlohmann::json &value);

// Shortest decimal that reads back as the same double, in plain notation,
// ".0" added to whole values: 3 gives "3.0", 1e21 gives "1000000000000000000000.0".
std::string format_floating_point(double value);

} // namespace quorrel::json_read

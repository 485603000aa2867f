/*
 * Reads JSON text byte by byte and reports errors in fixed "invalid type: …, expected …" style
 * texts. TextReader moves p_ towards end_ and can do three things with a value: build it into an
 * nlohmann::json tree, check it without building anything, or skip it without recursion. Object
 * and array depth is counted in depth_ against max_depth, and only the first failure's text is
 * kept. The tagged-record readers find a record's kind from a tag key in object form or from the
 * first element in array form, and put the other parts aside as parsed values. The *_from_value
 * functions do the same work on a tree that is already parsed.
 */
#include "config/json_read.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "config/config.hpp"
#include "util/text.hpp"

namespace quorrel::json_read {

namespace {

// Bytes that end a run of plain string content: the quotation mark, the
// backslash, control characters and every byte of a multi-byte character.
constexpr std::array<bool, 256> string_stop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Every byte from 0x80 up is a stop, so that each multi-byte character goes through
    // utf8_sequence; the fast loop in string_run moves only over plain ASCII.
    t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
  return t;
}();

// Only JSON's four white-space bytes count. A form feed or vertical tab is not skipped, so it
// leads to "expected value" or "trailing characters".
constexpr bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a byte that is not a hex digit becomes "invalid escape" in hex4.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Callers pass either a four-digit escape value or a joined surrogate pair, never a lone
// surrogate. Example: U+00E9 gives 0xC3 then 0xA9.
void append_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const char *p, const char *end) {
  // Past the end at() gives 0, which fails every continuation test. A truncated sequence therefore
  // gives 0 without reading beyond end.
  auto at = [&](std::size_t i) -> unsigned {
    return p + i < end ? static_cast<unsigned char>(p[i]) : 0u;
  };
  auto cont = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
  const unsigned b = at(0);
  // Lead bytes C0 and C1 are refused because they could only start overlong two-byte forms.
  if (b >= 0xC2 && b <= 0xDF) {
    return cont(1) ? 2 : 0;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    // After E0 the second byte must be at least A0 to refuse overlong forms; after ED it must be
    // at most 9F to refuse encoded surrogates.
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // After F0 the second byte must be at least 90 to refuse overlong forms; after F4 it must be
    // at most 8F, which keeps code points within U+10FFFF.
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// strtod in the "C" locale, for the rare numbers that from_chars reports
// out of range (it cannot tell an overflow from an underflow to zero).
double c_strtod(const char *begin, const char *end) {
  // The locale is made once and fixes '.' as the decimal point whatever the process locale is. The
  // copy is needed because strtod wants a terminated string, and the number sits inside a larger
  // text.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string copy(begin, end);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

} // namespace

ErrorText invalid_type_text(std::string_view met, std::string_view expected) {
  ErrorText text = "invalid type: ";
  text.append(met).append(", expected ").append(expected);
  return text;
}

ErrorText invalid_value_text(std::string_view met, std::string_view expected) {
  ErrorText text = "invalid value: ";
  text.append(met).append(", expected ").append(expected);
  return text;
}

ErrorText invalid_length_text(std::size_t length, std::string_view expected) {
  ErrorText text = "invalid length ";
  text.append(std::to_string(length)).append(", expected ").append(expected);
  return text;
}

ErrorText missing_field_text(std::string_view field) {
  ErrorText text = "missing field `";
  text.append(field).append("`");
  return text;
}

ErrorText duplicate_field_text(std::string_view field) {
  ErrorText text = "duplicate field `";
  text.append(field).append("`");
  return text;
}

// How the list of kinds is worded depends on its size: none gives "nothing", one gives "`a`", two
// give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
ErrorText unknown_variant_text(std::string_view found, std::span<const std::string_view> variants) {
  ErrorText text = "unknown variant `";
  text.append(found).append("`, expected ");
  if (variants.empty()) {
    text.append("nothing");
    return text;
  }
  if (variants.size() == 1) {
    text.append("`").append(variants[0]).append("`");
    return text;
  }
  if (variants.size() == 2) {
    text.append("`").append(variants[0]).append("` or `").append(variants[1]).append("`");
    return text;
  }
  text.append("one of ");
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) {
      text.append(", ");
    }
    text.append("`").append(variants[i]).append("`");
  }
  return text;
}

// Examples, tracing the code below: 3.0 is written "3e+00" and comes out as "3.0"; 12.5 is
// "1.25e+01", and int_len 2 splits its digits into "12.5"; 0.001 is "1e-03" and becomes "0." plus
// two zeros plus "1"; 1.5e20 becomes "15" followed by nineteen zeros and ".0".
std::string format_floating_point(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // The shortest round-trip digits come from the scientific form; they are
  // then laid out in plain notation.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k) {
    if (sci[k] != '.') {
      digits.push_back(sci[k]);
    }
  }
  int exponent = 0;
  // The plus sign is stepped over because from_chars does not accept it; a minus sign stays, so
  // the exponent comes out negative.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  const long n = static_cast<long>(digits.size());
  if (exponent >= 0) {
    const long int_len = exponent + 1;
    if (n <= int_len) {
      out.append(digits).append(static_cast<std::size_t>(int_len - n), '0').append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(int_len))
          .append(".")
          .append(digits, static_cast<std::size_t>(int_len));
    }
  } else {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  }
  return out;
}

// ---------------------------------------------------------------------------
// TextReader

bool TextReader::fail(ErrorText text) {
  // Only the first text is kept, so failures reported while outer readers unwind do not overwrite
  // the real cause. It always returns false, so a caller can write return fail(...).
  if (error_.empty()) {
    error_ = std::move(text);
  }
  return false;
}

void TextReader::skip_white_space() noexcept {
  while (p_ != end_ && is_white_space(static_cast<unsigned char>(*p_))) {
    ++p_;
  }
}

// Bytes are returned as unsigned values, so a byte of 0x80 or more is never taken for the -1 that
// marks the end.
int TextReader::peek() noexcept {
  skip_white_space();
  return p_ == end_ ? -1 : static_cast<unsigned char>(*p_);
}

// The caller has already peeked the '{' under p_. depth_ rises here and falls only when next_key
// consumes the matching '}'.
bool TextReader::begin_object(Seq &seq) {
  if (depth_ >= max_depth) {
    return fail("recursion limit exceeded");
  }
  ++depth_;
  ++p_;
  seq.first = true;
  return true;
}

bool TextReader::begin_array(Seq &seq) {
  if (depth_ >= max_depth) {
    return fail("recursion limit exceeded");
  }
  ++depth_;
  ++p_;
  seq.first = true;
  return true;
}

// seq.first tells the first entry, which needs no comma, from later ones. "{}" ends at once, and
// "{"a":1,}" gives "trailing comma". The key view may point into scratch_, so it is valid only
// until the next string is decoded.
TextReader::Next TextReader::next_key(Seq &seq, std::string_view &key) {
  skip_white_space();
  if (p_ == end_) {
    fail("EOF while parsing an object");
    return Next::error;
  }
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return Next::end;
  }
  if (!seq.first) {
    if (*p_ != ',') {
      fail("expected `,` or `}`");
      return Next::error;
    }
    ++p_;
    skip_white_space();
    if (p_ == end_) {
      fail("EOF while parsing a value");
      return Next::error;
    }
    if (*p_ == '}') {
      fail("trailing comma");
      return Next::error;
    }
  }
  seq.first = false;
  if (*p_ != '"') {
    fail("key must be a string");
    return Next::error;
  }
  ++p_;
  if (!string_body(key)) {
    return Next::error;
  }
  skip_white_space();
  if (p_ == end_) {
    fail("EOF while parsing an object");
    return Next::error;
  }
  if (*p_ != ':') {
    fail("expected `:`");
    return Next::error;
  }
  ++p_;
  return Next::item;
}

TextReader::Next TextReader::next_element(Seq &seq) {
  skip_white_space();
  if (p_ == end_) {
    fail("EOF while parsing a list");
    return Next::error;
  }
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return Next::end;
  }
  if (!seq.first) {
    if (*p_ != ',') {
      fail("expected `,` or `]`");
      return Next::error;
    }
    ++p_;
    skip_white_space();
    // An end of text right after the comma is not reported here: next_element returns item, and
    // reading the element then gives "EOF while parsing a value".
    if (p_ != end_ && *p_ == ']') {
      fail("trailing comma");
      return Next::error;
    }
  }
  seq.first = false;
  return Next::item;
}

// Moves over plain content and whole UTF-8 characters to the next quotation
// mark or backslash; fails at a control character, bad UTF-8 or the end.
bool TextReader::string_run() {
  for (;;) {
    while (p_ != end_ && !string_stop[static_cast<unsigned char>(*p_)]) {
      ++p_;
    }
    if (p_ == end_) {
      return fail("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"' || c == '\\') {
      return true;
    }
    if (c < 0x20) {
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A byte of 0x80 or more must start a whole well-formed character, which is then stepped over
    // in one move.
    const std::size_t n = utf8_sequence(p_, end_);
    if (n == 0) {
      return fail("invalid unicode code point");
    }
    p_ += n;
  }
}

// After the opening quotation mark: the decoded content, as a view into the
// text when there is no escape, else into the scratch buffer. Without `keep`
// the string is checked just the same, but escapes leave the scratch buffer
// alone.
bool TextReader::string_body(std::string_view &out, bool keep) {
  // Without an escape, out is a view straight into the text and nothing is copied.
  const char *start = p_;
  if (!string_run()) {
    return false;
  }
  if (*p_ == '\\') {
    return string_escapes(start, out, keep);
  }
  out = std::string_view(start, static_cast<std::size_t>(p_ - start));
  ++p_;
  return true;
}

bool TextReader::string_escapes(const char *start, std::string_view &out, bool keep) {
  if (keep) {
    // scratch_ starts with the plain content that came before the first backslash.
    scratch_.assign(start, p_);
  }
  for (;;) {
    const char *run = p_;
    if (!string_run()) {
      return false;
    }
    if (keep) {
      scratch_.append(run, p_);
    }
    if (*p_ == '"') {
      ++p_;
      // The view into scratch_ stays valid only until the next string decode reuses the buffer.
      out = keep ? std::string_view(scratch_) : std::string_view();
      return true;
    }
    // A backslash.
    ++p_;
    if (p_ == end_) {
      return fail("EOF while parsing a string");
    }
    const char e = *p_++;
    char simple = 0;
    switch (e) {
    case '"':
    case '\\':
    case '/':
      simple = e;
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u': {
      char32_t v = 0;
      if (!hex4(v)) {
        return false;
      }
      // A low surrogate that comes first is refused.
      if (v >= 0xDC00 && v <= 0xDFFF) {
        return fail("lone leading surrogate in hex escape");
      }
      if (v >= 0xD800 && v <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
          return fail("unexpected end of hex escape");
        }
        p_ += 2;
        char32_t low = 0;
        if (!hex4(low)) {
          return false;
        }
        if (low < 0xDC00 || low > 0xDFFF) {
          return fail("lone leading surrogate in hex escape");
        }
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      }
      if (keep) {
        append_utf8(scratch_, v);
      }
      continue;
    }
    default:
      return fail("invalid escape");
    }
    if (keep) {
      scratch_.push_back(simple);
    }
  }
}

bool TextReader::hex4(char32_t &v) {
  // When fewer than four bytes are left, p_ moves to the end so that the failure reads as an end
  // of text.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail("EOF while parsing a string");
  }
  v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(p_[k]);
    if (h < 0) {
      return fail("invalid escape");
    }
    v = v * 16 + static_cast<char32_t>(h);
  }
  p_ += 4;
  return true;
}

// After the opening quotation mark of a string that is only skipped: checked
// against the grammar and not decoded, so a \u escape may name any code unit,
// a surrogate without its partner too.
bool TextReader::skip_string() {
  for (;;) {
    if (!string_run()) {
      return false;
    }
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    // A backslash.
    ++p_;
    if (p_ == end_) {
      return fail("EOF while parsing a string");
    }
    switch (*p_++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      break;
    case 'u': {
      char32_t ignored = 0;
      if (!hex4(ignored)) {
        return false;
      }
      break;
    }
    default:
      return fail("invalid escape");
    }
  }
}

// Text that runs out part way through the word, such as "tru" at the end, gives an end-of-text
// error. A differing byte, as in "trux", gives "expected ident".
bool TextReader::literal(std::string_view word) {
  const auto left = static_cast<std::size_t>(end_ - p_);
  if (left < word.size()) {
    if (std::string_view(p_, left) == word.substr(0, left)) {
      p_ = end_;
      return fail("EOF while parsing a value");
    }
    return fail("expected ident");
  }
  if (std::memcmp(p_, word.data(), word.size()) != 0) {
    return fail("expected ident");
  }
  p_ += word.size();
  return true;
}

// The caller must have checked that *p_ is '-' or a digit. Only the integer part builds magnitude.
// fits_u64 turns false once the next digit would exceed 2^64 - 1; 18446744073709551616, for
// example, does not fit. A leading zero followed by a digit, as in "01", is refused.
bool TextReader::number(Number &n) {
  n.begin = p_;
  if (*p_ == '-') {
    n.negative = true;
    ++p_;
  }
  if (p_ == end_) {
    return fail("EOF while parsing a value");
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) {
      return fail("invalid number");
    }
  } else if (is_digit(*p_)) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    while (p_ != end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (n.magnitude > (limit - d) / 10) {
        n.fits_u64 = false;
      } else {
        n.magnitude = n.magnitude * 10 + d;
      }
      ++p_;
    }
  } else {
    return fail("invalid number");
  }
  if (p_ != end_ && *p_ == '.') {
    // A fraction or an exponent makes the number a double, even when its value is whole, as in
    // "1.0" or "1e2".
    n.integer = false;
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) {
      return fail(p_ == end_ ? "EOF while parsing a value" : "invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) {
      ++p_;
    }
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    n.integer = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      ++p_;
    }
    if (p_ == end_ || !is_digit(*p_)) {
      return fail(p_ == end_ ? "EOF while parsing a value" : "invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) {
      ++p_;
    }
  }
  n.end = p_;
  return true;
}

// The same kinds of number as the tree reader of nlohmann::json makes:
// unsigned and signed 64-bit integers, everything else as a double.
bool TextReader::number_value(const Number &n, nlohmann::json &out) {
  // Examples: "-9223372036854775808" has magnitude 2^63, and 0 - magnitude wraps to exactly the
  // most negative int64; "-0" gives int64 0. Larger negatives, integers beyond 2^64 - 1 and all
  // non-integers are parsed as doubles from the whole text, sign included. "1e400" goes through
  // strtod to infinity and fails, while "1e-400" becomes 0.0 and is accepted.
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (n.integer && n.fits_u64) {
    if (!n.negative) {
      out = static_cast<std::uint64_t>(n.magnitude);
      return true;
    }
    if (n.magnitude <= most_negative) {
      out = static_cast<std::int64_t>(0 - n.magnitude);
      return true;
    }
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(n.begin, n.end, d);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    d = c_strtod(n.begin, n.end);
  }
  if (!std::isfinite(d)) {
    return fail("number out of range");
  }
  out = d;
  return true;
}

// The caller must have peeked a byte, so p_ is not at the end. For a literal, out is set before
// the word is checked, so after a failure out may hold a value anyway.
bool TextReader::read_scalar(nlohmann::json &out) {
  switch (*p_) {
  case '"': {
    ++p_;
    std::string_view s;
    if (!string_body(s)) {
      return false;
    }
    out = std::string(s);
    return true;
  }
  case 't':
    out = true;
    return literal("true");
  case 'f':
    out = false;
    return literal("false");
  case 'n':
    out = nullptr;
    return literal("null");
  default:
    if (*p_ == '-' || is_digit(*p_)) {
      Number n;
      return number(n) && number_value(n, out);
    }
    return fail("expected value");
  }
}

bool TextReader::skip_scalar() {
  switch (*p_) {
  case '"':
    ++p_;
    return skip_string();
  case 't':
    return literal("true");
  case 'f':
    return literal("false");
  case 'n':
    return literal("null");
  default:
    if (*p_ == '-' || is_digit(*p_)) {
      Number n;
      return number(n);
    }
    return fail("expected value");
  }
}

// Recursion is bounded by max_depth through begin_object and begin_array.
bool TextReader::read_value(nlohmann::json &out) {
  const int c = peek();
  if (c < 0) {
    return fail("EOF while parsing a value");
  }
  if (c == '{') {
    Seq seq;
    if (!begin_object(seq)) {
      return false;
    }
    out = nlohmann::json::object();
    auto &object = out.get_ref<nlohmann::json::object_t &>();
    std::string_view key;
    for (;;) {
      const Next next = next_key(seq, key);
      if (next == Next::end) {
        return true;
      }
      if (next == Next::error) {
        return false;
      }
      nlohmann::json value;
      // The key view may point into the scratch buffer, which the value reuses.
      std::string owned_key(key);
      if (!read_value(value)) {
        return false;
      }
      // A repeated key keeps its last value, as a parsed tree does.
      object.insert_or_assign(std::move(owned_key), std::move(value));
    }
  }
  if (c == '[') {
    Seq seq;
    if (!begin_array(seq)) {
      return false;
    }
    out = nlohmann::json::array();
    auto &array = out.get_ref<nlohmann::json::array_t &>();
    for (;;) {
      const Next next = next_element(seq);
      if (next == Next::end) {
        return true;
      }
      if (next == Next::error) {
        return false;
      }
      array.emplace_back();
      if (!read_value(array.back())) {
        return false;
      }
    }
  }
  return read_scalar(out);
}

// Strings are validated without being copied. Numbers still go through number_value, so an
// out-of-range number fails here just as it would when read.
bool TextReader::check_scalar() {
  if (*p_ == '"') {
    ++p_;
    std::string_view ignored;
    return string_body(ignored, false);
  }
  if (*p_ == '-' || is_digit(*p_)) {
    Number n;
    nlohmann::json ignored;
    return number(n) && number_value(n, ignored);
  }
  nlohmann::json ignored;
  return read_scalar(ignored);
}

// Follows the same grammar and gives the same error texts as read_value, but builds nothing.
// Repeated keys pass unnoticed.
bool TextReader::check_value() {
  const int c = peek();
  if (c < 0) {
    return fail("EOF while parsing a value");
  }
  if (c == '{') {
    Seq seq;
    if (!begin_object(seq)) {
      return false;
    }
    std::string_view key;
    for (;;) {
      const Next next = next_key(seq, key);
      if (next == Next::end) {
        return true;
      }
      if (next == Next::error || !check_value()) {
        return false;
      }
    }
  }
  if (c == '[') {
    Seq seq;
    if (!begin_array(seq)) {
      return false;
    }
    for (;;) {
      const Next next = next_element(seq);
      if (next == Next::end) {
        return true;
      }
      if (next == Next::error || !check_value()) {
        return false;
      }
    }
  }
  return check_scalar();
}

// Example "[{"a":1},2]": '[' pushes ']'; '{' pushes '}' and its key and colon are consumed; 1 is
// skipped; then '}' pops; the comma is followed by 2, which is skipped; ']' pops, and the empty
// stack ends the value. No depth limit applies here, and number ranges and surrogate pairs are not
// checked.
bool TextReader::skip_value() {
  // Iterative, so that no nesting depth can exhaust the stack. Each byte of
  // `open` is the closing bracket of one open array or object.
  std::string open;
  for (;;) {
    int c = peek();
    if (c < 0) {
      return fail("EOF while parsing a value");
    }
    if (c == '{' || c == '[') {
      ++p_;
      const char close = c == '{' ? '}' : ']';
      open.push_back(close);
      c = peek();
      if (c == close) {
        ++p_;
        open.pop_back();
      } else if (close == '}') {
        if (c < 0) {
          return fail("EOF while parsing an object");
        }
        if (c != '"') {
          return fail("key must be a string");
        }
        ++p_;
        if (!skip_string()) {
          return false;
        }
        c = peek();
        if (c != ':') {
          return fail(c < 0 ? "EOF while parsing an object" : "expected `:`");
        }
        ++p_;
        continue;
      } else {
        continue;
      }
    } else if (!skip_scalar()) {
      return false;
    }
    // A value has ended: close what ends here, or move to the next value.
    for (;;) {
      if (open.empty()) {
        return true;
      }
      const char close = open.back();
      c = peek();
      if (c < 0) {
        return fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      }
      if (c == close) {
        ++p_;
        open.pop_back();
        continue;
      }
      if (c != ',') {
        return fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++p_;
      c = peek();
      if (c == close) {
        return fail("trailing comma");
      }
      // Inside an object, each comma must be followed by a key and a colon before the next value.
      if (close == '}') {
        if (c < 0) {
          return fail("EOF while parsing an object");
        }
        if (c != '"') {
          return fail("key must be a string");
        }
        ++p_;
        if (!skip_string()) {
          return false;
        }
        c = peek();
        if (c != ':') {
          return fail(c < 0 ? "EOF while parsing an object" : "expected `:`");
        }
        ++p_;
      }
      break;
    }
  }
}

// Reports what actually stands there, for example "invalid type: integer `1`, expected a boolean".
// Objects and arrays are named without being read. A malformed scalar gives its own syntax error
// instead.
bool TextReader::fail_invalid_type(std::string_view expected) {
  const int c = peek();
  if (c < 0) {
    return fail("EOF while parsing a value");
  }
  if (c == '{') {
    return fail(invalid_type_text("map", expected));
  }
  if (c == '[') {
    return fail(invalid_type_text("sequence", expected));
  }
  nlohmann::json value;
  if (!read_scalar(value)) {
    return false;
  }
  return fail(invalid_type_text(describe_json_value(value), expected));
}

bool TextReader::read_string(std::string &out, std::string_view expected) {
  std::string_view s;
  if (!read_string_view(s, expected)) {
    return false;
  }
  // An unescaped view points into the text and never equals scratch_'s buffer. Moving scratch_ out
  // and then clearing it leaves an empty buffer that can be used again.
  if (s.data() == scratch_.data()) {
    // Unescaped into the scratch buffer: hand that over rather than copy it.
    out = std::move(scratch_);
    scratch_.clear();
  } else {
    out.assign(s);
  }
  return true;
}

bool TextReader::read_string_view(std::string_view &out, std::string_view expected) {
  if (peek() != '"') {
    return fail_invalid_type(expected);
  }
  ++p_;
  return string_body(out);
}

// Anything other than the two words goes to fail_invalid_type with the caller's expected text.
bool TextReader::read_bool(bool &out, std::string_view expected) {
  const int c = peek();
  if (c == 't' && end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    out = false;
    return true;
  }
  return fail_invalid_type(expected);
}

// Never fails: on false, p_ stays at the value after white space, so the caller can read it as
// another kind.
bool TextReader::take_null() {
  if (peek() == 'n' && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
    p_ += 4;
    return true;
  }
  return false;
}

// Examples: "5" gives 5 and "-0" gives 0. "4294967296" and "-1" give "invalid value: integer `…`,
// expected u32". "1.0" and "-0.0" give "invalid type: floating point `…`, expected u32".
bool TextReader::read_u32(std::uint32_t &out) {
  const int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) {
    return fail_invalid_type("u32");
  }
  Number n;
  if (!number(n)) {
    return false;
  }
  if (n.integer && n.fits_u64) {
    if (!n.negative && n.magnitude <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(n.magnitude);
      return true;
    }
    // "-0" is the integer zero.
    if (n.negative && n.magnitude == 0) {
      out = 0;
      return true;
    }
  }
  nlohmann::json value;
  if (!number_value(n, value)) {
    return false;
  }
  if (value.is_number_float()) {
    return fail(invalid_type_text(describe_json_value(value), "u32"));
  }
  return fail(invalid_value_text(describe_json_value(value), "u32"));
}

// Only white space may follow the top-level value.
bool TextReader::finish() {
  if (peek() >= 0) {
    return fail("trailing characters");
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tagged records

TagKey match_tag_key(TextReader &reader, TextReader::Seq &seq, std::string_view tag_key,
                     std::string_view &other_key) {
  std::string_view key;
  switch (reader.next_key(seq, key)) {
  case TextReader::Next::end:
    return TagKey::end;
  case TextReader::Next::error:
    return TagKey::error;
  case TextReader::Next::item:
    break;
  }
  if (key == tag_key) {
    return TagKey::tag;
  }
  other_key = key;
  return TagKey::other;
}

// The pointers point into this TaggedText's own entries and elements. The PutAside is usable only
// while these stay alive and unchanged.
PutAside TaggedText::put_aside() const {
  PutAside rest;
  rest.array_form = array_form;
  rest.entries.reserve(entries.size());
  for (const auto &[key, value] : entries) {
    rest.entries.emplace_back(key, &value);
  }
  rest.elements.reserve(elements.size());
  for (const auto &value : elements) {
    rest.elements.push_back(&value);
  }
  return rest;
}

namespace {

// kind becomes the position of the name in kinds. An unknown name gives the unknown-variant text
// listing every kind.
bool read_kind(TextReader &reader, std::span<const std::string_view> kinds, std::size_t &kind) {
  if (reader.peek() != '"') {
    return reader.fail_invalid_type("variant identifier");
  }
  std::string name;
  if (!reader.read_string(name)) {
    return false;
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == name) {
      kind = i;
      return true;
    }
  }
  return reader.fail(unknown_variant_text(name, kinds));
}

} // namespace

// In object form the tag may stand anywhere among the keys, and every other key, repeats included,
// is read as a value into entries in text order. A missing tag is reported at the closing brace
// and a second tag at once. In array form the first element is the tag and the rest go to
// elements; an empty array lacks the tag. Anything else gets the invalid-type text with
// expected_shape.
bool read_tagged(TextReader &reader, std::string_view tag_key,
                 std::span<const std::string_view> kinds, std::string_view expected_shape,
                 TaggedText &out) {
  out.entries.clear();
  out.elements.clear();
  const int c = reader.peek();
  TextReader::Seq seq;
  if (c == '{') {
    out.array_form = false;
    if (!reader.begin_object(seq)) {
      return false;
    }
    bool tag_met = false;
    for (;;) {
      std::string_view key;
      switch (match_tag_key(reader, seq, tag_key, key)) {
      case TagKey::error:
        return false;
      case TagKey::end:
        return tag_met || reader.fail(missing_field_text(tag_key));
      case TagKey::tag:
        if (tag_met) {
          return reader.fail(duplicate_field_text(tag_key));
        }
        tag_met = true;
        if (!read_kind(reader, kinds, out.kind)) {
          return false;
        }
        break;
      case TagKey::other:
        out.entries.emplace_back(std::string(key), nlohmann::json());
        if (!reader.read_value(out.entries.back().second)) {
          return false;
        }
        break;
      }
    }
  }
  if (c == '[') {
    out.array_form = true;
    if (!reader.begin_array(seq)) {
      return false;
    }
    switch (reader.next_element(seq)) {
    case TextReader::Next::error:
      return false;
    case TextReader::Next::end:
      return reader.fail(missing_field_text(tag_key));
    case TextReader::Next::item:
      break;
    }
    if (!read_kind(reader, kinds, out.kind)) {
      return false;
    }
    for (;;) {
      switch (reader.next_element(seq)) {
      case TextReader::Next::error:
        return false;
      case TextReader::Next::end:
        return true;
      case TextReader::Next::item:
        break;
      }
      out.elements.emplace_back();
      if (!reader.read_value(out.elements.back())) {
        return false;
      }
    }
  }
  return reader.fail_invalid_type(expected_shape);
}

// Does the same as read_kind, for a tree that is already parsed.
std::expected<std::size_t, ErrorText> kind_from_value(const nlohmann::json &value,
                                                      std::span<const std::string_view> kinds) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(describe_json_value(value), "variant identifier"));
  }
  const auto &name = value.get_ref<const nlohmann::json::string_t &>();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == name) {
      return i;
    }
  }
  return std::unexpected(unknown_variant_text(name, kinds));
}

// Unlike read_tagged, this reports neither a missing nor a repeated tag: out.tag stays null when
// an object has no tag key or an array is empty, so the caller must test it. The pointers point
// into value, which must outlive the result.
std::expected<TaggedValue, ErrorText> split_tagged_value(const nlohmann::json &value,
                                                         std::string_view tag_key,
                                                         std::string_view expected_shape) {
  TaggedValue out;
  if (value.is_object()) {
    for (const auto &[key, entry] : value.get_ref<const nlohmann::json::object_t &>()) {
      if (key == tag_key) {
        out.tag = &entry;
      } else {
        out.rest.entries.emplace_back(key, &entry);
      }
    }
    return out;
  }
  if (value.is_array()) {
    out.rest.array_form = true;
    const auto &array = value.get_ref<const nlohmann::json::array_t &>();
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (i == 0) {
        out.tag = &array[0];
      } else {
        out.rest.elements.push_back(&array[i]);
      }
    }
    return out;
  }
  return std::unexpected(invalid_type_text(describe_json_value(value), expected_shape));
}

std::expected<std::string, ErrorText> string_from_value(const nlohmann::json &value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(describe_json_value(value), "a string"));
  }
  return value.get_ref<const nlohmann::json::string_t &>();
}

std::expected<bool, ErrorText> bool_from_value(const nlohmann::json &value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type_text(describe_json_value(value), "a boolean"));
  }
  return value.get<bool>();
}

// Both integer kinds are range-checked: -1 and 4294967296 give invalid value. A floating-point
// value such as 3.0 gives invalid type.
std::expected<std::uint32_t, ErrorText> u32_from_value(const nlohmann::json &value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
    return std::unexpected(invalid_value_text(describe_json_value(value), "u32"));
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return static_cast<std::uint32_t>(n);
    }
    return std::unexpected(invalid_value_text(describe_json_value(value), "u32"));
  }
  return std::unexpected(invalid_type_text(describe_json_value(value), "u32"));
}

} // namespace quorrel::json_read

namespace quorrel {

// Texts for the two kinds that text reading never produces: binary gives "byte array" and
// discarded gives "unit value". The final return covers values outside the listed kinds.
std::string describe_json_value(const nlohmann::json &value) {
  using nlohmann::json;
  switch (value.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case json::value_t::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case json::value_t::number_float:
    return "floating point `" + json_read::format_floating_point(value.get<double>()) + "`";
  case json::value_t::string:
    return "string " + util::quote_escaped(value.get_ref<const json::string_t &>());
  case json::value_t::array:
    return "sequence";
  case json::value_t::object:
    return "map";
  case json::value_t::binary:
    return "byte array";
  case json::value_t::discarded:
    return "unit value";
  }
  return "unit value";
}

} // namespace quorrel

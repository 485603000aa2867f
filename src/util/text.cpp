/*
 * Validates, trims, repairs and quotes UTF-8 text. decode_one is the only decoder and accepts only
 * well-formed sequences; trim_white_space, is_valid_utf8 and decode_utf8_lossy each walk the bytes
 * with it. invalid_run tells the lossy decoder how many bytes one replacement covers, and
 * quote_escaped and system_error_text build the texts that error messages show.
 */
#include "util/text.hpp"

#include <cstring>
#include <string>

namespace quorrel::util {
namespace {

// Decodes one well-formed UTF-8 sequence at `pos`; returns its length, or 0
// when the bytes there are not a well-formed sequence.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t &out) {
  // Bytes are read as unsigned so that comparisons with 0x80 and above hold where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The allowed range for the second byte. It is narrowed per lead byte to shut out overlong forms
  // (E0, F0), surrogates (ED) and code points past U+10FFFF (F4). Later bytes always take 80..BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out because they can only start overlong two-byte forms. F5..FF and lone
  // continuation bytes fall to the final else.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as ill-formed, so nothing is read past the
  // end.
  if (pos + len > s.size())
    return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max)
      return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

// Length of the maximal ill-formed prefix at `pos`, so that each one becomes a
// single U+FFFD (the usual "substitution of maximal subparts").
std::size_t invalid_run(std::string_view s, std::size_t pos) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    // A byte that cannot start a sequence is replaced on its own.
    return 1;
  }
  // Counts the lead byte plus the continuation bytes that still fit a well-formed sequence,
  // stopping at the first that does not or at the end. decode_one has already failed here, so the
  // result is at least 1, and the lossy loop always advances. For E2 82 41 it returns 2, and 'A'
  // then decodes alone.
  std::size_t i = 1;
  for (; i < len && pos + i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max)
      break;
  }
  return i;
}

} // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp))
      break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character (at most 4 bytes back).
    std::size_t start = end - 1;
    // Continuation bytes are 10xxxxxx, so the walk stops at a lead byte, at begin, or after three
    // steps. Example: 'a' E3 80 80 with end 4 gives start 3, 2, 1. decode_one at 1 returns 3 and
    // U+3000, so end becomes 1.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(text, start, cp);
    // A length other than end - start means the tail is not one whole character, such as a stray
    // continuation byte. Such a tail stays, and so does a character that is not white space.
    if (len != end - start || !is_unicode_white_space(cp))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Fast path for ASCII runs.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(bytes, pos, cp);
    if (len == 0)
      return false;
    pos += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // The output can outgrow this reservation, because each replaced run becomes three bytes.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(bytes, pos, cp);
    if (len != 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      // The UTF-8 bytes of U+FFFD.
      out.append("\xEF\xBF\xBD");
      pos += invalid_run(bytes, pos);
    }
  }
  return out;
}

std::string quote_escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\u{";
        if (c >= 0x10)
          out += hex[c >> 4];
        out += hex[c & 0xF];
        out += '}';
      } else {
        out += ch;
      }
    }
  }
  out += '"';
  return out;
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char *description = strerror_r(error_number, buffer, sizeof buffer);
  // For ENOENT on Linux this gives "No such file or directory (os error 2)", which is the text the
  // action tests expect.
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace quorrel::util

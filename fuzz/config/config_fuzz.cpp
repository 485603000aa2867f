// Both board readers on arbitrary bytes. Besides not crashing or hanging,
// what the text reader accepts must be accepted alike by the value reader
// on nlohmann's parse of the same bytes, and every board must come back
// unchanged from its file form and its value form.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a \u escape starting at text[i] ("\uXXXX"), or -1.
long escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
    return -1;
  }
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) {
      return -1;
    }
  }
  return std::strtol(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16);
}

// The text with what a tree cannot hold but the JSON grammar allows put in
// plain terms: numbers beyond a double become 0.5 and surrogate escapes
// without their partner become \u003f. The text reader accepts those only
// in skipped values, which the value reader does not look at, so on this
// text both readers must agree. Anything else is copied unchanged.
std::string with_stand_ins(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool in_string = false;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && i + 1 < text.size()) {
        const long unit = escape_at(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long low = escape_at(text, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 12;
          } else {
            out.append("\\u003f");
            i += 6;
          }
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out.append("\\u003f");
          i += 6;
          continue;
        }
        out.append(text.substr(i, 2));
        i += 2;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() &&
             std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
        ++end;
      }
      const std::string number(text.substr(i, end - i));
      char *stop = nullptr;
      const double d = std::strtod(number.c_str(), &stop);
      const bool whole = stop == number.c_str() + number.size();
      out.append(whole && std::isinf(d) ? "0.5" : number);
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto from_text = quorrel::config_from_json_text(text);

  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    value = nlohmann::json::parse(with_stand_ins(text), nullptr, false);
  }
  if (!value.is_discarded()) {
    const auto from_value = quorrel::config_from_value(value);
    if (from_text && (!from_value || *from_value != *from_text)) {
      std::abort();
    }
    if (!from_value && from_value.error().empty()) {
      std::abort();
    }
  } else if (from_text) {
    std::abort();
  }

  if (from_text) {
    const std::string file = quorrel::config_to_file_text(*from_text);
    const auto again = quorrel::config_from_json_text(file);
    if (!again || *again != *from_text || quorrel::config_to_file_text(*again) != file) {
      std::abort();
    }
    const auto from_tree = quorrel::config_from_value(quorrel::config_to_value(*from_text));
    if (!from_tree || *from_tree != *from_text) {
      std::abort();
    }
    const auto command =
        quorrel::config_from_json_text(quorrel::config_to_command_text(*from_text));
    if (!command || *command != *from_text) {
      std::abort();
    }
  } else if (from_text.error().empty()) {
    std::abort();
  }
  return 0;
}

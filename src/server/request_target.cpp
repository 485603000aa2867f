#include "server/request_target.hpp"

namespace quorrel::server {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// unreserved and sub-delims of RFC 3986, plus `extra`.
bool is_host_char(char c, std::string_view extra) {
  return is_alpha(c) || is_digit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos ||
         extra.find(c) != std::string_view::npos;
}

// Characters of a host, percent-escapes checked.
bool valid_host_text(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
        return false;
      i += 2;
    } else if (!is_host_char(text[i], extra)) {
      return false;
    }
  }
  return true;
}

// The authority of an http URI: a host that is not empty and an optional
// port of digits. User information is refused (RFC 9110 section 4.2.4).
bool valid_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1)
      return false;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      return false;
    if (!rest.empty())
      port = rest.substr(1);
    if (!valid_host_text(host, ":"))
      return false;
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty() || !valid_host_text(host, ""))
      return false;
  }
  for (char c : port) {
    if (!is_digit(c))
      return false;
  }
  return true;
}

bool starts_with_http_scheme(std::string_view target) {
  constexpr std::string_view scheme = "http://";
  if (target.size() < scheme.size())
    return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = target[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    if (c != scheme[i])
      return false;
  }
  return true;
}

} // namespace

std::string_view route_path(std::string_view target) {
  if (!target.starts_with('/')) {
    // The absolute form: "http://" authority path-abempty ["?" query]. An
    // absolute URI has no fragment.
    if (!starts_with_http_scheme(target) || target.find('#') != std::string_view::npos)
      return target;
    const std::string_view rest = target.substr(7);
    const auto path_start = rest.find_first_of("/?");
    if (!valid_authority(rest.substr(0, path_start)))
      return target;
    // An empty path is the root (RFC 9110 section 4.2.3).
    if (path_start == std::string_view::npos || rest[path_start] == '?')
      return "/";
    target = rest.substr(path_start);
  }
  return target.substr(0, target.find('?'));
}

} // namespace quorrel::server

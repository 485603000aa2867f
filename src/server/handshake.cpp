/*
 * Decides whether a request may become a WebSocket and writes the 101 answer. check_upgrade tests
 * method, Connection, Upgrade, key, Sec-WebSocket-Version and HTTP version in that order and
 * returns the first failure as a status, reason and text; the connection code either turns that
 * into an answer or sends switching_protocols, whose accept value is derived from the client's
 * key.
 */
#include "server/handshake.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include "util/text.hpp"

namespace quorrel::server {
namespace {

namespace detail = boost::beast::detail;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Lowers only A to Z, so any other byte, including UTF-8 continuation bytes, must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

} // namespace

std::optional<Refusal> check_upgrade(const UpgradeRequest &req) {
  if (!req.get) {
    return Refusal{405, "Method Not Allowed", "Request method must be `GET`"};
  }
  bool has_upgrade = false;
  // A Connection value that is not valid UTF-8 counts as missing; otherwise "upgrade" may appear
  // anywhere after lowering, so "keep-alive, Upgrade" passes.
  if (req.connection && util::is_valid_utf8(*req.connection)) {
    std::string lowered(*req.connection);
    for (char &c : lowered) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    }
    has_upgrade = lowered.find("upgrade") != std::string::npos;
  }
  if (!has_upgrade) {
    return Refusal{400, "Bad Request", "Connection header did not include 'upgrade'"};
  }
  // The whole Upgrade value must be "websocket" apart from ASCII case, so "websocket, h2c" is
  // refused.
  if (!req.upgrade || !ascii_iequals(*req.upgrade, "websocket")) {
    return Refusal{400, "Bad Request", "`Upgrade` header did not include 'websocket'"};
  }
  // Only the key's presence is checked, not its length or form.
  if (!req.key) {
    return Refusal{400, "Bad Request", "`Sec-WebSocket-Key` header missing"};
  }
  // The version is compared as exact text, so " 13" or "8, 13" is refused.
  if (!req.websocket_version || *req.websocket_version != "13") {
    return Refusal{400, "Bad Request", "`Sec-WebSocket-Version` header did not include '13'"};
  }
  // Only an HTTP/1.1 request can be upgraded.
  if (req.version != 11) {
    return Refusal{426, "Upgrade Required",
                   "WebSocket request couldn't be upgraded since no upgrade state was present"};
  }
  return std::nullopt;
}

std::string accept_value(std::string_view key) {
  // The fixed handshake GUID: the key is SHA-1 hashed together with it and the 20-byte digest is
  // base64 encoded, giving a 28-character value.
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  detail::sha1_context ctx;
  detail::init(ctx);
  detail::update(ctx, key.data(), key.size());
  detail::update(ctx, guid.data(), guid.size());
  unsigned char digest[detail::sha1_context::digest_size];
  detail::finish(ctx, digest);
  std::string out(detail::base64::encoded_size(sizeof digest), '\0');
  // Trimmed to the length actually written by the encoder.
  out.resize(detail::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

std::string switching_protocols(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\n"
         "upgrade: websocket\r\nsec-websocket-accept: " +
         accept_value(key) + "\r\n\r\n";
}

} // namespace quorrel::server

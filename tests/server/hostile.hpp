#pragma once
// Huge first messages as anyone on the network could send them (no pairing
// code needed), and the process's memory figures to judge what they cost.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "server/wire_client.hpp"

namespace quorrel::testing {

// The largest message the WebSocket layer takes, and the largest frame.
inline constexpr std::size_t hostile_message_bytes = 64 * 1024 * 1024;
inline constexpr std::size_t hostile_frame_bytes = 16 * 1024 * 1024;

// A text of exactly `bytes` bytes: `head`, then `unit` repeated (the last
// copy cut short by `last` bytes), then `tail`.
inline std::string fill(std::size_t bytes, std::string_view head, std::string_view unit,
                        std::string_view tail) {
  std::string out;
  out.reserve(bytes);
  out += head;
  while (out.size() + unit.size() + tail.size() <= bytes)
    out += unit;
  out.append(bytes - out.size() - tail.size(), ' ');
  out += tail;
  return out;
}

// What decoders that build a tree of every entry pay most for: millions of
// empty objects nobody reads.
inline std::string empty_objects_message(std::size_t bytes = hostile_message_bytes) {
  return fill(bytes, R"({"x":[{})", ",{}", R"(],"type":"ping"})");
}

// A "hello" whose code is one long string: what a kind reads is kept.
inline std::string long_code_message(std::size_t bytes = hostile_message_bytes) {
  return fill(bytes, R"({"type":"hello","code":")", "0123456789abcdef", R"("})");
}

// One long string of DEL characters: its description would be six times as
// long as the text.
inline std::string long_string_message(std::size_t bytes = hostile_message_bytes) {
  return fill(bytes, "\"", "\x7F", "\"");
}

// Sends `message` as one text message in frames of `frame` bytes. The mask
// key is zero, so the payload goes out as it is, without a copy.
inline bool send_in_frames(WireClient &client, std::string_view message,
                           std::size_t frame = hostile_frame_bytes) {
  bool first = true;
  while (!message.empty()) {
    const std::size_t n = std::min(frame, message.size());
    const bool fin = n == message.size();
    std::string head;
    head += static_cast<char>((fin ? 0x80 : 0) | (first ? 1 : 0));
    head += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i)
      head += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    head.append(4, '\0');
    if (!client.try_send_raw(head) || !client.try_send_raw(message.substr(0, n)))
      return false;
    message.remove_prefix(n);
    first = false;
  }
  return true;
}

// A field of /proc/self/status in bytes (VmHWM: the peak resident set;
// VmRSS: the resident set now), or 0.
inline std::size_t status_bytes(const char *field) {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr)
    return 0;
  char line[256];
  std::size_t kib = 0;
  const std::size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
      kib = std::strtoull(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib * 1024;
}

// Starts the peak resident set afresh from the present one; false where the
// kernel does not allow it.
inline bool reset_peak_rss() {
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr)
    return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

} // namespace quorrel::testing

/*
 * Watches the frame headers in the bytes a phone sends and refuses any frame longer than
 * max_frame_bytes as soon as its header is complete. Payload bytes are skipped without being
 * looked at, and the state carries over from one call to the next.
 */
#include "server/phone_socket.hpp"

namespace quorrel::server {

bool FrameLimit::feed(const unsigned char *p, std::size_t n) {
  while (n > 0) {
    if (skip_ > 0) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
      skip_ -= k;
      p += k;
      n -= k;
      continue;
    }
    header_[have_++] = *p++;
    --n;
    if (have_ < 2)
      continue;
    // need is 2 bytes, plus 2 or 8 for an extended length, plus 4 when the mask bit is set. For
    // example, 0x81 0xFE gives 2 + 2 + 4 = 8.
    const unsigned len7 = header_[1] & 0x7Fu;
    const unsigned need = 2u +
                          (len7 == 126   ? 2u
                           : len7 == 127 ? 8u
                                         : 0u) +
                          ((header_[1] & 0x80u) != 0 ? 4u : 0u);
    if (have_ < need)
      continue;
    std::uint64_t len = len7;
    if (len7 == 126) {
      len = (std::uint64_t{header_[2]} << 8) | header_[3];
    } else if (len7 == 127) {
      len = 0;
      for (int i = 2; i < 10; ++i)
        len = (len << 8) | header_[i];
    }
    if (len > max_frame_bytes)
      return false;
    skip_ = len;
    have_ = 0;
  }
  return true;
}

} // namespace quorrel::server

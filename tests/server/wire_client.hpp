/*
 * A blocking IPv4 client on a loopback port. It writes HTTP requests and WebSocket frames as raw
 * bytes and reads every reply into one buffer_. Both read_answer and parse_frame consume from the
 * front of that buffer, so bytes that came right after the 101 head stay there for the next frame.
 * The usual order is upgrade(), then send_text or send_frame, then next_text or next_frame. Every
 * read waits in fill_status, which polls with a timeout, so a silent server ends a wait instead of
 * hanging the test.
 */
#pragma once
// A blocking client that speaks HTTP and WebSocket frames byte by byte, so
// that tests see exactly what the server writes and can send what no
// well-behaved client library would (unmasked or oversized frames, broken
// UTF-8, a bare control frame before "hello").
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel::testing {

struct HttpAnswer {
  int status = 0;
  // Ends with the blank line, so for a 101 answer nothing after it is taken from the buffer.
  std::string head; // status line and headers, up to and including the blank line
  std::vector<std::pair<std::string, std::string>> headers; // in order, names lower-cased
  std::string body;

  // Linear search that gives the first match; the name must already be lower case to match.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto &[n, v] : headers) {
      if (n == name)
        return v;
    }
    return std::nullopt;
  }
};

struct Frame {
  int opcode = 0;
  bool fin = true;
  std::string payload;
};

// What waiting for the next frame gave.
enum class WaitResult { frame, eof, timeout };

class WireClient {
public:
  // Connects at once and throws on failure, so a constructed client always holds a connected
  // socket.
  explicit WireClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~WireClient() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  WireClient(const WireClient &) = delete;
  WireClient &operator=(const WireClient &) = delete;
  // The source's fd is set to -1 so its destructor leaves the socket open; rng_ is not moved and
  // gets a fresh seed.
  WireClient(WireClient &&other) noexcept
      : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

  int fd() const { return fd_; }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, so
      // the loop can throw. Partial sends are resumed from where they stopped.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0)
        throw std::runtime_error("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sends without throwing; false once the server has gone.
  bool try_send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one HTTP answer; the body is read by Content-Length unless `head`.
  std::optional<HttpAnswer>
  read_answer(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::size_t end;
    // Reads until the whole head is buffered; anything past it stays in buffer_.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout))
        return std::nullopt;
    }
    HttpAnswer answer;
    answer.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    std::size_t line_end = answer.head.find("\r\n");
    const std::string status_line = answer.head.substr(0, line_end);
    // Takes the three characters after the first space: "HTTP/1.1 101 Switching Protocols" gives
    // 101.
    answer.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    std::size_t pos = line_end + 2;
    // Stops at the final blank line, which takes the last two characters of head.
    while (pos < answer.head.size() - 2) {
      line_end = answer.head.find("\r\n", pos);
      const std::string line = answer.head.substr(pos, line_end - pos);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // Only leading spaces are stripped; trailing ones stay in the value.
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      answer.headers.emplace_back(std::move(name), std::move(value));
      pos = line_end + 2;
    }
    // A HEAD-style answer carries a Content-Length with no body, so reading one here would wait
    // for bytes that never come.
    if (!head) {
      if (auto length = answer.header("content-length")) {
        const auto n = std::stoul(*length);
        while (buffer_.size() < n) {
          if (!fill(timeout))
            return std::nullopt;
        }
        answer.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
      }
    }
    return answer;
  }

  // Each header in extra_headers must end with CRLF. The CRLF added after them forms the blank
  // line.
  std::string request(std::string_view method, std::string_view target,
                      std::string_view extra_headers = "", std::string_view version = "HTTP/1.1") {
    std::string req(method);
    req += ' ';
    req += target;
    req += ' ';
    req += version;
    req += "\r\nHost: 127.0.0.1\r\n";
    req += extra_headers;
    req += "\r\n";
    return req;
  }

  static constexpr std::string_view sample_key = "dGhlIHNhbXBsZSBub25jZQ==";

  static std::string upgrade_headers(std::string_view key = sample_key) {
    return "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: " +
           std::string(key) + "\r\n";
  }

  // Opens the WebSocket; gives the 101 answer (or whatever came).
  std::optional<HttpAnswer> upgrade(std::string_view extra = "") {
    // The answer is read as a head only, so the first frame after the 101 waits in the buffer for
    // next_frame.
    send_raw(request("GET", "/ws", upgrade_headers() + std::string(extra)));
    return read_answer(true);
  }

  std::string frame_bytes(int opcode, std::string_view payload, bool fin = true,
                          bool masked = true) {
    std::string out;
    // FIN is the top bit, so a final text frame (opcode 1) starts with 0x81.
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const unsigned char mask_bit = masked ? 0x80 : 0;
    // Lengths under 126 fit in seven bits. A 200-byte payload gives the marker 126, then 0x00 and
    // 0xC8. Lengths over 0xFFFF get marker 127 and eight big-endian bytes.
    if (payload.size() < 126) {
      out += static_cast<char>(mask_bit | payload.size());
    } else if (payload.size() <= 0xFFFF) {
      out += static_cast<char>(mask_bit | 126);
      out += static_cast<char>(payload.size() >> 8);
      out += static_cast<char>(payload.size() & 0xFF);
    } else {
      out += static_cast<char>(mask_bit | 127);
      for (int i = 7; i >= 0; --i)
        out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    }
    // Unmasked frames go out as they are. This lets tests send frames a client must not send.
    if (!masked)
      return out + std::string(payload);
    unsigned char key[4];
    for (auto &k : key)
      k = static_cast<unsigned char>(rng_());
    out.append(reinterpret_cast<char *>(key), 4);
    const std::size_t start = out.size();
    out += payload;
    // Each payload byte i is XORed with key[i % 4], the masking a server must undo.
    for (std::size_t i = 0; i < payload.size(); ++i)
      out[start + i] ^= static_cast<char>(key[i % 4]);
    return out;
  }

  void send_frame(int opcode, std::string_view payload, bool fin = true, bool masked = true) {
    send_raw(frame_bytes(opcode, payload, fin, masked));
  }
  void send_text(std::string_view text) { send_frame(1, text); }

  WaitResult next_frame(Frame &frame, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Parses before reading, so frames already buffered are returned without waiting on the
    // socket.
    for (;;) {
      if (parse_frame(frame))
        return WaitResult::frame;
      const int got = fill_status(timeout);
      if (got == 0)
        return WaitResult::eof;
      if (got < 0)
        return WaitResult::timeout;
    }
  }

  // The next frame, which must be a text frame; empty when none came.
  std::string next_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Frame frame;
    // Both a missing frame and a frame of another opcode give the marker text, which never equals
    // a real message.
    if (next_frame(frame, timeout) != WaitResult::frame || frame.opcode != 1) {
      return "<no text frame>";
    }
    return frame.payload;
  }

  // Waits until the server closes the connection; false on timeout or data.
  bool closed_without_data(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Bytes already buffered count as data, so the answer is false even if the server then closes.
    if (!buffer_.empty())
      return false;
    return fill_status(timeout) == 0 && buffer_.empty();
  }

  // Everything the server still sends until it closes the connection;
  // nothing when it keeps the connection open past `timeout`.
  std::optional<std::string>
  rest_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The time left is worked out again on each pass, so the whole wait stays within timeout
      // however many chunks arrive.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      const int got = fill_status(left);
      // On end of stream, everything buffered so far is handed over, including earlier leftovers,
      // and the buffer is left empty.
      if (got == 0)
        return std::exchange(buffer_, std::string());
      if (got < 0)
        return std::nullopt;
    }
  }

  // Ends the client's side of the connection (a TCP half-close).
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  // Whether nothing at all arrives within `timeout` and the connection stays open.
  bool quiet_for(std::chrono::milliseconds timeout) {
    return buffer_.empty() && fill_status(timeout) < 0;
  }

private:
  bool parse_frame(Frame &frame) {
    // When the frame is incomplete, false is returned and nothing is consumed, so next_frame can
    // read more and parse again from the same start.
    if (buffer_.size() < 2)
      return false;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    std::size_t pos = 2;
    std::uint64_t len = b(1) & 0x7F;
    if (len == 126) {
      if (buffer_.size() < 4)
        return false;
      len = (std::uint64_t{b(2)} << 8) | b(3);
      pos = 4;
    } else if (len == 127) {
      if (buffer_.size() < 10)
        return false;
      len = 0;
      for (int i = 2; i < 10; ++i)
        len = (len << 8) | b(static_cast<std::size_t>(i));
      pos = 10;
    }
    const bool masked = (b(1) & 0x80) != 0;
    // The four mask-key bytes are skipped and the payload is copied without unmasking.
    if (masked)
      pos += 4;
    if (buffer_.size() < pos + len)
      return false;
    frame.opcode = b(0) & 0x0F;
    frame.fin = (b(0) & 0x80) != 0;
    frame.payload = buffer_.substr(pos, static_cast<std::size_t>(len));
    buffer_.erase(0, pos + static_cast<std::size_t>(len));
    return true;
  }

  bool fill(std::chrono::milliseconds timeout) { return fill_status(timeout) > 0; }

  // 1: bytes read, 0: end of stream (or reset), -1: timeout.
  int fill_status(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A poll error is reported the same as a timeout.
    if (ready <= 0)
      return -1;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
      return 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return 1;
  }

  int fd_ = -1;
  std::string buffer_;
  std::minstd_rand rng_{std::random_device{}()};
};

} // namespace quorrel::testing

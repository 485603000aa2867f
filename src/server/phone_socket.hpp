#pragma once
// The socket under a phone's WebSocket. Beast's stream sits on top of it; it
// adds what the WebSocket layer does not offer itself:
// - bytes that the HTTP reader had already taken are read first;
// - a frame longer than 16 MiB is refused as soon as its header is read
//   (Beast limits only whole messages);
// - writes can be swallowed, so that the stream can be opened without a
//   handshake of its own and so that a connection dropped before its first
//   message gets no automatic answer;
// - after the Close frame has been written, reads stop, so that closing does
//   not wait for the phone's answering Close frame.
// Included only by the session's translation unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/append.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>

#include "server/server_core.hpp"

namespace quorrel::server {

inline constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t max_frame_bytes = 16 * 1024 * 1024;

// Follows the frame headers (RFC 6455 section 5.2) in the bytes read.
class FrameLimit {
public:
  // False when a frame is longer than max_frame_bytes.
  bool feed(const unsigned char *p, std::size_t n);

private:
  std::uint64_t skip_ = 0;
  unsigned char header_[14] = {};
  unsigned have_ = 0;
};

class PhoneSocket {
public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  PhoneSocket(tcp::socket socket, std::string early_bytes)
      : socket_(std::move(socket)), early_(std::move(early_bytes)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket &next_layer() noexcept { return socket_; }

  bool swallow_writes = false;
  // Set before the Close frame is sent: once a write has completed, reads
  // are cut off.
  bool cut_reads_after_write = false;

  void shutdown_now() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  template <class Buffers> std::size_t read_some(const Buffers &buffers, error_code &ec) {
    if (std::size_t n = take_early(buffers)) {
      ec = {};
      return check(buffers, n, ec);
    }
    const std::size_t n = socket_.read_some(buffers, ec);
    return ec ? n : check(buffers, n, ec);
  }
  template <class Buffers> std::size_t read_some(const Buffers &buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec)
      throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers> std::size_t write_some(const Buffers &buffers, error_code &ec) {
    if (swallow_writes) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    return socket_.write_some(buffers, ec);
  }
  template <class Buffers> std::size_t write_some(const Buffers &buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec)
      throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers &buffers, Token &&token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(ReadOp<Buffers>{this, buffers},
                                                                     token, socket_);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers &buffers, Token &&token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        WriteOp<Buffers>{this, buffers}, token, socket_);
  }

private:
  template <class Buffers> std::size_t take_early(const Buffers &buffers) {
    if (early_.size() == early_taken_)
      return 0;
    const std::size_t n = asio::buffer_copy(
        buffers, asio::buffer(early_.data() + early_taken_, early_.size() - early_taken_));
    early_taken_ += n;
    if (early_taken_ == early_.size()) {
      std::string().swap(early_);
      early_taken_ = 0;
    }
    return n;
  }

  template <class Buffers>
  std::size_t check(const Buffers &buffers, std::size_t n, error_code &ec) {
    std::size_t left = n;
    for (auto it = asio::buffer_sequence_begin(buffers);
         left > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer b = *it;
      const std::size_t k = std::min(left, b.size());
      if (!limit_.feed(static_cast<const unsigned char *>(b.data()), k)) {
        ec = boost::beast::websocket::error::message_too_big;
        return n;
      }
      left -= k;
    }
    return n;
  }

  template <class Buffers> struct ReadOp {
    PhoneSocket *self_socket;
    Buffers buffers;
    int state = 0;

    template <class Self> void operator()(Self &self, error_code ec = {}, std::size_t n = 0) {
      PhoneSocket &s = *self_socket;
      if (state == 0) {
        if (s.reads_cut_) {
          state = 2;
          asio::post(s.socket_.get_executor(),
                     asio::append(std::move(self), error_code(asio::error::operation_aborted),
                                  std::size_t{0}));
          return;
        }
        if (const std::size_t early = s.take_early(buffers)) {
          state = 2;
          error_code check_ec;
          s.check(buffers, early, check_ec);
          asio::post(s.socket_.get_executor(), asio::append(std::move(self), check_ec, early));
          return;
        }
        state = 1;
        s.socket_.async_read_some(buffers, std::move(self));
        return;
      }
      if (state == 1 && !ec)
        s.check(buffers, n, ec);
      self.complete(ec, n);
    }
  };

  template <class Buffers> struct WriteOp {
    PhoneSocket *self_socket;
    Buffers buffers;
    int state = 0;

    template <class Self> void operator()(Self &self, error_code ec = {}, std::size_t n = 0) {
      PhoneSocket &s = *self_socket;
      if (state == 0) {
        if (s.swallow_writes) {
          state = 2;
          asio::post(s.socket_.get_executor(),
                     asio::append(std::move(self), error_code{}, asio::buffer_size(buffers)));
          return;
        }
        state = 1;
        s.socket_.async_write_some(buffers, std::move(self));
        return;
      }
      if (state == 1 && s.cut_reads_after_write) {
        s.reads_cut_ = true;
        error_code ignored;
        s.socket_.cancel(ignored);
      }
      self.complete(ec, n);
    }
  };

  tcp::socket socket_;
  std::string early_;
  std::size_t early_taken_ = 0;
  FrameLimit limit_;
  bool reads_cut_ = false;
};

// The WebSocket layer tears the connection down through these. The server
// closes the TCP connection at once (RFC 6455 section 7.1.1).
inline void teardown(boost::beast::role_type, PhoneSocket &socket, error_code &ec) {
  socket.shutdown_now();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, PhoneSocket &socket, Handler &&handler) {
  socket.shutdown_now();
  asio::post(socket.get_executor(), asio::append(std::forward<Handler>(handler), error_code{}));
}

} // namespace quorrel::server

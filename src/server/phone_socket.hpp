#pragma once
// The socket under a phone's WebSocket. Beast's stream sits on top of it; it
// adds what the WebSocket layer does not offer itself:
// - bytes that the HTTP reader had already taken are read first;
// - a frame longer than 16 MiB is refused as soon as its header is read
//   (Beast limits only whole messages);
// - it decides which of the writes reach the phone (see Writes): Beast
//   answers a made-up handshake when the stream is opened, and writes Close
//   frames with a status code of its own after a read error, where the
//   session must send nothing or close without a status code;
// - it tells whether a read is waiting for the phone or completes with what
//   has arrived already, so that the session can weigh the phone's next
//   message against a waiting board on equal terms;
// - after the Close frame has been written, reads stop, so that closing does
//   not wait for the phone's answering Close frame.
// Included only by the session's translation unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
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

// Marks the session's own writes. Asio and Beast pass a completion handler's
// allocator on to the operations they compose, so a write that reaches the
// socket with this allocator was started by the session; any other write is
// one that Beast makes by itself while it reads (a pong, a Close frame).
// It allocates as Asio does by default, from memory recycled per thread.
template <class T> struct SessionWriteAllocator : asio::recycling_allocator<T> {
  SessionWriteAllocator() = default;
  template <class U> SessionWriteAllocator(const SessionWriteAllocator<U> &) noexcept {}
  template <class U> struct rebind { using other = SessionWriteAllocator<U>; };
};

template <class A> struct is_session_write_allocator : std::false_type {};
template <class T> struct is_session_write_allocator<SessionWriteAllocator<T>> : std::true_type {};

// The completion token of the session's writes.
inline auto session_write() {
  return asio::bind_allocator(SessionWriteAllocator<void>{}, use_tuple);
}

class PhoneSocket {
public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  PhoneSocket(tcp::socket socket, std::string early_bytes)
      : socket_(std::move(socket)), early_(std::move(early_bytes)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket &next_layer() noexcept { return socket_; }

  enum class Writes {
    // Nothing reaches the phone: until its hello has been accepted, the
    // session sends nothing at all, not even the WebSocket layer's answers.
    none,
    // The session's own writes, and those answers of Beast's that the
    // session has let through (a pong for a ping, a Close frame for the
    // phone's). Anything else Beast writes by itself is its Close frame with
    // a status code after a read error; it is dropped, and the session closes
    // with its own frame, without a status code.
    session_and_answers,
  };
  Writes writes = Writes::none;

  // Lets the next `bytes` that Beast writes by itself through.
  void let_answer_through(std::size_t bytes) {
    answer_bytes_ = bytes > std::numeric_limits<std::size_t>::max() - answer_bytes_
                        ? std::numeric_limits<std::size_t>::max()
                        : answer_bytes_ + bytes;
  }
  void let_every_answer_through() { answer_bytes_ = std::numeric_limits<std::size_t>::max(); }

  // How many bytes of the session's own writes have reached the connection.
  std::uint64_t session_bytes_written() const noexcept { return session_bytes_; }

  // Whether the pending read waits for bytes from the phone: nothing had
  // arrived when it went to the socket. Any other pending read completes
  // with what has arrived already. (Asking the socket later would not do:
  // a read takes what has arrived as it starts, and completes afterwards.)
  bool waiting_for_phone() const noexcept { return waiting_; }
  // Called whenever a read starts waiting for the phone.
  std::function<void()> on_waiting;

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
  // Only the stream's opening writes synchronously, and nothing of it may
  // reach the phone.
  template <class Buffers> std::size_t write_some(const Buffers &buffers, error_code &ec) {
    if (writes == Writes::none) {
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
    constexpr bool from_session =
        is_session_write_allocator<asio::associated_allocator_t<std::decay_t<Token>>>::value;
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        WriteOp<Buffers>{this, buffers, from_session}, token, socket_);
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
        error_code available_ec;
        s.waiting_ = s.socket_.available(available_ec) == 0 && !available_ec;
        const bool waiting = s.waiting_;
        state = 1;
        s.socket_.async_read_some(buffers, std::move(self));
        if (waiting && s.on_waiting)
          s.on_waiting();
        return;
      }
      if (state == 1) {
        s.waiting_ = false;
        if (!ec)
          s.check(buffers, n, ec);
      }
      self.complete(ec, n);
    }
  };

  bool passes(bool from_session) const {
    if (writes == Writes::none)
      return false;
    return from_session || answer_bytes_ > 0;
  }

  template <class Buffers> struct WriteOp {
    PhoneSocket *self_socket;
    Buffers buffers;
    bool from_session;
    int state = 0;

    template <class Self> void operator()(Self &self, error_code ec = {}, std::size_t n = 0) {
      PhoneSocket &s = *self_socket;
      if (state == 0) {
        if (!s.passes(from_session)) {
          state = 2;
          asio::post(s.socket_.get_executor(),
                     asio::append(std::move(self), error_code{}, asio::buffer_size(buffers)));
          return;
        }
        state = 1;
        s.socket_.async_write_some(buffers, std::move(self));
        return;
      }
      if (state == 1) {
        if (from_session)
          s.session_bytes_ += n;
        else
          s.answer_bytes_ -= std::min(n, s.answer_bytes_);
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
  bool waiting_ = false;
  std::size_t answer_bytes_ = 0;
  std::uint64_t session_bytes_ = 0;
};

// The WebSocket layer tears the connection down through these after a Close
// frame. The connection stays open until the session ends: after a read
// error the session still writes its own Close frame.
inline void teardown(boost::beast::role_type, PhoneSocket &, error_code &ec) { ec = {}; }

template <class Handler>
void async_teardown(boost::beast::role_type, PhoneSocket &socket, Handler &&handler) {
  asio::post(socket.get_executor(), asio::append(std::forward<Handler>(handler), error_code{}));
}

} // namespace quorrel::server

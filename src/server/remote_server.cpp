// The one translation unit of the server that includes Asio and Beast: the
// listener, the HTTP connections with their routing, the WebSocket upgrade
// and the phone sessions.
#include "server/remote_server.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/app_state.hpp"
#include "framework/asio_runtime.hpp"
#include "server/messages.hpp"
#include "util/text.hpp"

#include "actions/run_action.hpp"

namespace quorrel::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A completion token that hands back the error as the first tuple element instead of throwing, so
// each co_await below checks ec itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Sent to a paired phone just before the session closes, when the setting reads off after a
// handled item.
constexpr std::string_view remote_switched_off_text =
    "Mac 側で「iPhone から操作」がオフになりました";
// The whole-message limit is given to Beast in open_stream. The per-frame limit is enforced by
// FrameLimit as headers arrive.
constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
constexpr std::uint64_t max_frame_bytes = 16 * 1024 * 1024;
// A connection whose first bytes are this preface is closed by serve() without any answer.
constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Canned answers, each announcing connection: close. serve() writes one of them after a parse
// failure and then ends the connection.
constexpr std::string_view bad_request =
    "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
constexpr std::string_view header_too_large =
    "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: "
    "close\r\n\r\n";
constexpr std::string_view body_too_large =
    "HTTP/1.1 413 Payload Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

} // namespace

// ---------------------------------------------------------------------------
// Shared server state and the list of what runs, kept so that a server can be
// stopped (tests do; the program never stops its server).

class Stoppable {
public:
  // Sessions, HTTP connections and the accept loop derive from this, so ServerCore can stop every
  // live object through a weak pointer.
  virtual ~Stoppable() = default;
  // Called from any thread; the object ends itself on its own strand.
  virtual void stop() = 0;
};

// Shared by every object the server runs, each holding a shared_ptr. It keeps the application
// handle, the options, the acceptor with its strand and pause timer, the bound port, and a
// registry of live Stoppables. stop_all drains that registry.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
  // The acceptor and the pause timer are bound to acceptor_strand, so the accept loop and
  // AcceptLoop::stop only touch them there.
  ServerCore(fw::AppHandle app_handle, asio::io_context &io_context, ServerOptions opts)
      : app(std::move(app_handle)), io(io_context), options(std::move(opts)),
        acceptor_strand(asio::make_strand(io)), acceptor(acceptor_strand),
        pause_timer(acceptor_strand) {}

  // Keeps `object` in the list until the returned registration is dropped.
  class Registration {
  public:
    Registration() = default;
    Registration(ServerCore *core, std::uint64_t id) : core_(core), id_(id) {}
    // The moved-from handle is emptied, so only one of the two ever untracks the id.
    Registration(Registration &&other) noexcept
        : core_(std::exchange(other.core_, nullptr)), id_(other.id_) {}
    // Any id held before is untracked first, then the other's is taken over.
    Registration &operator=(Registration &&other) noexcept {
      reset();
      core_ = std::exchange(other.core_, nullptr);
      id_ = other.id_;
      return *this;
    }
    ~Registration() { reset(); }
    // Repeated calls are harmless: exchange empties core_ before untrack, so the second call finds
    // nullptr.
    void reset() {
      if (core_ != nullptr)
        std::exchange(core_, nullptr)->untrack(id_);
    }

  private:
    ServerCore *core_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Ids come from a counter that only grows, so none repeats within one core. Only a weak_ptr is
  // stored. When stop_all has already run, the new object is stopped at once, and this happens
  // after the lock is released.
  Registration track(const std::shared_ptr<Stoppable> &object) {
    bool stop_now = false;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(live_mutex_);
      id = ++next_id_;
      live_.emplace(id, object);
      stop_now = stopping_;
    }
    if (stop_now)
      object->stop();
    return Registration(this, id);
  }

  // Weak pointers are collected under the lock and stopped outside it; objects already gone are
  // skipped. The calling thread then blocks until every Registration has been dropped, which needs
  // the stops posted to the io_context to run on some other thread.
  void stop_all() {
    std::vector<std::weak_ptr<Stoppable>> objects;
    {
      std::lock_guard lock(live_mutex_);
      stopping_ = true;
      for (auto &[id, object] : live_)
        objects.push_back(object);
    }
    for (auto &weak : objects) {
      if (auto object = weak.lock())
        object->stop();
    }
    std::unique_lock lock(live_mutex_);
    live_cv_.wait(lock, [&] { return live_.empty(); });
  }

  // Read by the accept loop before each accept and after a failed wait.
  bool stopping() const {
    std::lock_guard lock(live_mutex_);
    return stopping_;
  }

  // options.press, when set, replaces run_button_blocking. Either way, done receives the outcome
  // of the press.
  void press(std::string button_id, PressDone done) {
    if (options.press) {
      options.press(app, std::move(button_id), std::move(done));
      return;
    }
    run_button_blocking(app, std::move(button_id), std::move(done));
  }

  const fw::AppHandle app;
  asio::io_context &io;
  const ServerOptions options;
  asio::strand<asio::io_context::executor_type> acceptor_strand;
  tcp::acceptor acceptor;
  asio::steady_timer pause_timer;
  // Filled by start_core from the bound socket, so a requested port of 0 ends up as the port the
  // system chose.
  std::uint16_t port = 0;

private:
  // Wakes stop_all once the last registration has gone.
  void untrack(std::uint64_t id) {
    std::lock_guard lock(live_mutex_);
    live_.erase(id);
    if (live_.empty())
      live_cv_.notify_all();
  }

  mutable std::mutex live_mutex_;
  std::condition_variable live_cv_;
  // Weak pointers, so the registry never keeps an object alive; each object lives as long as its
  // coroutine and handlers hold it.
  std::unordered_map<std::uint64_t, std::weak_ptr<Stoppable>> live_;
  std::uint64_t next_id_ = 0;
  bool stopping_ = false;
};

namespace {

// ---------------------------------------------------------------------------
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

class FrameLimit {
public:
  // Follows the frame headers in the bytes read; false when a frame is too long.
  bool feed(const unsigned char *p, std::size_t n) {
    // skip_ counts payload bytes of the current frame still to pass, and have_ counts header bytes
    // collected in header_ (at most 2 + 8 + 4 = 14). With 0x81 0xFE 0x01 0x00 and the mask bit
    // set, len7 is 126, need is 8, and after 8 bytes len is 256 and 256 bytes are skipped. A
    // zero-length frame leaves skip_ at 0, so the next byte starts a new header.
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

private:
  std::uint64_t skip_ = 0;
  unsigned char header_[14] = {};
  unsigned have_ = 0;
};

// Presents the executor, next_layer and read/write members that Beast's stream needs, over a
// tcp::socket, plus the early bytes, the frame check and swallowed writes.
class PhoneSocket {
public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  PhoneSocket(tcp::socket socket, std::string early_bytes)
      : socket_(std::move(socket)), early_(std::move(early_bytes)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket &next_layer() noexcept { return socket_; }

  // While true, every write reports all its bytes written and sends nothing. open_stream sets it
  // around accept, and the early control callback sets it for good.
  bool swallow_writes = false;
  // Set before the Close frame is sent: once a write has completed, reads
  // are cut off.
  bool cut_reads_after_write = false;

  // Errors are ignored. stop(), run()'s end and the teardown functions call this.
  void shutdown_now() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Early bytes are returned before the socket is read, even when the socket has data waiting.
  // Bytes from either source pass the same frame check.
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
  // The synchronous path, which ws.accept in open_stream takes to write its answer.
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
  // Copies as much as fits into the buffers. Once everything has been taken, the string's memory
  // is given up by swapping with an empty one.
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

  // Only the first n bytes are fed, walking the buffers in order as a read fills them. A frame
  // that is too long sets message_too_big, yet n is still returned.
  template <class Buffers>
  std::size_t check(const Buffers &buffers, std::size_t n, error_code &ec) {
    std::size_t left = n;
    for (auto it = asio::buffer_sequence_begin(buffers);
         left > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer b = *it;
      const std::size_t k = std::min(left, b.size());
      if (!limit_.feed(static_cast<const unsigned char *>(b.data()), k)) {
        ec = websocket::error::message_too_big;
        return n;
      }
      left -= k;
    }
    return n;
  }

  // state 0 starts the operation, 1 follows a real socket read, and 2 follows a posted completion.
  // Posting keeps the handler from running inside the initiating call.
  template <class Buffers> struct ReadOp {
    PhoneSocket *self_socket;
    Buffers buffers;
    int state = 0;

    template <class Self> void operator()(Self &self, error_code ec = {}, std::size_t n = 0) {
      PhoneSocket &s = *self_socket;
      if (state == 0) {
        // Once reads are cut, every read fails at once with operation_aborted and no bytes.
        if (s.reads_cut_) {
          state = 2;
          asio::post(s.socket_.get_executor(),
                     asio::append(std::move(self), error_code(asio::error::operation_aborted),
                                  std::size_t{0}));
          return;
        }
        // Early bytes complete the read with the error, if any, that the frame check gave them.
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
      // Only the bytes of a socket read that succeeded are checked; a failed read passes its own
      // error on.
      if (state == 1 && !ec)
        s.check(buffers, n, ec);
      self.complete(ec, n);
    }
  };

  // A swallowed write completes, posted, as if every byte had been written.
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
      // After any real write completes, failed or not, once cut_reads_after_write is set, reads
      // are marked cut. Cancelling the socket ends a pending read with operation_aborted.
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
[[maybe_unused]] void teardown(beast::role_type, PhoneSocket &socket, error_code &ec) {
  // Errors from the shutdown are ignored, so teardown always reports success.
  socket.shutdown_now();
  ec = {};
}

template <class Handler>
void async_teardown(beast::role_type, PhoneSocket &socket, Handler &&handler) {
  // The handler is posted, never called inline.
  socket.shutdown_now();
  asio::post(socket.get_executor(), asio::append(std::forward<Handler>(handler), error_code{}));
}

using PhoneWebSocket = websocket::stream<PhoneSocket, false>;

// ---------------------------------------------------------------------------
// The WebSocket upgrade (RFC 6455 section 4.2).

struct Refusal {
  // The status and reason go on the status line; text is the body of the refusal.
  unsigned status;
  std::string_view reason;
  std::string_view text;
};

// Computes the Sec-WebSocket-Accept value as the base64 of the SHA-1 of the key, taken as sent,
// followed by the RFC 6455 GUID. The 20-byte digest gives 28 characters.
std::string accept_value(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  beast::detail::sha1_context ctx;
  beast::detail::init(ctx);
  beast::detail::update(ctx, key.data(), key.size());
  beast::detail::update(ctx, guid.data(), guid.size());
  unsigned char digest[beast::detail::sha1_context::digest_size];
  beast::detail::finish(ctx, digest);
  std::string out(beast::detail::base64::encoded_size(sizeof digest), '\0');
  out.resize(beast::detail::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

// Only ASCII letters are folded, and lengths must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// With a repeated header, only the first occurrence is seen.
template <class Fields>
std::optional<std::string_view> first_header(const Fields &fields, http::field name) {
  const auto it = fields.find(name);
  if (it == fields.end())
    return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// The checks of an opening handshake, in order; none means accepted.
template <class Request> std::optional<Refusal> check_upgrade(const Request &req) {
  // The first failing check decides the answer. serve() only calls this for GET or HEAD, so a HEAD
  // request is always refused here with 405.
  if (req.method() != http::verb::get) {
    return Refusal{405, "Method Not Allowed", "Request method must be `GET`"};
  }
  // "upgrade" may appear anywhere in the lowercased value, so "keep-alive, Upgrade" passes. A
  // value that is not valid UTF-8 counts as absent.
  const auto connection = first_header(req, http::field::connection);
  bool has_upgrade = false;
  if (connection && util::is_valid_utf8(*connection)) {
    std::string lowered(*connection);
    for (char &c : lowered) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    }
    has_upgrade = lowered.find("upgrade") != std::string::npos;
  }
  if (!has_upgrade) {
    return Refusal{400, "Bad Request", "Connection header did not include 'upgrade'"};
  }
  const auto upgrade = first_header(req, http::field::upgrade);
  // The whole value must equal "websocket" apart from case, so a list such as "websocket, h2c" is
  // refused.
  if (!upgrade || !ascii_iequals(*upgrade, "websocket")) {
    return Refusal{400, "Bad Request", "`Upgrade` header did not include 'websocket'"};
  }
  // Only the key's presence is checked, not its form.
  if (!first_header(req, http::field::sec_websocket_key)) {
    return Refusal{400, "Bad Request", "`Sec-WebSocket-Key` header missing"};
  }
  const auto version = first_header(req, http::field::sec_websocket_version);
  if (!version || *version != "13") {
    return Refusal{400, "Bad Request", "`Sec-WebSocket-Version` header did not include '13'"};
  }
  // Only an HTTP/1.1 request can be upgraded.
  if (req.version() != 11) {
    return Refusal{426, "Upgrade Required",
                   "WebSocket request couldn't be upgraded since no upgrade state was present"};
  }
  return std::nullopt;
}

// Version 10 is echoed as HTTP/1.0; any other version is answered as HTTP/1.1.
std::string status_line(unsigned version, unsigned status, std::string_view reason) {
  std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  return out;
}

// ---------------------------------------------------------------------------
// The phone session.

class Session final : public Stoppable, public std::enable_shared_from_this<Session> {
public:
  // The stream forwards the socket and early bytes to the PhoneSocket it holds. The deadline timer
  // uses the socket's executor, which is the strand the accept loop gave it.
  Session(std::shared_ptr<ServerCore> server_core, tcp::socket socket, std::string early_bytes)
      : core(std::move(server_core)), ws(std::move(socket), std::move(early_bytes)),
        deadline(ws.get_executor()) {}

  // The session is registered before its coroutine is spawned, so stop_all cannot miss it. The
  // coroutine then holds the session.
  static void start(std::shared_ptr<ServerCore> core, tcp::socket socket, std::string early) {
    auto session = std::make_shared<Session>(std::move(core), std::move(socket), std::move(early));
    session->registration = session->core->track(session);
    auto ex = session->ws.get_executor();
    asio::co_spawn(ex, run(std::move(session)), asio::detached);
  }

  // May be called from any thread; the work runs on the session's executor. Shutting the socket
  // fails the pending read, cancelling ends the deadline, and notify resumes the wait so serve()
  // sees stopped.
  void stop() override {
    asio::post(ws.get_executor(), [self = shared_from_this()] {
      self->stopped = true;
      self->ws.next_layer().shutdown_now();
      self->deadline.cancel();
      self->notify();
    });
  }

private:
  // The outcome of one whole-message read: its error and whether the message was text.
  struct ReadDone {
    error_code ec;
    bool text = false;
  };

  // Opens the stream without a handshake of its own: ours has been answered
  // already, so Beast's answer to a made-up request is swallowed.
  bool open_stream() {
    // ws.accept on a request writes its answer synchronously through write_some, which is
    // swallowed here. It fails only if Beast rejects the request.
    http::request<http::empty_body> req{http::verb::get, "/ws", 11};
    req.set(http::field::host, "phone");
    req.set(http::field::connection, "upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    // Limits are set before accept. With auto_fragment off, each message is written as one frame.
    ws.read_message_max(max_message_bytes);
    ws.auto_fragment(false);
    ws.next_layer().swallow_writes = true;
    error_code ec;
    ws.accept(req, ec);
    ws.next_layer().swallow_writes = false;
    return !ec;
  }

  // At most one read is pending at a time. Its result lands in slot, and the message bytes stay in
  // `in` until take_text.
  void start_read() {
    read_pending = true;
    ws.async_read(in, [self = shared_from_this()](error_code ec, std::size_t) {
      self->read_pending = false;
      self->slot = ReadDone{ec, self->ws.got_text()};
      self->notify();
    });
  }

  // Runs on the strand. Resumes the session at once when it waits;
  // otherwise its next wait returns at once.
  void notify() {
    // The waiter is moved out before it is called, so the resumed coroutine can set a new one.
    // Without a waiter, notifies collapse into one remembered wake.
    if (waiter) {
      std::exchange(waiter, nullptr)();
    } else {
      notified = true;
    }
  }

  // Wakes carry no reason, so every caller re-checks its conditions in a loop. The handler is kept
  // behind a shared_ptr because std::function needs a copyable callable.
  asio::awaitable<void> woken() {
    if (std::exchange(notified, false))
      co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<> &, void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          waiter = [shared] { std::move (*shared)(); };
        },
        asio::use_awaitable);
  }

  // Armed again before each wait. The waker posts to the session's executor and holds only a weak
  // pointer, so it does nothing once the session is gone.
  void arm_broadcast_waker() {
    rx->set_waker([weak = weak_from_this(), ex = ws.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock())
          self->notify();
      });
    });
  }

  // Text mode is set on every send. The result is false when the write failed.
  asio::awaitable<bool> send(std::string_view text) {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), use_tuple);
    co_return !ec;
  }

  // Sends a Close frame without a status code, without waiting for the answer.
  asio::awaitable<void> close() {
    // An already closed stream gets nothing. cut_reads_after_write ends the pending read as soon
    // as the Close frame has been written.
    if (!ws.is_open())
      co_return;
    ws.next_layer().cut_reads_after_write = true;
    co_await ws.async_close(websocket::close_code::none, use_tuple);
  }

  // GCC 12 may destroy temporaries of a co_await expression twice, so every
  // awaited call here takes its arguments from named objects.
  asio::awaitable<std::expected<void, ErrorText>> press(const std::string &button_id) {
    // core->press may finish on any thread, so its outcome is posted back to the session's
    // executor and the coroutine resumes there. The id is copied into the initiation.
    auto ex = ws.get_executor();
    return asio::async_initiate<const asio::use_awaitable_t<> &,
                                void(std::expected<void, ErrorText>)>(
        [this, ex, id = button_id](auto handler) mutable {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          core->press(std::move(id), [shared, ex](std::expected<void, ErrorText> outcome) {
            asio::post(ex, [shared, outcome = std::move(outcome)]() mutable {
              std::move (*shared)(std::move(outcome));
            });
          });
        },
        asio::use_awaitable);
  }

  // Copies the message out and empties the buffer. A capacity above 64 KiB is released, so one
  // large message does not hold memory for the rest of the session.
  std::string take_text() {
    std::string text = beast::buffers_to_string(in.data());
    in.consume(in.size());
    if (in.capacity() > 64 * 1024)
      in.shrink_to_fit();
    return text;
  }

  // Takes config_mutex for the read only.
  bool remote_enabled() {
    std::lock_guard lock(state->config_mutex);
    return state->current_config.settings.remote.enabled;
  }

  // Whether serve returns or throws, the subscription is dropped and the connection shut. The
  // session object lives on until the last handler holding it is gone.
  static asio::awaitable<void> run(std::shared_ptr<Session> self) {
    try {
      co_await self->serve();
    } catch (...) {
      // An unexpected failure ends this session only.
    }
    self->rx.reset();
    self->ws.next_layer().shutdown_now();
  }

  asio::awaitable<void> serve() {
    // Without an AppState the session ends at once.
    state = core->app->state().try_get<AppState>();
    if (!state || !open_stream())
      co_return;

    // The first message, within the deadline. Any other first item, a
    // control frame included, drops the connection without a word.
    ws.control_callback([this](websocket::frame_type, beast::string_view) {
      // Any ping, pong or Close before the hello is flagged. Writes are swallowed so that Beast's
      // automatic answer is not sent, and the wait is woken.
      early_control = true;
      ws.next_layer().swallow_writes = true;
      asio::post(ws.get_executor(), [self = shared_from_this()] { self->notify(); });
    });
    start_read();
    deadline.expires_after(core->options.first_message_deadline);
    // A cancelled wait, which is the usual case, does nothing.
    deadline.async_wait([self = shared_from_this()](error_code ec) {
      if (ec)
        return;
      self->deadline_passed = true;
      self->notify();
    });
    while (!slot && !early_control && !stopped && !deadline_passed)
      co_await woken();
    deadline.cancel();
    // Nothing is sent when the wait ended without a message, on a control frame, on stop, on a
    // read error, or on a binary message.
    if (!slot || early_control || stopped || slot->ec || !slot->text)
      co_return;
    slot.reset();
    auto first = decode_client_message(take_text());
    // A first message that fails to decode, or that is not a hello, also ends the session
    // silently.
    if (!first || !std::holds_alternative<client::Hello>(*first))
      co_return;
    // Restores Beast's default handling, so later pings and Closes are answered normally.
    ws.control_callback();

    // check_pairing counts wrong codes and holds off repeats. Its refusal text is sent, then the
    // Close frame.
    if (auto paired =
            check_pairing(*state, std::get<client::Hello>(*first).code, core->options.clock);
        !paired) {
      const std::string refusal = write_server_message(reply::Error{std::move(paired.error())});
      co_await send(refusal);
      co_await close();
      co_return;
    }

    // The lock is held only for the clone. Serializing happens after it is released.
    std::optional<Config> board;
    {
      std::lock_guard lock(state->config_mutex);
      board = clone_config(state->current_config);
    }
    const std::string board_text = write_server_message(reply::Config{std::move(*board)});
    board.reset();
    if (!co_await send(board_text))
      co_return;
    // From here on, updates arrive through the receiver.
    rx.emplace(state->config_tx.subscribe());

    // Seeded with the random device mixed with the session's address, so sessions differ.
    std::minstd_rand coin(static_cast<std::minstd_rand::result_type>(
        std::random_device{}() ^ reinterpret_cast<std::uintptr_t>(this)));
    for (;;) {
      if (stopped)
        co_return;
      const bool phone_ready = slot.has_value();
      const bool board_ready = rx->ready();
      // With nothing ready, the session makes sure a read is pending, arms the waker and sleeps
      // until one of them or stop() notifies.
      if (!phone_ready && !board_ready) {
        if (!read_pending)
          start_read();
        arm_broadcast_waker();
        co_await woken();
        continue;
      }
      // When both are ready, the coin picks each half of the time, so a busy phone cannot hold
      // back board updates, nor updates the phone.
      const bool take_phone = phone_ready && (!board_ready || (coin() & 1u) != 0);
      if (take_phone) {
        const ReadDone done = *slot;
        slot.reset();
        // A read error ends the loop, and the session then closes.
        if (done.ec)
          break;
        // A binary message is dropped unread.
        if (!done.text) {
          in.consume(in.size());
          continue;
        }
        // A message that fails to decode, or a hello after pairing, is ignored without an answer.
        auto message = decode_client_message(take_text());
        if (message) {
          if (auto *run = std::get_if<client::Run>(&*message)) {
            const std::string &id = run->button_id;
            // While the action runs, the session neither reads from the phone nor sends updates.
            auto outcome = co_await press(id);
            reply::Result result{id, std::nullopt};
            if (!outcome)
              result.error = std::move(outcome.error());
            const std::string answer = write_server_message(result);
            if (!co_await send(answer))
              break;
          } else if (std::holds_alternative<client::Ping>(*message)) {
            // Serialized once and shared by every session.
            static const std::string pong = write_server_message(reply::Pong{});
            if (!co_await send(pong))
              break;
          }
        }
      } else {
        // Closed ends the session and a SharedText is forwarded. Anything else is skipped.
        auto item = rx->try_recv();
        if (std::holds_alternative<fw::BroadcastReceiver::Closed>(item))
          break;
        auto *text = std::get_if<fw::SharedText>(&item);
        if (text == nullptr)
          continue; // missed texts are skipped
        // The copy keeps the text alive across the co_await.
        const fw::SharedText keep = *text;
        if (!co_await send(*keep))
          break;
      }
      // Checked after every handled item. When it reads off, the phone gets one error and the
      // session closes.
      if (!remote_enabled()) {
        static const std::string switched_off =
            write_server_message(reply::Error{ErrorText(remote_switched_off_text)});
        co_await send(switched_off);
        break;
      }
    }
    co_await close();
  }

  // Declared first so that it is released last: once the server has seen it
  // go, nothing of this session touches the application any more.
  ServerCore::Registration registration;
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<AppState> state;
  PhoneWebSocket ws;
  // Holds one received message until take_text empties it.
  beast::flat_buffer in;
  // Used only for the first message.
  asio::steady_timer deadline;
  // The one wait of the session: the pending read, the broadcast and stop
  // all end it through notify().
  std::function<void()> waiter;
  bool notified = false;
  bool read_pending = false;
  // A completed read not yet handled; engaged only while no read is pending.
  std::optional<ReadDone> slot;
  bool early_control = false;
  bool deadline_passed = false;
  bool stopped = false;
  // Engaged after the board has been sent, and reset in run().
  std::optional<fw::BroadcastReceiver> rx;
};

// ---------------------------------------------------------------------------
// One HTTP connection.

class HttpConnection final : public Stoppable, public std::enable_shared_from_this<HttpConnection> {
public:
  HttpConnection(std::shared_ptr<ServerCore> server_core, tcp::socket s)
      : core(std::move(server_core)), socket(std::move(s)) {}

  // The socket already sits on its own strand, given by the accept loop.
  static void start(std::shared_ptr<ServerCore> core, tcp::socket socket) {
    auto conn = std::make_shared<HttpConnection>(std::move(core), std::move(socket));
    conn->registration = conn->core->track(conn);
    auto ex = conn->socket.get_executor();
    asio::co_spawn(ex, run(std::move(conn)), asio::detached);
  }

  // Closing the socket fails the pending read. stopped is checked between requests.
  void stop() override {
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      self->stopped = true;
      error_code ignored;
      self->socket.close(ignored);
    });
  }

private:
  // After an upgrade the socket has been moved into the session, so this close leaves that
  // connection alone.
  static asio::awaitable<void> run(std::shared_ptr<HttpConnection> self) {
    try {
      co_await self->serve();
    } catch (...) {
    }
    error_code ignored;
    self->socket.close(ignored);
  }

  // Whether the connection opens with the HTTP/2 preface (RFC 9113 section 3.4).
  asio::awaitable<bool> opens_with_http2() {
    // Reads into `buffer`, where the bytes stay for the HTTP parser, until the data either reaches
    // the preface's length or stops matching it. A first byte 'G' gives false as soon as it
    // arrives. A read error counts as true, so serve ends quietly.
    for (;;) {
      const std::string_view have(static_cast<const char *>(buffer.data().data()), buffer.size());
      if (have.size() >= http2_preface.size())
        co_return have.starts_with(http2_preface);
      if (!http2_preface.starts_with(have))
        co_return false;
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(1024), use_tuple);
      if (ec)
        co_return true; // gone before saying anything useful
      buffer.commit(n);
    }
  }

  asio::awaitable<bool> write_all(std::string_view text) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), use_tuple);
    co_return !ec;
  }

  asio::awaitable<void> serve() {
    if (co_await opens_with_http2())
      co_return;
    for (;;) {
      if (stopped)
        co_return;
      http::request_parser<http::string_body> parser;
      // The parser's default header and body limits produce header_limit and body_limit.
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
      if (ec) {
        if (ec == http::error::header_limit) {
          co_await write_all(header_too_large);
        } else if (ec == http::error::body_limit) {
          co_await write_all(body_too_large);
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
          co_await write_all(bad_request);
        }
        co_return;
      }
      const auto &req = parser.get();
      const bool keep_alive = req.keep_alive();
      const bool head = req.method() == http::verb::head;
      const std::string_view target(req.target().data(), req.target().size());
      // The query is cut off before the path is compared.
      const std::string_view path = target.substr(0, target.find('?'));

      std::string answer;
      if (path == "/ws" && (req.method() == http::verb::get || head)) {
        if (auto refusal = check_upgrade(req)) {
          // Content-length is that of the refusal text, even for HEAD, which gets no body.
          answer = status_line(req.version(), refusal->status, refusal->reason);
          answer += "content-type: text/plain; charset=utf-8\r\ncontent-length: ";
          answer += std::to_string(refusal->text.size());
          answer += "\r\n";
        } else {
          // Present, since check_upgrade passed.
          const auto key = *first_header(req, http::field::sec_websocket_key);
          answer = "HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\n"
                   "upgrade: websocket\r\nsec-websocket-accept: " +
                   accept_value(key) + "\r\n\r\n";
          if (!co_await write_all(answer))
            co_return;
          // Bytes after the request already belong to the WebSocket.
          std::string early(static_cast<const char *>(buffer.data().data()), buffer.size());
          // The session takes the socket. This connection's coroutine returns and its registration
          // ends.
          Session::start(core, std::move(socket), std::move(early));
          co_return;
        }
        // HTTP/1.0 closes by default and HTTP/1.1 keeps alive, so only a departure from the
        // default is announced.
        if (req.version() == 10 && keep_alive)
          answer += "connection: keep-alive\r\n";
        if (req.version() == 11 && !keep_alive)
          answer += "connection: close\r\n";
        answer += "\r\n";
        if (!head)
          answer += check_upgrade(req)->text;
      } else {
        // /ws with any other method gets 405 with an allow header; every other path gets 404.
        answer = path == "/ws"
                     ? status_line(req.version(), 405, "Method Not Allowed") + "allow: GET,HEAD\r\n"
                     : status_line(req.version(), 404, "Not Found");
        answer += "content-length: 0\r\n";
        if (req.version() == 10 && keep_alive)
          answer += "connection: keep-alive\r\n";
        if (req.version() == 11 && !keep_alive)
          answer += "connection: close\r\n";
        answer += "\r\n";
      }
      // The loop ends after a failed write or after a request that did not ask to keep the
      // connection.
      if (!co_await write_all(answer) || !keep_alive)
        break;
    }
    error_code ignored;
    // Shuts the sending half after the last answer; run() then closes the socket.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  ServerCore::Registration registration;
  std::shared_ptr<ServerCore> core;
  tcp::socket socket;
  beast::flat_buffer buffer;
  bool stopped = false;
};

// ---------------------------------------------------------------------------
// The listener and its accept loop.

class AcceptLoop final : public Stoppable, public std::enable_shared_from_this<AcceptLoop> {
public:
  explicit AcceptLoop(std::shared_ptr<ServerCore> server_core) : core(std::move(server_core)) {}

  // The loop runs on the acceptor strand, which its stop also uses.
  static void start(std::shared_ptr<ServerCore> core) {
    auto loop = std::make_shared<AcceptLoop>(core);
    loop->registration = core->track(loop);
    asio::co_spawn(core->acceptor_strand, run(std::move(loop)), asio::detached);
  }

  // Closing the acceptor ends a pending readiness wait with an error, and cancelling the timer
  // ends a pause.
  void stop() override {
    asio::post(core->acceptor_strand, [self = shared_from_this()] {
      error_code ignored;
      self->core->acceptor.close(ignored);
      self->core->pause_timer.cancel();
    });
  }

private:
  static asio::awaitable<void> run(std::shared_ptr<AcceptLoop> self) {
    try {
      co_await self->accept();
    } catch (...) {
    }
  }

  // accept4 is called directly on the non-blocking listener, with close-on-exec and non-blocking
  // set on each new descriptor. Each accepted socket gets its own strand. The loop waits for
  // readiness only on EAGAIN.
  asio::awaitable<void> accept() {
    auto &acceptor = core->acceptor;
    for (;;) {
      if (core->stopping() || !acceptor.is_open())
        co_return;
      const int fd =
          ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        tcp::socket socket(asio::make_strand(core->io));
        error_code ec;
        // Assigned as IPv4 to match the listener. On failure the descriptor is closed here.
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
          ::close(fd);
          continue;
        }
        HttpConnection::start(core, std::move(socket));
        continue;
      }
      const int err = errno;
      // Failures tied to one connection, or an interrupted call, are retried at once.
      if (err == EINTR || err == ECONNREFUSED || err == ECONNRESET || err == ECONNABORTED) {
        continue;
      }
      if (err == EAGAIN || err == EWOULDBLOCK) {
        // A failed wait ends the loop when stopping. Otherwise it falls through to the pause.
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
        if (!ec)
          continue;
        if (core->stopping())
          co_return;
      }
      // Out of descriptors or memory, or anything else: try again in a second.
      core->pause_timer.expires_after(std::chrono::seconds(1));
      // Errors are ignored; the next iteration checks stopping and whether the acceptor is still
      // open.
      co_await core->pause_timer.async_wait(use_tuple);
    }
  }

  ServerCore::Registration registration;
  std::shared_ptr<ServerCore> core;
};

// Creates, configures, binds and listens; gives the descriptor or the
// system's text for the failed step.
std::expected<int, ErrorText> bind_listener(std::uint16_t port) {
  // IPv4 on every address, with SO_REUSEADDR and a backlog of 128. A port of 0 lets the system
  // choose one.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(util::system_error_text(errno));
  // errno is saved before close, which could otherwise overwrite it.
  const auto fail = [fd] {
    const int err = errno;
    ::close(fd);
    return std::unexpected(util::system_error_text(err));
  };
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return fail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
    return fail();
  if (::listen(fd, 128) != 0)
    return fail();
  return fd;
}

std::expected<std::shared_ptr<ServerCore>, ErrorText>
start_core(fw::AppHandle app, std::uint16_t port, ServerOptions options) {
  // A peer that vanishes must fail one write, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Failures are reported in order: no application, no run time, then the socket steps.
  if (!app)
    return std::unexpected(ErrorText("no application"));
  fw::AsioRuntime *runtime = fw::asio_runtime_of(*app);
  if (runtime == nullptr)
    return std::unexpected(ErrorText("no asynchronous run time"));
  auto fd = bind_listener(port);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  auto core = std::make_shared<ServerCore>(std::move(app), runtime->io(), std::move(options));
  error_code ec;
  // On success the acceptor owns the descriptor. On failure it is closed here.
  core->acceptor.assign(tcp::v4(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return std::unexpected(util::system_error_text(ec.value()));
  }
  // Read back from the socket, so a requested port of 0 yields the real one.
  core->port = core->acceptor.local_endpoint(ec).port();
  // The accept loop holds the core through its shared_ptr, so the server stays up without any
  // other owner.
  AcceptLoop::start(core);
  return core;
}

// Writes the port and the error text to standard error; the result of write is ignored.
void write_port_line(std::uint16_t port, std::string_view error) {
  std::string line = "quorrel: ポート " + std::to_string(port) + " を開けません: ";
  line += error;
  line += '\n';
  // One write, so that the line is not torn by other writers.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

// The port is copied here, so port() still answers after stop() has dropped the core.
RunningServer::RunningServer(std::shared_ptr<ServerCore> core)
    : core_(std::move(core)), port_(core_->port) {}

// Blocks until every session, connection and the accept loop has ended.
RunningServer::~RunningServer() { stop(); }

std::uint16_t RunningServer::port() const { return port_; }

// exchange makes a second stop do nothing.
void RunningServer::stop() {
  if (core_)
    std::exchange(core_, nullptr)->stop_all();
}

// Starts the server on the calling thread and returns either a handle or the first failure's text.
std::expected<std::unique_ptr<RunningServer>, ErrorText>
start_remote_server(fw::AppHandle app, std::uint16_t port, ServerOptions options) {
  auto core = start_core(std::move(app), port, std::move(options));
  if (!core)
    return std::unexpected(std::move(core.error()));
  return std::make_unique<RunningServer>(std::move(*core));
}

// The start is posted to the io_context, and a failure is reported only as a line on standard
// error. No handle is returned, so this server is never stopped.
void run_remote_server(fw::AppHandle app, std::uint16_t port) {
  std::signal(SIGPIPE, SIG_IGN);
  fw::AsioRuntime *runtime = app ? fw::asio_runtime_of(*app) : nullptr;
  if (runtime == nullptr) {
    write_port_line(port, "no asynchronous run time");
    return;
  }
  asio::post(runtime->io(), [app = std::move(app), port]() mutable {
    auto core = start_core(std::move(app), port, {});
    if (!core)
      write_port_line(port, core.error());
    // Otherwise the accept loop keeps the server alive for the rest of the process.
  });
}

} // namespace quorrel::server

// The phone session: the first message within the deadline, pairing, the
// first board, then the phone's messages and the saved boards one at a time.
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <sys/mman.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/app_state.hpp"
#include "server/messages.hpp"
#include "server/phone_socket.hpp"
#include "server/server_core.hpp"

namespace quorrel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::string_view remote_switched_off_text =
    "Mac 側で「iPhone から操作」がオフになりました";
// Longer texts are decoded on the blocking pool (a few milliseconds' work
// and more).
constexpr std::size_t decode_here_bytes = 256 * 1024;
// A Close frame from the server without a status code (RFC 6455 section 5.5.1).
constexpr char close_frame[] = {'\x88', '\x00'};

using PhoneWebSocket = websocket::stream<PhoneSocket, false>;

// Large blocks of the read buffer come straight from the kernel and go
// straight back. A buffer grows by doubling; freed steps of a long message
// left in the allocator's arenas would add to the peak while the message is
// decoded, and stay resident after it.
template <class T> struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t direct_bytes = 1024 * 1024;

  PageAllocator() = default;
  template <class U> explicit PageAllocator(const PageAllocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < direct_bytes)
      return static_cast<T *>(::operator new(bytes));
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < direct_bytes)
      ::operator delete(p);
    else
      ::munmap(p, bytes);
  }
  friend bool operator==(const PageAllocator &, const PageAllocator &) = default;
};

using ReadBuffer = beast::basic_flat_buffer<PageAllocator<char>>;

class Session final : public Stoppable, public std::enable_shared_from_this<Session> {
public:
  Session(std::shared_ptr<ServerCore> server_core, tcp::socket socket, std::string early_bytes)
      : core(std::move(server_core)), ws(std::move(socket), std::move(early_bytes)),
        deadline(ws.get_executor()) {}

  static void start(std::shared_ptr<ServerCore> core, tcp::socket socket, std::string early) {
    auto session = std::make_shared<Session>(std::move(core), std::move(socket), std::move(early));
    session->registration = session->core->track(session);
    auto ex = session->ws.get_executor();
    asio::co_spawn(ex, run(std::move(session)), asio::detached);
  }

  void stop() override {
    asio::post(ws.get_executor(), [self = shared_from_this()] {
      self->stopped = true;
      self->ws.next_layer().shutdown_now();
      self->deadline.cancel();
      self->notify();
    });
  }

private:
  struct ReadDone {
    error_code ec;
    bool text = false;
  };

  // Opens the stream without a handshake of its own: ours has been answered
  // already, and the socket lets nothing through yet, so Beast's answer to a
  // made-up request goes nowhere.
  bool open_stream() {
    http::request<http::empty_body> req{http::verb::get, "/ws", 11};
    req.set(http::field::host, "phone");
    req.set(http::field::connection, "upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    ws.read_message_max(max_message_bytes);
    ws.auto_fragment(false);
    error_code ec;
    ws.accept(req, ec);
    return !ec;
  }

  void start_read() {
    read_pending = true;
    ws.async_read(in, [self = shared_from_this()](error_code ec, std::size_t) {
      self->read_pending = false;
      self->slot = ReadDone{ec, self->ws.got_text()};
      self->notify();
    });
  }

  // Runs on the session's loop. Resumes the session at once when it waits;
  // otherwise its next wait returns at once.
  void notify() {
    if (waiter) {
      std::exchange(waiter, nullptr)();
    } else {
      notified = true;
    }
  }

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

  // While the session holds a board back for a read that is under way, it
  // looks again when the read starts waiting for the phone.
  void arm_read_waker() {
    ws.next_layer().on_waiting = [this] {
      if (holding_board)
        asio::post(ws.get_executor(), [self = shared_from_this()] { self->notify(); });
    };
  }

  void arm_broadcast_waker() {
    rx->set_waker([weak = weak_from_this(), ex = ws.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock())
          self->notify();
      });
    });
  }

  asio::awaitable<bool> send(std::string_view text) {
    ws.text(true);
    auto token = session_write();
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), token);
    co_return !ec;
  }

  // Sends a Close frame without a status code, once, without waiting for
  // the answer.
  asio::awaitable<void> close() {
    if (phone_closed) {
      // The WebSocket layer answers the phone's Close frame; the read that
      // met it ends once the answer has been written.
      while (read_pending)
        co_await woken();
      co_return;
    }
    const auto written = ws.next_layer().session_bytes_written();
    auto token = session_write();
    if (ws.is_open()) {
      ws.next_layer().cut_reads_after_write = true;
      const websocket::close_reason no_status(websocket::close_code::none);
      co_await ws.async_close(no_status, token);
    }
    // The WebSocket layer gives up on a stream after a read error or the end
    // of the connection, and then writes nothing; the phone may still be
    // listening, so the frame goes straight to the connection.
    if (ws.next_layer().session_bytes_written() == written) {
      co_await asio::async_write(ws.next_layer(), asio::buffer(close_frame), token);
    }
  }

  // GCC 12 may destroy temporaries of a co_await expression twice, so every
  // awaited call here takes its arguments from named objects.
  asio::awaitable<std::expected<void, ErrorText>> press(const std::string &button_id) {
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

  // Decodes the text message that the last read left in `in`, then lets the
  // buffer go. The text is decoded where it lies; a long one on the blocking
  // pool, so that it holds up no other connection of this loop.
  asio::awaitable<std::optional<ClientMessage>> decode_read_text() {
    const std::string_view text(static_cast<const char *>(in.data().data()), in.size());
    std::optional<ClientMessage> message;
    if (text.size() <= decode_here_bytes) {
      if (auto decoded = decode_client_message(text, Describe::no))
        message = std::move(*decoded);
    } else {
      message = co_await decode_aside(text);
    }
    in.consume(in.size());
    if (in.capacity() > 64 * 1024)
      in.shrink_to_fit();
    co_return message;
  }

  asio::awaitable<std::optional<ClientMessage>> decode_aside(std::string_view text) {
    auto ex = ws.get_executor();
    return asio::async_initiate<const asio::use_awaitable_t<> &,
                                void(std::optional<ClientMessage>)>(
        [this, ex, text](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto result = std::make_shared<std::optional<ClientMessage>>();
          core->runtime.spawn_blocking(
              [text, result] {
                if (auto decoded = decode_client_message(text, Describe::no))
                  *result = std::move(*decoded);
              },
              // A job that failed (out of memory) leaves no message.
              [shared, result, ex](fw::Runtime::JobOutcome) {
                asio::post(ex, [shared, result] { std::move (*shared)(std::move(*result)); });
              });
        },
        asio::use_awaitable);
  }

  // Whether to take the phone's message rather than the broadcast's text
  // when both are ready.
  bool choose_phone() {
    if (core->options.choose_phone)
      return core->options.choose_phone();
    return (coin() & 1u) != 0;
  }

  bool remote_enabled() {
    std::lock_guard lock(state->config_mutex);
    return state->current_config.settings.remote.enabled;
  }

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
    state = core->app->state().try_get<AppState>();
    if (!state || !open_stream())
      co_return;

    // The first message, within the deadline. Any other first item, a
    // control frame included, drops the connection without a word.
    ws.control_callback([this](websocket::frame_type, beast::string_view) {
      early_control = true;
      asio::post(ws.get_executor(), [self = shared_from_this()] { self->notify(); });
    });
    start_read();
    deadline.expires_after(core->options.first_message_deadline);
    deadline.async_wait([self = shared_from_this()](error_code ec) {
      if (ec)
        return;
      self->deadline_passed = true;
      self->notify();
    });
    while (!slot && !early_control && !stopped && !deadline_passed)
      co_await woken();
    deadline.cancel();
    if (!slot || early_control || stopped || slot->ec || !slot->text)
      co_return;
    slot.reset();
    auto first = co_await decode_read_text();
    if (!first || !std::holds_alternative<client::Hello>(*first))
      co_return;

    // From now on the phone hears the session, and the WebSocket layer's
    // answers to its control frames: a pong carries the ping's payload
    // behind a two-byte header, and a Close frame is answered once.
    ws.next_layer().writes = PhoneSocket::Writes::session_and_answers;
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) {
        ws.next_layer().let_answer_through(2 + payload.size());
      } else if (kind == websocket::frame_type::close) {
        phone_closed = true;
        ws.next_layer().let_every_answer_through();
      }
    });

    if (auto paired =
            check_pairing(*state, std::get<client::Hello>(*first).code, core->options.clock);
        !paired) {
      const std::string refusal = write_server_message(reply::Error{std::move(paired.error())});
      co_await send(refusal);
      co_await close();
      co_return;
    }

    std::optional<Config> board;
    {
      std::lock_guard lock(state->config_mutex);
      board = clone_config(state->current_config);
    }
    const std::string board_text = write_server_message(reply::Config{std::move(*board)});
    board.reset();
    if (!co_await send(board_text))
      co_return;
    rx.emplace(state->config_tx.subscribe());
    arm_read_waker();

    for (;;) {
      if (stopped)
        co_return;
      // A read is outstanding at every wait, so that a phone message that
      // has arrived meets the broadcast on equal terms. It is started here,
      // not earlier: while a message is handled, nothing is read.
      if (!slot && !read_pending)
        start_read();
      const bool board_ready = rx->ready();
      // A read that is not waiting for the phone completes with bytes that
      // have arrived already: the phone's next item is there as much as the
      // board is, so the read is let complete before the choice.
      if (!slot && board_ready && !ws.next_layer().waiting_for_phone()) {
        holding_board = true;
        co_await woken();
        holding_board = false;
        continue;
      }
      const bool phone_ready = slot.has_value();
      if (!phone_ready && !board_ready) {
        arm_broadcast_waker();
        co_await woken();
        continue;
      }
      const bool take_phone = phone_ready && (!board_ready || choose_phone());
      if (take_phone) {
        const ReadDone done = *slot;
        slot.reset();
        if (done.ec)
          break;
        if (!done.text) {
          in.consume(in.size());
          continue;
        }
        auto message = co_await decode_read_text();
        if (message) {
          if (auto *run = std::get_if<client::Run>(&*message)) {
            const std::string &id = run->button_id;
            auto outcome = co_await press(id);
            reply::Result result{id, std::nullopt};
            if (!outcome)
              result.error = std::move(outcome.error());
            const std::string answer = write_server_message(result);
            if (!co_await send(answer))
              break;
          } else if (std::holds_alternative<client::Ping>(*message)) {
            static const std::string pong = write_server_message(reply::Pong{});
            if (!co_await send(pong))
              break;
          }
        }
      } else {
        auto item = rx->try_recv();
        if (std::holds_alternative<fw::BroadcastReceiver::Closed>(item))
          break;
        auto *text = std::get_if<fw::SharedText>(&item);
        if (text == nullptr)
          continue; // missed texts are skipped
        const fw::SharedText keep = *text;
        if (!co_await send(*keep))
          break;
      }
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
  ReadBuffer in;
  asio::steady_timer deadline;
  // The one wait of the session: the pending read, the broadcast and stop
  // all end it through notify().
  std::function<void()> waiter;
  bool notified = false;
  bool read_pending = false;
  std::optional<ReadDone> slot;
  bool early_control = false;
  bool phone_closed = false;
  bool holding_board = false;
  bool deadline_passed = false;
  bool stopped = false;
  std::optional<fw::BroadcastReceiver> rx;
  std::minstd_rand coin{static_cast<std::minstd_rand::result_type>(
      std::random_device{}() ^ reinterpret_cast<std::uintptr_t>(this))};
};

} // namespace

void start_session(std::shared_ptr<ServerCore> core, tcp::socket socket, std::string early) {
  Session::start(std::move(core), std::move(socket), std::move(early));
}

} // namespace quorrel::server

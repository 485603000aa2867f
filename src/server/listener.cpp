// The listener: binding the port, the accept loop, and starting and stopping
// a server.
#include <csignal>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "framework/asio_runtime.hpp"
#include "server/server_core.hpp"
#include "util/text.hpp"

namespace quorrel::server {
namespace {

// Runs its loop on core->acceptor_executor, the same executor stop posts to.
class AcceptLoop final : public Stoppable, public std::enable_shared_from_this<AcceptLoop> {
public:
  explicit AcceptLoop(std::shared_ptr<ServerCore> server_core) : core(std::move(server_core)) {}

  static void start(std::shared_ptr<ServerCore> core) {
    auto loop = std::make_shared<AcceptLoop>(core);
    loop->registration = core->track(loop);
    asio::co_spawn(core->acceptor_executor, run(std::move(loop)), asio::detached);
  }

  // Closing the acceptor ends a pending wait, and cancelling pause_timer wakes a loop sleeping
  // after an error; the loop head then sees the closed acceptor.
  void stop() override {
    asio::post(core->acceptor_executor, [self = shared_from_this()] {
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

  asio::awaitable<void> accept() {
    auto &acceptor = core->acceptor;
    for (;;) {
      if (core->stopping() || !acceptor.is_open())
        co_return;
      // accept4 makes each new descriptor close-on-exec and non-blocking in one call; each
      // accepted socket goes to the runtime's next loop.
      const int fd =
          ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        tcp::socket socket(core->runtime.next_loop());
        error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        // The descriptor was never adopted by the socket, so it is closed here.
        if (ec) {
          ::close(fd);
          continue;
        }
        start_http_connection(core, std::move(socket));
        continue;
      }
      const int err = errno;
      // Errors that belong to one failed connection are retried at once.
      if (err == EINTR || err == ECONNREFUSED || err == ECONNRESET || err == ECONNABORTED) {
        continue;
      }
      // Nothing is pending, so the loop waits for the acceptor to become readable; a failed wait
      // while not stopping falls through to the one-second pause.
      if (err == EAGAIN || err == EWOULDBLOCK) {
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
        if (!ec)
          continue;
        if (core->stopping())
          co_return;
      }
      // Out of descriptors or memory, or anything else: try again in a second.
      core->pause_timer.expires_after(std::chrono::seconds(1));
      // The result is ignored: a cancel by stop wakes it early and the loop head decides whether
      // to go on.
      co_await core->pause_timer.async_wait(use_tuple);
    }
  }

  ServerCore::Registration registration;
  std::shared_ptr<ServerCore> core;
};

// Creates, configures, binds and listens; gives the descriptor or the
// system's text for the failed step.
std::expected<int, ErrorText> bind_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(util::system_error_text(errno));
  // errno is saved before close, since close may overwrite it.
  const auto fail = [fd] {
    const int err = errno;
    ::close(fd);
    return std::unexpected(util::system_error_text(err));
  };
  const int one = 1;
  // Lets the port be bound again while connections from an earlier run are still closing.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return fail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Listens on every IPv4 interface, so phones on the local network can reach it.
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
  if (!app)
    return std::unexpected(ErrorText("no application"));
  fw::AsioRuntime *runtime = fw::asio_runtime_of(*app);
  if (runtime == nullptr)
    return std::unexpected(ErrorText("no asynchronous run time"));
  auto fd = bind_listener(port);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  auto core = std::make_shared<ServerCore>(std::move(app), *runtime, std::move(options));
  error_code ec;
  // If the acceptor cannot adopt the descriptor, it is still this function's to close.
  core->acceptor.assign(tcp::v4(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return std::unexpected(util::system_error_text(ec.value()));
  }
  // The port is read back from the bound socket, so a requested port of 0 yields the one the
  // system picked.
  core->port = core->acceptor.local_endpoint(ec).port();
  AcceptLoop::start(core);
  return core;
}

// Writes the failure of opening a port as a single line on stderr.
void write_port_line(std::uint16_t port, std::string_view error) {
  std::string line = "quorrel: ポート " + std::to_string(port) + " を開けません: ";
  line += error;
  line += '\n';
  // One write, so that the line is not torn by other writers.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

// The port is copied at construction, so port() still answers after stop has cleared core_.
RunningServer::RunningServer(std::shared_ptr<ServerCore> core)
    : core_(std::move(core)), port_(core_->port) {}

RunningServer::~RunningServer() { stop(); }

std::uint16_t RunningServer::port() const { return port_; }

// core_ is cleared before stop_all runs, so a second stop, such as the destructor's after an
// explicit stop, does nothing.
void RunningServer::stop() {
  if (core_)
    std::exchange(core_, nullptr)->stop_all();
}

std::expected<std::unique_ptr<RunningServer>, ErrorText>
start_remote_server(fw::AppHandle app, std::uint16_t port, ServerOptions options) {
  auto core = start_core(std::move(app), port, std::move(options));
  if (!core)
    return std::unexpected(std::move(core.error()));
  return std::make_unique<RunningServer>(std::move(*core));
}

// Returns at once: the server is started on the runtime's first loop, and a failure to start is
// only written to stderr.
void run_remote_server(fw::AppHandle app, std::uint16_t port) {
  std::signal(SIGPIPE, SIG_IGN);
  fw::AsioRuntime *runtime = app ? fw::asio_runtime_of(*app) : nullptr;
  if (runtime == nullptr) {
    write_port_line(port, "no asynchronous run time");
    return;
  }
  asio::post(runtime->loop(0), [app = std::move(app), port]() mutable {
    // The started core is not kept here.
    auto core = start_core(std::move(app), port, {});
    if (!core)
      write_port_line(port, core.error());
    // Otherwise the accept loop keeps the server alive for the rest of the process.
  });
}

} // namespace quorrel::server

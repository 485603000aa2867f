#pragma once
// What the parts of the remote server share: the server's state and the list
// of what runs, kept so that a server can be stopped (tests do; the program
// never stops its server). Private to src/server/: it brings in Asio, never
// Beast.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/asio_runtime.hpp"
#include "server/remote_server.hpp"

namespace quorrel::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Awaited operations give their error code instead of throwing.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Stoppable {
public:
  virtual ~Stoppable() = default;
  // Called from any thread; the object ends itself on its own executor.
  virtual void stop() = 0;
};

class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
  ServerCore(fw::AppHandle app_handle, fw::AsioRuntime &asio_runtime, ServerOptions opts);

  // Keeps an object in the list until the registration is dropped.
  class Registration {
  public:
    Registration() = default;
    Registration(ServerCore *core, std::uint64_t id) : core_(core), id_(id) {}
    Registration(Registration &&other) noexcept
        : core_(std::exchange(other.core_, nullptr)), id_(other.id_) {}
    Registration &operator=(Registration &&other) noexcept {
      reset();
      core_ = std::exchange(other.core_, nullptr);
      id_ = other.id_;
      return *this;
    }
    ~Registration() { reset(); }
    void reset() {
      if (core_ != nullptr)
        std::exchange(core_, nullptr)->untrack(id_);
    }

  private:
    ServerCore *core_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Stops `object` at once when the server is stopping already.
  Registration track(const std::shared_ptr<Stoppable> &object);
  // Stops everything tracked and waits until every registration is gone.
  void stop_all();
  bool stopping() const;

  // Carries out a press with the configured press function.
  void press(std::string button_id, PressDone done);

  const fw::AppHandle app;
  // Each connection lives on one of the run time's loops, taken in turn.
  fw::AsioRuntime &runtime;
  const ServerOptions options;
  // The accept loop runs on the first loop.
  asio::io_context::executor_type acceptor_executor;
  tcp::acceptor acceptor;
  asio::steady_timer pause_timer;
  std::uint16_t port = 0;

private:
  void untrack(std::uint64_t id);

  mutable std::mutex live_mutex_;
  std::condition_variable live_cv_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Stoppable>> live_;
  std::uint64_t next_id_ = 0;
  bool stopping_ = false;
};

// The roles, each in its own file.

// Serves one accepted connection as HTTP until it ends or is upgraded.
void start_http_connection(std::shared_ptr<ServerCore> core, tcp::socket socket);

// Runs one phone session on an upgraded connection; `early` holds the bytes
// read after the upgrade request, which already belong to the WebSocket.
void start_session(std::shared_ptr<ServerCore> core, tcp::socket socket, std::string early);

} // namespace quorrel::server

// One HTTP connection: the routing table of the one route /ws, and the
// upgrade that hands the connection to a phone session.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/handshake.hpp"
#include "server/request_target.hpp"
#include "server/server_core.hpp"

namespace quorrel::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// A client that opens with this preface gets no answer and the connection is closed.
constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Fixed answers for a request that cannot be read; each closes the connection.
constexpr std::string_view bad_request =
    "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
constexpr std::string_view header_too_large =
    "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: "
    "close\r\n\r\n";
constexpr std::string_view body_too_large =
    "HTTP/1.1 413 Payload Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

using Request = http::request<http::string_body>;

// The view points into the request's own fields, so it lives only as long as the parser that holds
// the request.
std::optional<std::string_view> first_header(const Request &req, http::field name) {
  const auto it = req.find(name);
  if (it == req.end())
    return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

UpgradeRequest upgrade_request(const Request &req) {
  return UpgradeRequest{req.method() == http::verb::get,
                        req.version(),
                        first_header(req, http::field::connection),
                        first_header(req, http::field::upgrade),
                        first_header(req, http::field::sec_websocket_key),
                        first_header(req, http::field::sec_websocket_version)};
}

// The answer repeats HTTP/1.0 for a 1.0 request and says HTTP/1.1 for every other version.
std::string status_line(unsigned version, unsigned status, std::string_view reason) {
  std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  return out;
}

class HttpConnection final : public Stoppable, public std::enable_shared_from_this<HttpConnection> {
public:
  HttpConnection(std::shared_ptr<ServerCore> server_core, tcp::socket s)
      : core(std::move(server_core)), socket(std::move(s)) {}

  // Posted to the socket's executor so that the flag and the close happen where serve runs;
  // closing makes a pending read or write fail, which ends serve.
  void stop() override {
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      self->stopped = true;
      error_code ignored;
      self->socket.close(ignored);
    });
  }

  // Exceptions from serve are swallowed and the socket is closed either way; after an upgrade the
  // socket has been moved to the session and this close acts only on the moved-from object.
  static asio::awaitable<void> run(std::shared_ptr<HttpConnection> self) {
    try {
      co_await self->serve();
    } catch (...) {
    }
    error_code ignored;
    self->socket.close(ignored);
  }

  ServerCore::Registration registration;
  std::shared_ptr<ServerCore> core;
  tcp::socket socket;

private:
  // Whether the connection opens with the HTTP/2 preface (RFC 9113 section 3.4).
  asio::awaitable<bool> opens_with_http2() {
    for (;;) {
      const std::string_view have(static_cast<const char *>(buffer.data().data()), buffer.size());
      if (have.size() >= http2_preface.size())
        co_return have.starts_with(http2_preface);
      if (!http2_preface.starts_with(have))
        co_return false;
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(1024), use_tuple);
      // Treating a read error as true makes serve end without answering.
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
      // A stop is seen here between requests; a stop during a read surfaces as a read error
      // instead.
      if (stopped)
        co_return;
      // A fresh parser per request, but the same buffer, so bytes of a pipelined next request
      // carry over.
      http::request_parser<http::string_body> parser;
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
      if (ec) {
        // Header and body limits get 431 and 413; other HTTP parse errors get 400, while end of
        // stream, a partial message and socket errors end the connection with no answer.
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
      const std::string_view path = route_path(target);

      std::string answer;
      std::string_view body;
      // HEAD on /ws runs the same checks; check_upgrade refuses it as not GET, so it gets the 405
      // refusal headers without the body.
      if (path == "/ws" && (req.method() == http::verb::get || head)) {
        const UpgradeRequest upgrade = upgrade_request(req);
        const auto refusal = check_upgrade(upgrade);
        if (!refusal) {
          // The key is present here because check_upgrade refuses a request without one.
          answer = switching_protocols(*upgrade.key);
          if (!co_await write_all(answer))
            co_return;
          // Bytes after the request already belong to the WebSocket.
          std::string early(static_cast<const char *>(buffer.data().data()), buffer.size());
          // The socket now belongs to the session, so serve returns without the shutdown below.
          start_session(core, std::move(socket), std::move(early));
          co_return;
        }
        answer = status_line(req.version(), refusal->status, refusal->reason);
        answer += "content-type: text/plain; charset=utf-8\r\ncontent-length: ";
        answer += std::to_string(refusal->text.size());
        answer += "\r\n";
        if (!head)
          body = refusal->text;
      } else {
        // /ws with any other method gets 405 with its allowed methods; every other path gets 404.
        answer = path == "/ws"
                     ? status_line(req.version(), 405, "Method Not Allowed") + "allow: GET,HEAD\r\n"
                     : status_line(req.version(), 404, "Not Found");
        answer += "content-length: 0\r\n";
      }
      // A connection header is written only where the answer differs from the version's default:
      // close for 1.0, keep-alive for 1.1.
      if (req.version() == 10 && keep_alive)
        answer += "connection: keep-alive\r\n";
      if (req.version() == 11 && !keep_alive)
        answer += "connection: close\r\n";
      answer += "\r\n";
      answer += body;
      // A failed write or a request without keep-alive ends the loop, and the send side is then
      // shut down.
      if (!co_await write_all(answer) || !keep_alive)
        break;
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::flat_buffer buffer;
  bool stopped = false;
};

} // namespace

// The connection is tracked by the core and its registration stored before its coroutine starts on
// the socket's executor.
void start_http_connection(std::shared_ptr<ServerCore> core, tcp::socket socket) {
  auto conn = std::make_shared<HttpConnection>(std::move(core), std::move(socket));
  conn->registration = conn->core->track(conn);
  auto ex = conn->socket.get_executor();
  asio::co_spawn(ex, HttpConnection::run(std::move(conn)), asio::detached);
}

} // namespace quorrel::server

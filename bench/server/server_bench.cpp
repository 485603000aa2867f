// The remote server measured side by side with a minimal Beast WebSocket
// server on the same run time settings, with the same blocking client:
//   1. round trip of a "ping" to its "pong" for one paired phone, against an
//      echo of the same text (p50, p99), by a peer with as many threads as
//      our run time and by a single-threaded one (the floor);
//   2. fan-out of one save to N paired phones until the last phone holds the
//      whole text, against the peer writing that text to N sockets;
//   3. resident memory per idle paired phone (phones in a child process);
//   4. huge first messages from clients that never paired: the growth of the
//      peak resident set per 64 MiB message, one at a time and three at
//      once, and a paired phone's ping round trip meanwhile.
// The memory is measured first, before other phases leave freed memory behind.
// Usage: server_bench [--phones N] [--rounds R]
//        server_bench --stress N   (N idle connections from a child process
//                                   while one phone keeps being served)
//        server_bench --hostile    (phase 4 alone)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "app/app_state.hpp"
#include "server/hostile.hpp"
#include "server/messages.hpp"
#include "server/remote_server.hpp"
#include "server/wire_client.hpp"
#include "support/fake_framework.hpp"

extern char **environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using quorrel::testing::WireClient;

// The code in this hello matches the one Ours places in RemoteSettings, so the server pairs the
// phone.
const std::string hello_text = R"({"type":"hello","code":"123456"})";
const std::string ping_text = R"({"type":"ping"})";

// The peer: a minimal Beast WebSocket server that echoes every message and
// can write one text to every connection.
class Peer {
public:
  // Binds to loopback port 0 so the system picks a free port. The accept coroutine is queued
  // before the threads start, and all of the threads run the one context.
  explicit Peer(unsigned threads)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  // Stopping the context makes every run() call return, so the joins can finish.
  ~Peer() {
    io_.stop();
    for (auto &t : threads_)
      t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Posts one write coroutine for each listed session onto that session's own executor. Each
  // lambda holds a copy of the shared pointer, so the text lives until its write is done. Write
  // errors are ignored. The mutex guards only the walk over the list, because the writes run
  // later.
  void broadcast(std::shared_ptr<const std::string> text) {
    std::lock_guard lock(mutex_);
    for (auto &session : sessions_) {
      asio::post(session->ws.get_executor(), [session, text] {
        asio::co_spawn(
            session->ws.get_executor(),
            [session, text]() -> asio::awaitable<void> {
              session->ws.text(true);
              co_await session->ws.async_write(asio::buffer(*text),
                                               asio::as_tuple(asio::use_awaitable));
            },
            asio::detached);
      });
    }
  }

private:
  // The stream is shared through a shared_ptr by the session list, the echo coroutine and any
  // broadcast write.
  struct Session {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<tcp::socket> ws;
  };

  // Each accepted socket gets its own strand, so one session's handshake, reads and writes never
  // run at once, even with several threads running io_.
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_),
                                                          asio::as_tuple(asio::use_awaitable));
      // Any accept error ends the loop, and no further connections are taken.
      if (ec)
        co_return;
      auto session = std::make_shared<Session>(std::move(socket));
      {
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
      }
      asio::co_spawn(session->ws.get_executor(), echo(session), asio::detached);
    }
  }

  // Completes the handshake, then sends each message back with the same text or binary kind. The
  // buffer is emptied after every write, so the next read starts empty. Any read or write error
  // ends this session's coroutine.
  static asio::awaitable<void> echo(std::shared_ptr<Session> session) {
    auto [ec] = co_await session->ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return;
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await session->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (rec)
        co_return;
      session->ws.text(session->ws.got_text());
      auto [wec, m] =
          co_await session->ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
      if (wec)
        co_return;
      buffer.consume(buffer.size());
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  // Guarded by mutex_, since accept appends from the io threads while broadcast walks the list
  // from the caller's thread.
  std::list<std::shared_ptr<Session>> sessions_;
};

// Our server with remote access turned on, running on a FakeApp whose state is registered before
// the server starts.
struct Ours {
  Ours() {
    app = std::make_shared<quorrel::testing::FakeApp>();
    quorrel::Config config = quorrel::default_config();
    config.settings.remote = quorrel::RemoteSettings{true, "123456"};
    state = std::make_shared<quorrel::AppState>(
        "config.json", quorrel::fw::BroadcastSender::channel(16).first, std::move(config));
    app->state().manage(state);
    // Port 0 lets the system choose the port, and a failure to start ends the program with status
    // 1.
    auto started = quorrel::server::start_remote_server(app, 0);
    if (!started) {
      std::fprintf(stderr, "cannot start: %s\n", started.error().c_str());
      std::exit(1);
    }
    server = std::move(*started);
  }
  // Stamps the version under config_mutex, then serializes a clone as a config reply. Each fan-out
  // round passes a different version, so each round sends a new board text.
  std::string board_text(std::uint32_t version) {
    std::lock_guard lock(state->config_mutex);
    state->current_config.version = version;
    return quorrel::server::write_server_message(
        quorrel::server::reply::Config{quorrel::clone_config(state->current_config)});
  }
  std::shared_ptr<quorrel::testing::FakeApp> app;
  std::shared_ptr<quorrel::AppState> state;
  std::unique_ptr<quorrel::server::RunningServer> server;
};

// Upgrades, sends the hello and requires the reply to begin with {"config". Anything else throws,
// and since nothing catches it the run ends.
WireClient paired_phone(std::uint16_t port) {
  WireClient phone(port);
  auto answer = phone.upgrade();
  if (!answer || answer->status != 101)
    throw std::runtime_error("upgrade");
  phone.send_text(hello_text);
  if (phone.next_text().rfind("{\"config\"", 0) != 0)
    throw std::runtime_error("no board");
  return phone;
}

// The echo peer has no pairing step, so only the upgrade is checked.
WireClient peer_client(std::uint16_t port) {
  WireClient client(port);
  auto answer = client.upgrade();
  if (!answer || answer->status != 101)
    throw std::runtime_error("peer upgrade");
  return client;
}

// Picks by truncating p times (size - 1) after sorting. With 2000 samples, p = 0.99 gives index
// 1979, and p = 1.0 gives the maximum.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Round trips of one text, `n` times.
void round_trips(WireClient &client, const std::string &send, int n, std::vector<double> &out) {
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    client.send_text(send);
    const std::string got = client.next_text();
    out.push_back(micros(Clock::now() - t0));
    // next_text yields this marker when no text frame arrived, and the run then stops.
    if (got == "<no text frame>")
      throw std::runtime_error("no answer");
  }
}

// Gives the size of an unmasked frame from server to client: 2 header bytes, plus 2 for a 16-bit
// length from 126 to 65535, or plus 8 above that. A 70000-byte text therefore takes 70010 bytes.
std::size_t frame_size(std::size_t payload) {
  return payload + (payload < 126 ? 2 : payload <= 0xFFFF ? 4 : 10);
}

// Waits until every socket has received `bytes` bytes; gives the time since `start`.
Clock::duration receive_all(const std::vector<WireClient> &clients, std::size_t bytes,
                            Clock::time_point start) {
  // One epoll set watches every socket, so a single thread reads all the phones; each socket's
  // index travels in data.u64.
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<std::size_t> got(clients.size(), 0);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd(), &ev);
  }
  std::size_t complete = 0;
  std::vector<char> chunk(1 << 16);
  epoll_event events[256];
  Clock::time_point last = start;
  // Raw bytes are counted, not frames. A socket is complete only when its total equals the single
  // frame size, so each round expects exactly one frame per socket.
  while (complete < clients.size()) {
    // Ten seconds with no socket ready is treated as a stall. The report splits the sockets into
    // complete, partial and silent before throwing.
    const int n = ::epoll_wait(ep, events, 256, 10000);
    if (n <= 0) {
      std::size_t partial = 0, none = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == 0)
          ++none;
        else if (got[i] != bytes)
          ++partial;
      }
      std::fprintf(stderr, "fan-out stalled: %zu of %zu complete, %zu partial, %zu nothing\n",
                   complete, clients.size(), partial, none);
      throw std::runtime_error("fan-out stalled");
    }
    for (int k = 0; k < n; ++k) {
      const auto i = events[k].data.u64;
      const ssize_t r = ::recv(clients[i].fd(), chunk.data(), chunk.size(), 0);
      if (r <= 0)
        throw std::runtime_error("fan-out connection lost");
      got[i] += static_cast<std::size_t>(r);
      // A finished socket leaves the set, so later wakeups come only from unfinished ones, and
      // last ends up holding the time of the final completion.
      if (got[i] == bytes) {
        ++complete;
        last = Clock::now();
        ::epoll_ctl(ep, EPOLL_CTL_DEL, clients[i].fd(), nullptr);
      }
    }
  }
  ::close(ep);
  return last - start;
}

// The second field of /proc/self/statm is the resident page count; multiplied by the page size it
// gives bytes, so 2560 pages of 4096 bytes is 10 MiB. If the file cannot be read, the result is 0.
long resident_bytes() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr)
    return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
    resident = 0;
  std::fclose(f);
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Child mode: N paired phones that then sit idle until stdin closes.
int run_phones(std::uint16_t port, int n) {
  std::vector<WireClient> phones;
  phones.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    phones.push_back(paired_phone(port));
  // The parent reads this line as the sign that every phone has paired. Reading stdin until EOF
  // then holds the phones open until the parent closes its end.
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

// Child mode: N connections that say nothing until stdin closes.
int run_idle(std::uint16_t port, int n) {
  std::vector<WireClient> idle;
  idle.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    idle.emplace_back(port);
  // The parent takes this line to mean that all n connections are open.
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  // The count includes the . and .. entries and the descriptor opendir itself holds, so only the
  // difference between two counts means anything.
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr)
      ++n;
    ::closedir(d);
  }
  return n;
}

// Starts this program again with `args`; gives its pid and the pipes.
struct Child {
  pid_t pid = 0;
  // to is the write end of the child's stdin, and from is the read end of its stdout.
  int to = -1;
  int from = -1;
};
// Reruns this binary through /proc/self/exe with its stdin and stdout on the pipes. The child
// closes the ends the parent keeps, and the parent closes the child's ends, so each side sees EOF
// once the other closes. Returns once the child has printed its ready line.
Child spawn_self(const char *self, std::vector<std::string> args) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
    std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  // args is taken by value, so a.data() gives writable pointers that stay alive until posix_spawn
  // returns.
  std::vector<char *> argv{const_cast<char *>(self)};
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
    std::exit(1);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.to = to_child[1];
  child.from = from_child[0];
  char line[16] = {};
  // Any bytes at all count as ready, while EOF or an error ends the program.
  if (::read(child.from, line, sizeof line - 1) <= 0)
    std::exit(1);
  return child;
}

// Closing the write end gives the child EOF on stdin, so it leaves its read loop and exits. The
// child is then reaped before its output pipe is closed.
void end_child(Child &child) {
  ::close(child.to);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.from);
}

void raise_descriptor_limit() {
  // Lifts the soft limit on open files to the hard limit, since every phone, peer client and
  // server session takes a descriptor in this process.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Sends `message` as the first message of a fresh connection; gives the text
// it was answered with once the server has dropped the connection.
std::string hostile_client(std::uint16_t port, const std::string &message) {
  WireClient client(port);
  const auto answer = client.upgrade();
  std::string texts;
  // Frames are read only after a successful upgrade and send, until next_frame reports anything
  // but a frame, with up to 120 seconds allowed per wait. Only text frames, opcode 1, are kept.
  if (answer && answer->status == 101 && quorrel::testing::send_in_frames(client, message)) {
    quorrel::testing::Frame frame;
    while (client.next_frame(frame, std::chrono::seconds(120)) ==
           quorrel::testing::WaitResult::frame) {
      if (frame.opcode == 1)
        texts += frame.payload;
    }
  }
  return texts;
}

void ours_phones_gone(Ours &ours) {
  // Waits until no receivers remain on the server's broadcast channel.
  while (ours.state->config_tx.receiver_count() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Phase 4: huge first messages, one at a time, then three at once while a
// paired phone pings.
void hostile_messages(Ours &ours) {
  using quorrel::testing::hostile_message_bytes;
  using quorrel::testing::status_bytes;
  // name is only printed, and text is the message that is sent.
  struct Shape {
    const char *name;
    std::string text;
  };
  const std::vector<Shape> shapes = {
      {"{\"x\":[{},{},...],\"type\":\"ping\"}", quorrel::testing::empty_objects_message()},
      {"{\"type\":\"hello\",\"code\":\"...\"}", quorrel::testing::long_code_message()},
      {"\"\\u007f\\u007f...\"", quorrel::testing::long_string_message()},
  };
  const std::uint16_t port = ours.server->port();
  // The result only changes the heading, and each shape below resets the peak again.
  const bool restarts = quorrel::testing::reset_peak_rss();
  std::printf("huge first messages (64 MiB each; goal: peak RSS growth <= 2.5x per message%s)\n",
              restarts ? "" : "; the peak cannot be restarted here, figures are upper bounds");
  const std::size_t rss_before = status_bytes("VmRSS");
  for (const auto &shape : shapes) {
    quorrel::testing::reset_peak_rss();
    // VmHWM is the peak resident set. Its rise across one client is charged to that message and
    // divided by hostile_message_bytes to give the ratio.
    const std::size_t peak = status_bytes("VmHWM");
    const auto t0 = Clock::now();
    const std::string answer = hostile_client(port, shape.text);
    const double seconds = micros(Clock::now() - t0) / 1e6;
    const std::size_t growth = status_bytes("VmHWM") - peak;
    std::printf("  one %-32s peak +%6.1f MiB = %.2fx, dropped after %.1f s%s\n", shape.name,
                mib(growth), static_cast<double>(growth) / hostile_message_bytes, seconds,
                answer.empty() ? "" : " (answered: refused)");
  }
  // The phone pairs after the single-message runs, and its 100 warm-up pings are thrown away.
  WireClient phone = paired_phone(port);
  std::vector<double> warm;
  round_trips(phone, ping_text, 100, warm);
  quorrel::testing::reset_peak_rss();
  const std::size_t peak = status_bytes("VmHWM");
  std::atomic<int> ended{0};
  std::vector<std::thread> attackers;
  for (const auto &shape : shapes) {
    // Each thread refers by reference to an element of shapes, which outlives the joins below.
    attackers.emplace_back([&] {
      hostile_client(port, shape.text);
      ++ended;
    });
  }
  std::vector<double> rtt;
  // Pings one at a time, 2 ms apart, until all three threads have returned, so the samples span
  // only the time the large messages are in flight.
  while (ended < static_cast<int>(shapes.size())) {
    round_trips(phone, ping_text, 1, rtt);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto &t : attackers)
    t.join();
  const std::size_t growth = status_bytes("VmHWM") - peak;
  // The one-second pause before reading VmRSS shows what stays resident after those connections
  // end.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("  three at once: peak +%.1f MiB = %.2fx per message; RSS %.1f MiB before the "
              "messages, %.1f MiB a second after\n",
              mib(growth), static_cast<double>(growth) / (3.0 * hostile_message_bytes),
              mib(rss_before), mib(status_bytes("VmRSS")));
  std::printf("  a paired phone meanwhile: %zu pings, p50 %.2f ms p99 %.2f ms (goal < 300) "
              "max %.2f ms\n",
              rtt.size(), percentile(rtt, 0.5) / 1000, percentile(rtt, 0.99) / 1000,
              percentile(rtt, 1.0) / 1000);
}

} // namespace

int main(int argc, char **argv) {
  raise_descriptor_limit();
  int phones = 1000;
  int rounds = 15;
  int stress = 0;
  bool hostile_only = false;
  // Every option here takes a value, so the loop stops one short of the last argument. A child
  // mode returns before Ours is built, so a spawned copy never starts a server.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--phones") == 0)
      phones = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--child-idle") == 0 && i + 2 < argc) {
      return run_idle(static_cast<std::uint16_t>(std::atoi(argv[i + 1])), std::atoi(argv[i + 2]));
    }
    if (std::strcmp(argv[i], "--stress") == 0)
      stress = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--child-phones") == 0 && i + 2 < argc) {
      return run_phones(static_cast<std::uint16_t>(std::atoi(argv[i + 1])), std::atoi(argv[i + 2]));
    }
  }

  // --hostile takes no value, so it has its own loop that also reaches the last argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hostile") == 0)
      hostile_only = true;
  }

  Ours ours;
  if (hostile_only) {
    hostile_messages(ours);
    std::fflush(stdout);
    // _Exit skips destructors, so the server threads are never joined, which is why stdout is
    // flushed by hand first.
    std::_Exit(0);
  }
  if (stress > 0) {
    const std::size_t baseline = open_descriptors();
    const auto t0 = Clock::now();
    Child child = spawn_self(
        argv[0], {"--child-idle", std::to_string(ours.server->port()), std::to_string(stress)});
    const double connect_ms = micros(Clock::now() - t0) / 1000;
    // Counts the descriptors this process gained while the child connected, and this process is
    // the one holding the server.
    const std::size_t held = open_descriptors() - baseline;
    WireClient phone = paired_phone(ours.server->port());
    std::vector<double> rtt;
    round_trips(phone, ping_text, 1000, rtt);
    end_child(child);
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Waits up to 20 seconds for the descriptor count to drop back; the + 1 allows for the phone
    // that is still open.
    while (open_descriptors() > baseline + 1 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("stress: %d idle connections opened in %.0f ms, server held %zu descriptors; "
                "a phone beside them: ping p50 %.1f us p99 %.1f us; descriptors after: %zu "
                "(baseline %zu + the phone)\n",
                stress, connect_ms, held, percentile(rtt, 0.5), percentile(rtt, 0.99),
                open_descriptors(), baseline);
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Uses half the hardware threads but at least two: 16 gives 8, and 1 gives 2.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  Peer peer(threads);

  // 1. Memory per idle paired phone, measured first on a fresh process, the
  // phones in a child process.
  {
    { WireClient warm = paired_phone(ours.server->port()); }
    // A first phone pairs and closes before the baseline, so memory from a first pairing counts in
    // before rather than being charged to the phones. The pause gives the server time to finish
    // with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = resident_bytes();
    // This is the same pipe and spawn setup as spawn_self, written inline.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
      return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string port = std::to_string(ours.server->port());
    const std::string count = std::to_string(phones);
    char *child_argv[] = {argv[0], const_cast<char *>("--child-phones"),
                          const_cast<char *>(port.c_str()), const_cast<char *>(count.c_str()),
                          nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0)
      return 1;
    ::close(to_child[0]);
    ::close(from_child[1]);
    char line[16] = {};
    if (::read(from_child[0], line, sizeof line - 1) <= 0)
      return 1;
    // The ready line alone is not enough. The wait continues until the server's channel counts one
    // receiver per phone, and 500 ms more pass before the sample.
    while (ours.state->config_tx.receiver_count() < static_cast<std::size_t>(phones)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = resident_bytes();
    // A rise from 20000 to 52000 KiB over 1000 phones reports 32.0 KiB each.
    std::printf("resident memory per idle paired phone: %.1f KiB (goal <= 64 KiB; %d phones, "
                "RSS %ld -> %ld KiB)\n",
                static_cast<double>(after - before) / phones / 1024.0, phones, before / 1024,
                after / 1024);
    ::close(to_child[1]);
    // By now the child has been given EOF on stdin and is reaped. The next phase then waits until
    // every one of its phones has left the channel.
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (ours.state->config_tx.receiver_count() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // 2. Round trip, against both peers.
  {
    // The single-threaded peer exists only for this phase and sets the floor.
    Peer single(1);
    WireClient phone = paired_phone(ours.server->port());
    WireClient echo = peer_client(peer.port());
    WireClient echo1 = peer_client(single.port());
    std::vector<double> a, b, c, warm;
    // Each connection first makes 2000 round trips, which are stored in warm and never reported.
    round_trips(phone, ping_text, 2000, warm);
    round_trips(echo, ping_text, 2000, warm);
    round_trips(echo1, ping_text, 2000, warm);
    // Short blocks, so that a burst of load elsewhere on the machine falls
    // on all three alike.
    for (int block = 0; block < 400; ++block) {
      // The connections take turns in blocks of 50, giving 20000 samples each.
      round_trips(phone, ping_text, 50, a);
      round_trips(echo, ping_text, 50, b);
      round_trips(echo1, ping_text, 50, c);
    }
    const double a50 = percentile(a, 0.5), a99 = percentile(a, 0.99);
    const double b50 = percentile(b, 0.5), b99 = percentile(b, 0.99);
    const double c50 = percentile(c, 0.5), c99 = percentile(c, 0.99);
    // From here on stdout is unbuffered, so each line appears as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf(
        "ping round trip (us)   quorrel p50 %.1f p99 %.1f | beast echo, %u threads, p50 %.1f"
        " p99 %.1f | beast echo, 1 thread, p50 %.1f p99 %.1f\n",
        a50, a99, threads, b50, b99, c50, c99);
    std::printf("  against %u threads: ratio p50 %.2fx p99 %.2fx\n", threads, a50 / b50, a99 / b99);
    std::printf("  against 1 thread:   ratio p50 %.2fx (goal <= 1.25) p99 %.2fx (goal <= 1.5)\n",
                a50 / c50, a99 / c99);
  }

  // 3. Fan-out.
  while (ours.state->config_tx.receiver_count() > 0) {
    // Waits for the phase-two phone, closed at the end of its block, to leave the channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::vector<WireClient> ours_phones, peer_phones;
    for (int i = 0; i < phones; ++i) {
      ours_phones.push_back(paired_phone(ours.server->port()));
      peer_phones.push_back(peer_client(peer.port()));
    }
    // Every session subscribes right after its board has gone out.
    while (ours.state->config_tx.receiver_count() < static_cast<std::size_t>(phones)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> a, b;
    for (int r = 0; r < rounds + 2; ++r) {
      // Runs rounds + 2 rounds, and the first two are left out of the figures.
      const std::string text = ours.board_text(1000 + static_cast<std::uint32_t>(r));
      const auto shared = std::make_shared<const std::string>(text);
      auto t0 = Clock::now();
      // Sending on config_tx stands for one save that the server forwards to each subscribed
      // phone.
      ours.state->config_tx.send(text);
      // Both servers are timed until every socket holds one frame of the same text, so the same
      // number of bytes is delivered on each side.
      const double ta = micros(receive_all(ours_phones, frame_size(text.size()), t0));
      t0 = Clock::now();
      peer.broadcast(shared);
      const double tb = micros(receive_all(peer_phones, frame_size(text.size()), t0));
      if (r >= 2) { // the first rounds warm up
        a.push_back(ta);
        b.push_back(tb);
      }
    }
    const double a50 = percentile(a, 0.5), b50 = percentile(b, 0.5);
    std::printf("fan-out to %d phones (us, median of %d) quorrel %.0f | beast %.0f | ratio %.2fx"
                " (goal <= 1.5); text %zu bytes\n",
                phones, rounds, a50, b50, a50 / b50, ours.board_text(1).size());
  }

  // 4. Huge first messages; last, since it leaves freed memory behind.
  ours_phones_gone(ours);
  // Runs only after the fan-out phones, closed with their block, have left the channel.
  hostile_messages(ours);

  // _Exit skips every destructor, so neither the servers nor the peer's threads are stopped or
  // joined.
  std::fflush(stdout);
  // The servers end with the process.
  std::_Exit(0);
}

/*
 * Holds a paired phone to its pings while thousands of idle, half-sent, silent, junk and abandoned
 * connections sit beside it, checks that a phone vanishing mid-run disturbs no other session, that
 * stopping the server closes everything, and that binding reports and recovers from port
 * conflicts. Leaks are judged by counting the process's own entries in /proc/self/fd before and
 * after each scenario, so the server's sockets are counted along with the test's clients.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "util/text.hpp"

namespace quorrel::testing {
namespace {

using namespace std::chrono_literals;

// The iterator holds a descriptor of its own while counting; that adds the same one to every
// count, the baseline included.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Waits until the process holds no more than `n` descriptors.
bool settles_to(std::size_t n, std::chrono::seconds timeout = 10s) {
  // Polls every 10 ms until the count falls to n or the timeout passes; false means descriptors
  // were still open when time ran out.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (open_descriptors() > n) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Only the soft limit is raised, and never past the hard limit.
void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
}

class Load : public ServerFixture {};

TEST_F(Load, KeepsServingBesideThousandsOfIdleSlowAndBrokenConnections) {
  // 2000 idle clients plus the other groups need more descriptors than a common soft limit of 1024
  // allows.
  raise_descriptor_limit(8192);
  // Taken before the inner scope, whose end destroys every client, so what remains above the
  // baseline afterwards is held by the server.
  const std::size_t baseline = open_descriptors();
  {
    std::vector<WireClient> idle;
    for (int i = 0; i < 2000; ++i)
      idle.emplace_back(server->port());
    // Slowloris: header lines that never end.
    std::vector<WireClient> slow;
    for (int i = 0; i < 50; ++i) {
      slow.emplace_back(server->port());
      slow.back().send_raw("GET /ws HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    // Upgraded but silent: dropped by the deadline.
    std::vector<WireClient> mute;
    for (int i = 0; i < 50; ++i) {
      mute.emplace_back(server->port());
      ASSERT_EQ(mute.back().upgrade()->status, 101);
    }
    // Garbage, and a header that never stops growing.
    for (int i = 0; i < 20; ++i) {
      WireClient junk = connect();
      std::string bytes(4096, '\0');
      for (std::size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<char>(j * 7919 + i);
      junk.try_send_raw(bytes);
    }
    // Clients that vanish right after a valid handshake leave nothing behind.
    for (int i = 0; i < 50; ++i) {
      WireClient gone = connect();
      gone.send_raw(gone.request("GET", "/ws", WireClient::upgrade_headers()));
    }
    WireClient huge = connect();
    // A 1 MiB header line with no end; try_send_raw is used because the server may close the
    // connection before all of it is written.
    huge.try_send_raw("GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a'));

    WireClient phone = pair();
    phone.send_text(R"({"type":"ping"})");
    EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
    // Each silent upgraded client must have been closed by the server's deadline within 5 s, with
    // no frame sent.
    for (auto &m : mute)
      EXPECT_TRUE(m.closed_without_data(5s));
    for (int i = 0; i < 5; ++i) {
      // The first five slow clients get one more header line, still without the blank line that
      // ends the head.
      slow[static_cast<std::size_t>(i)].send_raw("more\r\n");
    }
    phone.send_text(R"({"type":"ping"})");
    EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
  }
  EXPECT_TRUE(settles_to(baseline)) << open_descriptors() << " > " << baseline;
}

TEST_F(Load, SurvivesAPhoneThatVanishesDuringARun) {
  // With the gated press, a run stays blocked until gate.open() is called.
  use_gated_press();
  const std::size_t baseline = open_descriptors();
  {
    WireClient other = pair();
    {
      WireClient leaving = pair();
      leaving.send_text(R"({"type":"run","buttonId":"slow"})");
      // Waits until the leaving phone's run is held at the gate; the end of this scope then
      // destroys that phone while its run is still pending.
      ASSERT_TRUE(gate.wait_for_waiters(1));
    }
    other.send_text(R"({"type":"ping"})");
    // The other phone's session waits on nothing but its own messages.
    gate.open();
    EXPECT_EQ(other.next_text(), R"({"type":"pong"})");
    other.send_text(R"({"type":"run","buttonId":"b"})");
    EXPECT_EQ(other.next_text(), R"({"buttonId":"b","error":null,"ok":true,"type":"result"})");
    // save() applies the change and gives the text a paired phone should receive for it.
    const std::string board = save([](Config &c) { c.grid.cols = 9; });
    EXPECT_EQ(other.next_text(), board);
  }
  EXPECT_TRUE(settles_to(baseline)) << open_descriptors() << " > " << baseline;
}

TEST_F(Load, StopsWithEveryConnectionAndSessionGone) {
  const std::size_t baseline = open_descriptors();
  std::vector<WireClient> phones;
  for (int i = 0; i < 20; ++i)
    phones.push_back(pair());
  std::vector<WireClient> idle;
  for (int i = 0; i < 20; ++i)
    idle.emplace_back(server->port());
  // Stopped while every phone and idle client is still connected; each must then see its
  // connection end with no data.
  server->stop();
  for (auto &p : phones)
    EXPECT_TRUE(p.closed_without_data(5s));
  for (auto &c : idle)
    EXPECT_TRUE(c.closed_without_data(5s));
  phones.clear();
  idle.clear();
  // The listening socket is gone too.
  EXPECT_TRUE(settles_to(baseline - 1));
}

class Binding : public ServerFixture {};

TEST_F(Binding, ReportsAPortInUse) {
  // A second server on the same port must fail, with the system's text for EADDRINUSE.
  auto second = server::start_remote_server(app, server->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), util::system_error_text(EADDRINUSE));
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");

  // Standard error goes to a pipe while the server task runs.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  server::run_remote_server(app, server->port());
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (!line.ends_with('\n') && ::poll(&p, 1, 5000) == 1) {
    char chunk[512];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0)
      break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(line, "quorrel: ポート " + std::to_string(server->port()) +
                      " を開けません: Address already in use (os error 98)\n");
}

// With Connection: close the server ends the connection, which leaves the port in TIME_WAIT on its
// side; a new server on the same port must still start and answer.
TEST_F(Binding, RebindsAPortLeftInTimeWait) {
  const std::uint16_t port = server->port();
  {
    WireClient client = connect();
    client.send_raw(client.request("GET", "/", "Connection: close\r\n"));
    ASSERT_TRUE(client.read_answer());
    EXPECT_TRUE(client.closed_without_data());
  }
  // Destroys the first server so its listening socket is closed before rebinding.
  server.reset();
  auto again = server::start_remote_server(app, port);
  ASSERT_TRUE(again.has_value()) << again.error();
  WireClient client((*again)->port());
  client.send_raw(client.request("GET", "/"));
  EXPECT_EQ(client.read_answer()->status, 404);
}

} // namespace
} // namespace quorrel::testing

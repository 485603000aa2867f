// Huge first messages from clients that never paired: the server's peak
// memory grows by little more than the messages themselves, and a paired
// phone is answered meanwhile. The bounds are loose, for a loaded machine;
// bench/server measures the figures themselves.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostile.hpp"
#include "server_fixture.hpp"

namespace quorrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory aside for a while; what the process
// holds then says little about the program.
constexpr bool memory_is_the_programs = false;
#else
constexpr bool memory_is_the_programs = true;
#endif

class HostileMessages : public ServerFixture {
protected:
  // Three huge messages may take a while to arrive on a busy machine; they
  // must be read whole to be decoded.
  void SetUp() override { start_server(60s); }
};

// Sends `message` as the first message of a fresh connection and waits until
// the server has dropped it; gives the text messages it answered with.
std::string attack(std::uint16_t port, const std::string &message, std::atomic<int> &ended) {
  WireClient client(port);
  const auto answer = client.upgrade();
  std::string texts;
  if (answer && answer->status == 101 && send_in_frames(client, message)) {
    Frame frame;
    while (client.next_frame(frame, 120s) == WaitResult::frame) {
      if (frame.opcode == 1)
        texts += frame.payload;
    }
  }
  ++ended;
  return texts;
}

TEST_F(HostileMessages, ThreeAtOnceCostLittleMoreThanThemselvesAndHoldUpNoPhone) {
  const std::vector<std::string> messages = {empty_objects_message(), long_code_message(),
                                             long_string_message()};
  WireClient phone = pair();
  const std::string ping = R"({"type":"ping"})";
  phone.send_text(ping);
  ASSERT_EQ(phone.next_text(), R"({"type":"pong"})");

  const bool peak_restarted = reset_peak_rss();
  const std::size_t peak_before = status_bytes("VmHWM");
  std::atomic<int> ended{0};
  std::vector<std::string> answers(messages.size());
  std::vector<std::thread> attackers;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    attackers.emplace_back(
        [&, i, port = server->port()] { answers[i] = attack(port, messages[i], ended); });
  }
  std::vector<double> round_trips_ms;
  while (ended < static_cast<int>(messages.size())) {
    const auto t0 = Clock::now();
    phone.send_text(ping);
    const std::string answer = phone.next_text(30s);
    round_trips_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ASSERT_EQ(answer, R"({"type":"pong"})");
    std::this_thread::sleep_for(5ms);
  }
  for (auto &t : attackers)
    t.join();
  // Only the "hello" is answered, once it has been decoded: its code is wrong.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "", R"({"message":"ペアリングコードが違います","type":"error"})", ""}));
  const std::size_t growth = status_bytes("VmHWM") - peak_before;

  std::sort(round_trips_ms.begin(), round_trips_ms.end());
  const double p99 = round_trips_ms[(round_trips_ms.size() - 1) * 99 / 100];
  const double per_message =
      static_cast<double>(growth) / static_cast<double>(messages.size() * hostile_message_bytes);
  std::printf("peak RSS growth %.0f MiB for %zu messages of 64 MiB: %.2f times each%s; "
              "%zu pings meanwhile, p99 %.1f ms, slowest %.1f ms\n",
              static_cast<double>(growth) / (1 << 20), messages.size(), per_message,
              peak_restarted ? "" : " (peak not restarted)", round_trips_ms.size(), p99,
              round_trips_ms.back());
  // Before, each such message cost 15 to 30 times its size and took seconds
  // of a worker.
  if (memory_is_the_programs) {
    EXPECT_LE(per_message, 2.5);
  }
  EXPECT_LT(p99, 2000.0);
}

} // namespace
} // namespace quorrel::testing

// A paired phone's messages and the saved boards meet on equal terms at
// every wait of its session: the phone's pings are not held back behind the
// boards that queued up while an action ran.
#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace quorrel::testing {
namespace {

using namespace std::chrono_literals;

const std::string ping_text = R"({"type":"ping"})";
const std::string pong_text = R"({"type":"pong"})";

// The server with the session's choice between the phone and the broadcast
// made by `choose`, which records its answers.
class FairWait : public ServerFixture {
protected:
  void start_with_choice(std::function<bool()> choose) {
    server.reset();
    server::ServerOptions options;
    options.first_message_deadline = 10s;
    options.press = [this](fw::AppHandle handle, std::string id, server::PressDone done) {
      press(std::move(handle), std::move(id), std::move(done));
    };
    options.choose_phone = [this, choose = std::move(choose)] {
      const bool phone = choose();
      std::lock_guard lock(choices_mutex);
      choices.push_back(phone);
      return phone;
    };
    auto started = server::start_remote_server(app, 0, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  // While a press is held: three pings from the phone, then sixteen saves
  // (as many as the broadcast keeps). Then the press ends. Gives what the
  // phone receives after the press's result, and the saved texts.
  std::pair<std::vector<std::string>, std::vector<std::string>> pings_during_a_press() {
    use_gated_press();
    WireClient phone = pair();
    phone.send_text(R"({"type":"run","buttonId":"slow"})");
    EXPECT_TRUE(gate.wait_for_waiters(1));
    for (int i = 0; i < 3; ++i)
      phone.send_text(ping_text);
    std::vector<std::string> saved;
    for (int i = 0; i < 16; ++i)
      saved.push_back(save([i](Config &c) { c.grid.cols = static_cast<std::uint32_t>(i + 1); }));
    gate.open();
    EXPECT_EQ(phone.next_text(), R"({"buttonId":"slow","error":null,"ok":true,"type":"result"})");
    std::vector<std::string> got;
    for (int i = 0; i < 19; ++i)
      got.push_back(phone.next_text());
    return {got, saved};
  }

  std::mutex choices_mutex;
  std::vector<bool> choices;
};

// The boards arrive whole and in order, and so do the three pongs; gives how
// many pongs came before the last board.
std::size_t pongs_before_last_board(const std::vector<std::string> &got,
                                    const std::vector<std::string> &saved) {
  std::vector<std::string> boards;
  std::size_t pongs = 0, early = 0;
  for (const auto &text : got) {
    if (text == pong_text) {
      ++pongs;
    } else {
      boards.push_back(text);
      early = pongs;
    }
  }
  EXPECT_EQ(boards, saved);
  EXPECT_EQ(pongs, 3u);
  return early;
}

TEST_F(FairWait, APhoneThatAlwaysWinsTheChoiceIsAnsweredBetweenTheBoards) {
  start_with_choice([] { return true; });
  const auto [got, saved] = pings_during_a_press();
  // Every ping meets at least one board still waiting.
  EXPECT_EQ(pongs_before_last_board(got, saved), 3u);
  std::lock_guard lock(choices_mutex);
  EXPECT_GE(choices.size(), 3u);
}

TEST_F(FairWait, ABroadcastThatAlwaysWinsIsForwardedFirst) {
  start_with_choice([] { return false; });
  const auto [got, saved] = pings_during_a_press();
  EXPECT_EQ(pongs_before_last_board(got, saved), 0u);
  std::lock_guard lock(choices_mutex);
  EXPECT_FALSE(choices.empty());
}

class SeededFairWait : public FairWait, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SeededFairWait, TakesThePhoneExactlyWhenTheChoiceSaysSo) {
  start_with_choice([rng = std::mt19937(GetParam())]() mutable { return (rng() & 1u) != 0; });
  const auto [got, saved] = pings_during_a_press();
  // While boards wait, the phone's message is taken only when it is ready
  // and the choice says so; so each choice for the phone put a pong before a
  // board still waiting, and each against it a board before the pongs left.
  std::lock_guard lock(choices_mutex);
  EXPECT_GE(choices.size(), 1u);
  EXPECT_EQ(pongs_before_last_board(got, saved),
            static_cast<std::size_t>(std::count(choices.begin(), choices.end(), true)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededFairWait, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace
} // namespace quorrel::testing

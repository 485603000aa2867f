// A paired phone's messages and the saved boards meet on equal terms at
// every wait of its session: the phone's pings are not held back behind the
// boards that queued up while an action ran.
#include <algorithm>
#include <condition_variable>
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

// Holds each press until the test lets that one through.
class Turnstile {
public:
  void pass() {
    std::unique_lock lock(mutex_);
    const int mine = ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return let_through_ >= mine; });
  }
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return arrived_ >= n; });
  }
  void let_one_through() {
    std::lock_guard lock(mutex_);
    ++let_through_;
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int let_through_ = 0;
};

// The server as the program runs it, with its own random choice, and a phone
// on a real socket whose pings wait in the connection while an action runs
// and boards are saved.
class RealChoice : public ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    press = [this](fw::AppHandle handle, std::string, server::PressDone done) {
      handle->runtime().spawn_blocking([this] { turnstile.pass(); },
                                       [done](fw::Runtime::JobOutcome) { done({}); });
    };
  }

  // Starts the round's press; `pings` go out together with the run or once
  // the press is held, so that they wait in the connection either way.
  void hold_a_press(WireClient &phone, int round, int pings, bool with_the_run) {
    std::string bytes = phone.frame_bytes(1, run_text);
    for (int i = 0; with_the_run && i < pings; ++i)
      bytes += phone.frame_bytes(1, ping_text);
    phone.send_raw(bytes);
    ASSERT_TRUE(turnstile.wait_for_arrivals(round + 1));
    for (int i = 0; !with_the_run && i < pings; ++i)
      phone.send_text(ping_text);
  }

  void end_the_press(WireClient &phone) {
    turnstile.let_one_through();
    ASSERT_EQ(phone.next_text(), R"({"buttonId":"slow","error":null,"ok":true,"type":"result"})");
  }

  const std::string run_text = R"({"type":"run","buttonId":"slow"})";
  Turnstile turnstile;
};

class PingAndBoard : public RealChoice, public ::testing::WithParamInterface<bool> {};

// After the action's result, a ping and a saved board are both ready: one of
// them is taken at random, so over many rounds each comes first several
// times. With a fair choice, one order showing up 4 times or fewer in 60
// rounds has a chance of about 1e-12.
TEST_P(PingAndBoard, ComeBackInEitherOrderAfterAnAction) {
  constexpr int rounds = 60;
  WireClient phone = pair();
  int pong_first = 0, board_first = 0;
  for (int round = 0; round < rounds; ++round) {
    hold_a_press(phone, round, 1, GetParam());
    const std::string board =
        save([round](Config &c) { c.grid.cols = static_cast<std::uint32_t>(round % 7 + 1); });
    end_the_press(phone);
    const std::string a = phone.next_text();
    const std::string b = phone.next_text();
    if (a == pong_text && b == board) {
      ++pong_first;
    } else if (a == board && b == pong_text) {
      ++board_first;
    } else {
      FAIL() << "round " << round << ": " << a << " then " << b;
    }
  }
  RecordProperty("pong_first", pong_first);
  RecordProperty("board_first", board_first);
  EXPECT_GE(pong_first, 5);
  EXPECT_GE(board_first, 5);
}

INSTANTIATE_TEST_SUITE_P(PingSent, PingAndBoard, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "WithTheRun" : "DuringIt"; });

// Twenty saves during an action, more than the broadcast keeps, and two
// pings: after the first pong, the second ping still meets the boards on
// equal terms, so the two pongs come back to back in about five rounds of
// eight. Nothing is lost or reordered. Either outcome showing up 10 times or
// fewer in 100 rounds has a chance below 1e-9.
TEST_F(RealChoice, APongIsFollowedByTheNextPongAsOftenAsByABoard) {
  constexpr int rounds = 100;
  WireClient phone = pair();
  int back_to_back = 0, apart = 0;
  for (int round = 0; round < rounds; ++round) {
    hold_a_press(phone, round, 2, false);
    std::vector<std::string> saved;
    for (int i = 0; i < 20; ++i)
      saved.push_back(save([round, i](Config &c) {
        c.grid.cols = static_cast<std::uint32_t>(i + 1);
        c.grid.rows = static_cast<std::uint32_t>(round % 3 + 1);
      }));
    end_the_press(phone);
    std::vector<std::string> boards;
    std::vector<std::size_t> pong_at;
    for (std::size_t i = 0; i < 18; ++i) {
      std::string text = phone.next_text();
      if (text == pong_text)
        pong_at.push_back(i);
      else
        boards.push_back(std::move(text));
    }
    ASSERT_EQ(boards, std::vector<std::string>(saved.begin() + 4, saved.end())) << round;
    ASSERT_EQ(pong_at.size(), 2u) << round;
    if (pong_at[1] == pong_at[0] + 1 && pong_at[1] < 17)
      ++back_to_back;
    else
      ++apart;
  }
  RecordProperty("back_to_back", back_to_back);
  RecordProperty("apart", apart);
  EXPECT_GE(back_to_back, 11);
  EXPECT_GE(apart, 11);
}

} // namespace
} // namespace quorrel::testing

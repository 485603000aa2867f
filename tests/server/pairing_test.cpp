/*
 * Drives check_pairing through a fixture that owns an AppState with remote pairing on and the code
 * "123456", plus a clock value that the tests move by hand. Each check passes a lambda returning
 * that value, so the one-minute failure window is decided by the test, not real time. The tests
 * pin down how the offered code is trimmed, the hold after five failures, the order in which
 * limit, switch and code are tested, and the counting of failures under concurrent calls.
 */
#include "server/pairing.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.hpp"

namespace quorrel::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PairingTest : public ::testing::Test {
protected:
  PairingTest() : state(make_state()) {}

  static AppState make_state() {
    Config config = default_config();
    config.settings.remote = RemoteSettings{true, "123456"};
    return AppState("config.json", fw::BroadcastSender::channel(16).first, config);
  }

  // Returns "ok" on success and otherwise the error text, which the tests compare with the text
  // constants below.
  std::string check(std::string_view code) {
    auto result = check_pairing(state, code, [this] { return now; });
    return result ? "ok" : result.error();
  }
  void set_enabled(bool enabled) {
    std::lock_guard lock(state.config_mutex);
    state.current_config.settings.remote.enabled = enabled;
  }
  std::size_t stamps() {
    std::lock_guard lock(state.pairing_mutex);
    return state.pairing_failures.size();
  }

  AppState state;
  Clock::time_point now = Clock::time_point() + 1000h;
  const std::string ok = "ok";
  const std::string too_many{too_many_failures_text};
  const std::string off{remote_off_text};
  const std::string wrong{wrong_code_text};
};

TEST_F(PairingTest, ComparesTheTrimmedOfferedCodeExactly) {
  // Leading and trailing Unicode white space, including U+3000, U+00A0, U+2028 and U+0085, is
  // stripped before the exact comparison. Inner space, extra or missing digits, full-width digits
  // and U+200B still fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"123456", true},
      {" 123456\n", true},
      {"\u3000123456\u3000", true},
      {"\t\u00a0\u2028123456\u202f\u205f\u0085", true},
      {"123 456", false},
      {"1234567", false},
      {"12345", false},
      {"", false},
      {" \n\u3000", false},
      {"\uff11\uff12\uff13\uff14\uff15\uff16", false}, // full-width digits
      {"\u200b123456", false},                         // zero width space is no White_Space
  };
  for (const auto &[code, right] : cases) {
    {
      // Failures are cleared for each case. Seven cases are wrong, and after five wrong codes the
      // next check would report the hold instead of the wrong-code text.
      std::lock_guard lock(state.pairing_mutex);
      state.pairing_failures.clear();
    }
    EXPECT_EQ(check(code), right ? ok : wrong) << "code: " << code;
  }
}

// Only the offered code is trimmed. " 123456 " becomes "123456", which no longer equals the stored
// " 123456 ".
TEST_F(PairingTest, StoredCodeIsNotTrimmed) {
  {
    std::lock_guard lock(state.config_mutex);
    state.current_config.settings.remote.code = " 123456 ";
  }
  EXPECT_EQ(check(" 123456 "), wrong);
  EXPECT_EQ(check("123456"), wrong);
}

// A right code does not clear failures. After four wrong codes and a right one, four stamps
// remain, so one more wrong code makes five and starts the hold.
TEST_F(PairingTest, RightCodeLeavesEarlierFailuresCounting) {
  EXPECT_EQ(check("123456"), ok);
  EXPECT_EQ(stamps(), 0u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(check("000000"), wrong);
  EXPECT_EQ(check("123456"), ok);
  EXPECT_EQ(stamps(), 4u);
  EXPECT_EQ(check("000000"), wrong);
  EXPECT_EQ(check("123456"), too_many);
}

TEST_F(PairingTest, FiveWrongCodesHoldOffEveryAttemptForAMinute) {
  // Wrong codes at 0 s through 4 s leave five stamps. The hold lasts until the oldest stamp is 60
  // s old; that stamp is then dropped and four remain.
  const auto start = now;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(check("000000"), wrong);
    now += 1s;
  }
  // Attempts during the hold neither count nor prolong it.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(check(i % 2 ? "123456" : "999999"), too_many);
    now += 1s;
  }
  EXPECT_EQ(stamps(), 5u);
  now = start + 60s - 1ms; // the first stamp is 59.999 s old: still counted
  EXPECT_EQ(check("123456"), too_many);
  now = start + 60s; // exactly 60 s: expired
  EXPECT_EQ(check("123456"), ok);
  EXPECT_EQ(stamps(), 4u);
  // One wrong code fills the window again.
  EXPECT_EQ(check("000000"), wrong);
  EXPECT_EQ(check("123456"), too_many);
}

// While the switch is off, every attempt reports off and nothing is recorded. Once five failures
// exist, the limit is reported even with the switch off.
TEST_F(PairingTest, LimitIsTestedBeforeTheSwitchAndTheSwitchBeforeTheCode) {
  set_enabled(false);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(check(i % 2 ? "123456" : "000000"), off);
  EXPECT_EQ(stamps(), 0u);
  set_enabled(true);
  EXPECT_EQ(check("123456"), ok);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(check("000000"), wrong);
  set_enabled(false);
  EXPECT_EQ(check("123456"), too_many);
}

// Fifty threads offer a wrong code at the same clock value. Exactly five must count and 45 be
// held, so the limit test and the stamping must not interleave between threads.
TEST_F(PairingTest, ConcurrentWrongCodesCountExactlyFive) {
  std::atomic<int> wrongs{0}, holds{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      auto result = check_pairing(state, "nope", [this] { return now; });
      if (!result && result.error() == wrong)
        ++wrongs;
      if (!result && result.error() == too_many)
        ++holds;
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrongs.load(), 5);
  EXPECT_EQ(holds.load(), 45);
  EXPECT_EQ(stamps(), 5u);
}

TEST_F(PairingTest, UsesTheMonotonicClockByDefault) {
  // Without a clock argument the stamp comes from the steady clock, so it lies within seconds of
  // Clock::now().
  EXPECT_EQ(check_pairing(state, "000000"), std::unexpected(wrong));
  std::lock_guard lock(state.pairing_mutex);
  ASSERT_EQ(state.pairing_failures.size(), 1u);
  EXPECT_LE(Clock::now() - state.pairing_failures.front(), 5s);
}

} // namespace
} // namespace quorrel::server

/*
 * Checks a fixed-capacity text channel with many receivers. Each receiver sees, in order, every
 * text sent after it was made. A receiver too far behind gets one Lagged item with the number it
 * missed, then resumes at the oldest text still kept. try_recv returns a variant of a text, Empty,
 * Lagged or Closed. Sending fails while there is no receiver or after close. A waker tells a
 * receiver once that something is ready, and it may call back into the channel.
 */
#include "framework/broadcast.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorrel::fw {
namespace {

using Item = BroadcastReceiver::Item;

std::string text_of(const Item &item) {
  const auto *text = std::get_if<SharedText>(&item);
  // get_if yields a pointer to the SharedText, which is dereferenced again for the string. A
  // non-text item gives a marker instead of throwing, so the comparison shows the wrong
  // alternative.
  return text ? **text : "<not a text>";
}
bool is_empty(const Item &item) { return std::holds_alternative<BroadcastReceiver::Empty>(item); }
bool is_closed(const Item &item) { return std::holds_alternative<BroadcastReceiver::Closed>(item); }

TEST(Broadcast, AReceiverGetsEveryTextSentAfterItWasMadeInOrder) {
  // channel returns a sender and its first receiver.
  auto [tx, first] = BroadcastSender::channel(16);
  ASSERT_TRUE(tx.send("before"));
  // `late` is made after "before", so it never sees it.
  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx.send("b"));
  EXPECT_EQ(text_of(first.try_recv()), "before");
  EXPECT_EQ(text_of(first.try_recv()), "a");
  EXPECT_EQ(text_of(late.try_recv()), "a");
  EXPECT_EQ(text_of(late.try_recv()), "b");
  EXPECT_TRUE(is_empty(late.try_recv()));
  EXPECT_FALSE(late.ready());
}

TEST(Broadcast, AReceiverBehindLearnsHowManyItMissedAndGoesOnWithTheOldestKept) {
  auto [tx, rx] = BroadcastSender::channel(16);
  // Twenty sends into a capacity of 16 drop texts 0 to 3. So missed = 20 − 16 = 4, and the next
  // read is "4".
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(tx.send(std::to_string(i)));
  // A pending Lagged item counts as ready.
  EXPECT_TRUE(rx.ready());
  const auto lagged = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<BroadcastReceiver::Lagged>(lagged));
  EXPECT_EQ(std::get<BroadcastReceiver::Lagged>(lagged).missed, 4u);
  for (int i = 4; i < 20; ++i)
    EXPECT_EQ(text_of(rx.try_recv()), std::to_string(i));
  EXPECT_TRUE(is_empty(rx.try_recv()));
}

TEST(Broadcast, SendingWithNoReceiverFailsAndIsNotKept) {
  auto tx = BroadcastSender::channel(16).first;
  EXPECT_EQ(tx.receiver_count(), 0u);
  // With no receiver the send fails and the text is not stored, so the receiver made next finds
  // Empty.
  EXPECT_FALSE(tx.send("lost"));
  auto rx = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_TRUE(is_empty(rx.try_recv()));
  {
    // A moved receiver is still counted once. Only destroying the object it moved into brings the
    // count to zero.
    auto moved = std::move(rx);
    EXPECT_EQ(tx.receiver_count(), 1u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send("lost too"));
}

TEST(Broadcast, CloseWakesReceiversWhichGetTheKeptTextsThenClosed) {
  auto [tx, rx] = BroadcastSender::channel(16);
  ASSERT_TRUE(tx.send("kept"));
  ASSERT_EQ(text_of(rx.try_recv()), "kept");
  ASSERT_TRUE(tx.send("kept too"));
  auto idle = tx.subscribe();
  std::atomic<int> woken{0};
  // Setting a waker while nothing is pending does not call it.
  idle.set_waker([&] { ++woken; });
  EXPECT_EQ(woken, 0);
  tx.close();
  // Close calls the waker once. `idle` has nothing unread, so it gets Closed at once; `rx` first
  // gets the text it had not yet read.
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(is_closed(idle.try_recv()));
  EXPECT_EQ(text_of(rx.try_recv()), "kept too");
  EXPECT_TRUE(is_closed(rx.try_recv()));
  EXPECT_FALSE(tx.send("after close"));
}

TEST(Broadcast, AWakerIsCalledOncePerSetAndAtOnceWhenAlreadyReady) {
  auto [tx, rx] = BroadcastSender::channel(16);
  int woken = 0;
  rx.set_waker([&] { ++woken; });
  ASSERT_TRUE(tx.send("1"));
  ASSERT_TRUE(tx.send("2"));
  // Two sends, one call: the first send uses up the waker.
  EXPECT_EQ(woken, 1);

  // Something is waiting: the waker runs at once.
  rx.set_waker([&] { ++woken; });
  EXPECT_EQ(woken, 2);
  // The second waker was already called when it was set, so this send does not call it again.
  ASSERT_TRUE(tx.send("3"));
  EXPECT_EQ(woken, 2);
}

TEST(Broadcast, AWakerMaySubscribeOrReceiveWithoutDeadlock) {
  auto [tx, rx] = BroadcastSender::channel(16);
  std::vector<std::string> got;
  // The waker runs within send, since `got` is already filled when send returns. Its calls to
  // try_recv and subscribe back into the channel must not deadlock.
  rx.set_waker([&] {
    got.push_back(text_of(rx.try_recv()));
    (void)tx.subscribe();
  });
  ASSERT_TRUE(tx.send("x"));
  EXPECT_EQ(got, std::vector<std::string>{"x"});
}

TEST(Broadcast, ConcurrentSendersLoseNothingForAReceiverThatKeepsUp) {
  // A capacity of 4096 exceeds the 2000 texts sent, so nothing lags. Each thread sends its own
  // index as text.
  auto [tx, rx] = BroadcastSender::channel(4096);
  constexpr int per_thread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&tx = tx, t] {
      for (int i = 0; i < per_thread; ++i)
        (void)tx.send(std::to_string(t));
    });
  }
  for (auto &s : senders)
    s.join();
  int counts[4] = {};
  for (;;) {
    const auto item = rx.try_recv();
    if (is_empty(item))
      break;
    // The text is the sender's index from 0 to 3, used directly as the counter slot.
    ++counts[std::stoi(text_of(item))];
  }
  for (const int c : counts)
    EXPECT_EQ(c, per_thread);
}

} // namespace
} // namespace quorrel::fw

/*
 * Implements a many-receiver text channel with a bounded ring. send appends a shared text under a
 * rising sequence number and drops the oldest once the ring is over capacity. Each receiver owns a
 * cursor holding the sequence it wants next; the channel keeps only weak references, so a dropped
 * receiver just expires. Wakers are collected under the mutex and called after it is released. A
 * cursor that fell below first_seq gets Lagged with the count it missed, then resumes at the
 * oldest kept text.
 */
#include "framework/broadcast.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace quorrel::fw {
namespace detail {

// Owned by its receiver and seen weakly by the channel, which stores the waker here until the next
// send or close takes it.
struct BroadcastCursor {
  std::uint64_t next = 0; // sequence number of the next text to take
  std::function<void()> waker;
};

struct BroadcastChannel {
  std::mutex mutex;
  std::size_t capacity = 16;
  std::deque<SharedText> ring;
  std::uint64_t first_seq = 0; // sequence number of ring.front()
  std::uint64_t next_seq = 0;  // sequence number of the next text sent
  bool closed = false;
  std::vector<std::weak_ptr<BroadcastCursor>> cursors;

  // Starting at next_seq means a new receiver sees only texts sent after it subscribed, never the
  // ones already in the ring.
  std::shared_ptr<BroadcastCursor> add_cursor() {
    auto cursor = std::make_shared<BroadcastCursor>();
    std::lock_guard lock(mutex);
    cursor->next = next_seq;
    cursors.push_back(cursor);
    return cursor;
  }

  // Expired cursors are pruned in the same pass.
  void remove_cursor(const std::shared_ptr<BroadcastCursor> &cursor) {
    std::lock_guard lock(mutex);
    std::erase_if(cursors, [&](const std::weak_ptr<BroadcastCursor> &w) {
      auto c = w.lock();
      return !c || c == cursor;
    });
  }

  // Closed counts as ready even with no text left, so a waiting receiver is woken to take Closed.
  bool ready_locked(const BroadcastCursor &cursor) const {
    return cursor.next < next_seq || closed;
  }

  // Collects the wakers of every receiver; they are called after the lock is
  // released, so a waker may take the lock again.
  std::vector<std::function<void()>> take_wakers_locked() {
    std::vector<std::function<void()>> wakers;
    for (auto &w : cursors) {
      if (auto c = w.lock(); c && c->waker) {
        wakers.push_back(std::move(c->waker));
        c->waker = nullptr;
      }
    }
    return wakers;
  }
};

} // namespace detail

std::pair<BroadcastSender, BroadcastReceiver> BroadcastSender::channel(std::size_t capacity) {
  auto ch = std::make_shared<detail::BroadcastChannel>();
  // A capacity of 0 would drop each text as soon as it is pushed, so it is raised to 1.
  ch->capacity = capacity == 0 ? 1 : capacity;
  return {BroadcastSender(ch), BroadcastReceiver(ch)};
}

bool BroadcastSender::send(std::string text) const {
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(channel_->mutex);
    // Pruning first lets a channel whose receivers all went away report failure and keep nothing.
    std::erase_if(channel_->cursors, [](const auto &w) { return w.expired(); });
    if (channel_->cursors.empty() || channel_->closed)
      return false;
    channel_->ring.push_back(std::move(shared));
    ++channel_->next_seq;
    // With capacity 2, after sends 0, 1 and 2 the ring holds texts 1 and 2 and first_seq is 1.
    if (channel_->ring.size() > channel_->capacity) {
      channel_->ring.pop_front();
      ++channel_->first_seq;
    }
    wakers = channel_->take_wakers_locked();
  }
  for (auto &w : wakers)
    w();
  return true;
}

BroadcastReceiver BroadcastSender::subscribe() const { return BroadcastReceiver(channel_); }

std::size_t BroadcastSender::receiver_count() const {
  std::lock_guard lock(channel_->mutex);
  std::erase_if(channel_->cursors, [](const auto &w) { return w.expired(); });
  return channel_->cursors.size();
}

void BroadcastSender::close() const {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    wakers = channel_->take_wakers_locked();
  }
  for (auto &w : wakers)
    w();
}

// channel_ is declared before cursor_, so it is already set when add_cursor is called on it.
BroadcastReceiver::BroadcastReceiver(std::shared_ptr<detail::BroadcastChannel> channel)
    : channel_(std::move(channel)), cursor_(channel_->add_cursor()) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver &&) noexcept = default;

// The old cursor is removed first so the channel stops counting this receiver.
BroadcastReceiver &BroadcastReceiver::operator=(BroadcastReceiver &&other) noexcept {
  if (this != &other) {
    if (channel_ && cursor_)
      channel_->remove_cursor(cursor_);
    channel_ = std::move(other.channel_);
    cursor_ = std::move(other.cursor_);
  }
  return *this;
}

BroadcastReceiver::~BroadcastReceiver() {
  if (channel_ && cursor_)
    channel_->remove_cursor(cursor_);
}

BroadcastReceiver::Item BroadcastReceiver::try_recv() {
  std::lock_guard lock(channel_->mutex);
  auto &c = *cursor_;
  // With first_seq 1 and next 0 this gives Lagged{1} and moves to 1; the next call returns
  // ring[0].
  if (c.next < channel_->first_seq) {
    const std::uint64_t missed = channel_->first_seq - c.next;
    c.next = channel_->first_seq;
    return Lagged{missed};
  }
  if (c.next < channel_->next_seq) {
    // The ring index is the sequence minus first_seq, which stays below capacity.
    return channel_->ring[static_cast<std::size_t>(c.next++ - channel_->first_seq)];
  }
  // Closed comes only after every kept text has been taken.
  if (channel_->closed)
    return Closed{};
  return Empty{};
}

bool BroadcastReceiver::ready() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->ready_locked(*cursor_);
}

void BroadcastReceiver::set_waker(std::function<void()> waker) {
  {
    std::lock_guard lock(channel_->mutex);
    // If nothing is ready the waker is stored; otherwise any stored waker is cleared and this one
    // runs at once, outside the lock.
    if (!channel_->ready_locked(*cursor_)) {
      cursor_->waker = std::move(waker);
      return;
    }
    cursor_->waker = nullptr;
  }
  waker();
}

} // namespace quorrel::fw

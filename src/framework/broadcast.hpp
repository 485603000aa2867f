#pragma once
// The config broadcast: a ring of the most recent texts, one cursor per
// receiver. Sending never waits; a receiver that fell behind learns how many
// texts it missed and continues with the oldest one kept.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace quorrel::fw {

namespace detail {
struct BroadcastChannel;
struct BroadcastCursor;
} // namespace detail

using SharedText = std::shared_ptr<const std::string>;

class BroadcastReceiver {
public:
  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  struct Empty {};
  using Item = std::variant<SharedText, Lagged, Closed, Empty>;

  BroadcastReceiver(BroadcastReceiver &&) noexcept;
  BroadcastReceiver &operator=(BroadcastReceiver &&) noexcept;
  BroadcastReceiver(const BroadcastReceiver &) = delete;
  BroadcastReceiver &operator=(const BroadcastReceiver &) = delete;
  ~BroadcastReceiver();

  // Takes the next item without waiting.
  Item try_recv();
  // Whether try_recv would give something other than Empty. Takes nothing.
  bool ready() const;
  // `waker` is called (on the sender's thread, or at once when something is
  // already waiting) after the receiver may have become ready. It is called at
  // most once per set_waker; set it again to be woken again.
  void set_waker(std::function<void()> waker);

private:
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastChannel> channel);
  std::shared_ptr<detail::BroadcastChannel> channel_;
  std::shared_ptr<detail::BroadcastCursor> cursor_;
};

class BroadcastSender {
public:
  // A channel with `capacity` slots, with one sending and one receiving end.
  static std::pair<BroadcastSender, BroadcastReceiver> channel(std::size_t capacity);

  // Fails (returns false, dropping the text) when no receiver exists.
  bool send(std::string text) const;
  BroadcastReceiver subscribe() const;
  std::size_t receiver_count() const;
  // Wakes every receiver; from then on they get Closed after the kept texts.
  void close() const;

private:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastChannel> channel)
      : channel_(std::move(channel)) {}
  std::shared_ptr<detail::BroadcastChannel> channel_;
};

} // namespace quorrel::fw

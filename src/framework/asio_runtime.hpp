#pragma once
// The asynchronous run time on Boost.Asio: several worker threads, each
// running an event loop (an io_context) of its own, and a growing pool of
// threads for blocking jobs. Work is spread over the loops as it starts and
// then stays on its loop's thread, so that a connection's handlers never
// hand over between threads. Only the server and the framework itself
// include this header.
#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "framework/framework.hpp"

namespace quorrel::fw {

class AsioRuntime final : public Runtime {
public:
  // `workers` 0 means max(2, hardware threads / 2). `blocking_cap` bounds the
  // threads of the blocking pool; jobs beyond it wait for a free thread.
  explicit AsioRuntime(unsigned workers = 0, std::size_t blocking_cap = 512);
  ~AsioRuntime() override;
  AsioRuntime(const AsioRuntime &) = delete;
  AsioRuntime &operator=(const AsioRuntime &) = delete;

  std::size_t workers() const { return loops_.size(); }
  boost::asio::io_context &loop(std::size_t i) { return *loops_[i]; }
  // The loop for the next piece of work that starts, taken in turn.
  boost::asio::io_context &next_loop();
  // Runs `task` on the next loop.
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job, std::function<void(JobOutcome)> done) override;
  // Stops the workers and the pool; jobs not yet started end as cancelled.
  void shutdown();

private:
  class BlockingPool;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::atomic<std::size_t> turn_{0};
  std::unique_ptr<BlockingPool> pool_;
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

// The Asio run time behind an App, for the modules that run coroutines on it.
// Gives null when the App's run time is not an AsioRuntime.
AsioRuntime *asio_runtime_of(App &app);

} // namespace quorrel::fw

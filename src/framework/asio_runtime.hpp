#pragma once
// The asynchronous run time on Boost.Asio: one io_context run by several
// worker threads, and a growing pool of threads for blocking jobs. Only the
// server and the framework itself include this header.
#include <memory>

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

  boost::asio::io_context &io() { return io_; }
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job, std::function<void(JobOutcome)> done) override;
  // Stops the workers and the pool; jobs not yet started end as cancelled.
  void shutdown();

private:
  class BlockingPool;
  boost::asio::io_context io_;
  std::unique_ptr<BlockingPool> pool_;
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

// The Asio run time behind an App, for the modules that run coroutines on it.
// Gives null when the App's run time is not an AsioRuntime.
AsioRuntime *asio_runtime_of(App &app);

} // namespace quorrel::fw

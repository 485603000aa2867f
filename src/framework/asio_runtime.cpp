#include "framework/asio_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/text.hpp"

namespace quorrel::fw {
namespace {

std::atomic<std::uint64_t> next_task_id{1};

} // namespace

class AsioRuntime::BlockingPool {
public:
  struct Job {
    std::uint64_t id;
    std::function<void()> work;
    std::function<void(JobOutcome)> done;
  };

  BlockingPool(AsioRuntime &runtime, std::size_t cap) : runtime_(runtime), cap_(cap) {}

  ~BlockingPool() { stop(); }

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      finish(job, "task " + std::to_string(job.id) + " was cancelled");
      return;
    }
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() - exited_ < cap_) {
      try {
        threads_.emplace_back([this] { worker(); });
      } catch (const std::system_error &) {
        // No thread could be started: the job waits for a running thread or,
        // when there is none, ends as cancelled.
        if (threads_.size() == exited_) {
          Job failed = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          finish(failed, "task " + std::to_string(failed.id) + " was cancelled");
          return;
        }
      }
    } else {
      cv_.notify_one();
    }
  }

  void stop() {
    std::vector<std::thread> threads;
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
      stopping_ = true;
      threads.swap(threads_);
      left.swap(queue_);
    }
    cv_.notify_all();
    for (auto &job : left) {
      if (job.done)
        job.done("task " + std::to_string(job.id) + " was cancelled");
    }
    for (auto &t : threads) {
      if (t.joinable())
        t.join();
    }
  }

private:
  void finish(Job &job, JobOutcome outcome) {
    if (!job.done)
      return;
    boost::asio::post(runtime_.next_loop(),
                      [done = std::move(job.done), outcome = std::move(outcome)]() mutable {
                        done(std::move(outcome));
                      });
  }

  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // Idle threads linger a while so that bursts of presses reuse them.
      const bool got = cv_.wait_for(lock, std::chrono::seconds(10),
                                    [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !got) {
        ++exited_;
        if (!stopping_) {
          // Forget our own handle so the vector does not grow without bound.
          const auto self = std::this_thread::get_id();
          for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->get_id() == self) {
              it->detach();
              threads_.erase(it);
              --exited_;
              break;
            }
          }
        }
        return;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      JobOutcome outcome;
      try {
        job.work();
      } catch (const std::exception &e) {
        outcome = "task " + std::to_string(job.id) + " panicked with message " +
                  util::quote_escaped(e.what());
      } catch (...) {
        outcome = "task " + std::to_string(job.id) + " panicked";
      }
      job.work = nullptr;
      finish(job, std::move(outcome));
      lock.lock();
    }
  }

  AsioRuntime &runtime_;
  std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t exited_ = 0;
  bool stopping_ = false;
};

struct AsioRuntime::Workers {
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
};

AsioRuntime::AsioRuntime(unsigned workers, std::size_t blocking_cap)
    : pool_(std::make_unique<BlockingPool>(*this, blocking_cap)),
      workers_(std::make_unique<Workers>()) {
  if (workers == 0)
    workers = std::max(2u, std::thread::hardware_concurrency() / 2);
  // A hint of 1: each loop is run by one thread, which lets Asio keep the
  // completions it queues itself on that thread. Other threads still post to
  // it (the blocking pool, the broadcast), so the loop keeps its locking.
  for (unsigned i = 0; i < workers; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    workers_->guards.push_back(boost::asio::make_work_guard(*loops_.back()));
    // A timer makes the loop open its event descriptors now rather than with
    // its first connection, so that the process holds them from the start.
    boost::asio::steady_timer opens_descriptors(*loops_.back());
  }
  for (auto &loop : loops_) {
    workers_->threads.emplace_back([&io = *loop] { io.run(); });
  }
}

AsioRuntime::~AsioRuntime() { shutdown(); }

void AsioRuntime::shutdown() {
  if (!workers_)
    return;
  pool_->stop();
  workers_->guards.clear();
  for (auto &loop : loops_)
    loop->stop();
  for (auto &t : workers_->threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
  workers_.reset();
}

boost::asio::io_context &AsioRuntime::next_loop() {
  return *loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

void AsioRuntime::spawn(std::function<void()> task) {
  boost::asio::post(next_loop(), std::move(task));
}

void AsioRuntime::spawn_blocking(std::function<void()> job, std::function<void(JobOutcome)> done) {
  pool_->submit({next_task_id.fetch_add(1), std::move(job), std::move(done)});
}

AsioRuntime *asio_runtime_of(App &app) { return dynamic_cast<AsioRuntime *>(&app.runtime()); }

} // namespace quorrel::fw

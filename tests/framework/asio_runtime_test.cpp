/*
 * Checks the thread-pool runtime's blocking jobs, which report through a done callback. The
 * outcome is nullopt on success, or a text "task N …" when the job throws or is cancelled, with N
 * differing between jobs. Outcomes collects these callbacks from runtime threads under a mutex and
 * condition variable. Every wait is bounded at 20 seconds, so a hang fails the test instead of
 * stalling it. Further tests require blocking jobs to run beyond the two workers, the done
 * callback to run on a different thread from its job, and shutdown to cancel a queued job.
 */
#include "framework/asio_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorrel::fw {
namespace {

using namespace std::chrono_literals;

// Whether `text` is "task {n}" followed by `rest`, for some decimal n.
bool is_task_text(const std::string &text, std::string_view rest) {
  if (!text.starts_with("task "))
    return false;
  // Index 5 is just past "task ". For "task 17 panicked", i stops at 7, where " panicked" begins.
  std::size_t i = 5;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  // i > 5 demands at least one digit, so "task  panicked" is rejected.
  return i > 5 && std::string_view(text).substr(i) == rest;
}

// Collects the outcomes of blocking jobs; waits with a generous limit so that
// a hang fails the test instead of blocking it.
class Outcomes {
public:
  std::function<void(Runtime::JobOutcome)> sink() {
    // The sink is called from runtime threads, so each push happens under the lock. notify_all
    // wakes wait_for to recheck the count.
    return [this](Runtime::JobOutcome outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      cv_.notify_all();
    };
  }
  std::vector<Runtime::JobOutcome> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After 20 seconds it returns whatever has arrived, even if that is too few. The size
    // assertion then reports the hang. It returns a copy.
    cv_.wait_for(lock, 20s, [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Runtime::JobOutcome> outcomes_;
};

TEST(AsioRuntime, FailedJobsGiveTheTaskTexts) {
  AsioRuntime runtime(2);
  struct Case {
    std::function<void()> job;
    std::string rest;
  };
  // One job returns normally. One throws a std::exception whose quotes, newline and backslash must
  // come out escaped inside the message. One throws a non-exception value and yields only "
  // panicked".
  const std::vector<Case> cases{
      {[] {}, ""},
      {[] { throw std::runtime_error("boom \"x\"\n\\"); },
       R"( panicked with message "boom \"x\"\n\\")"},
      {[] { throw 42; }, " panicked"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rest);
    Outcomes outcomes;
    runtime.spawn_blocking(c.job, outcomes.sink());
    const auto got = outcomes.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    if (c.rest.empty()) {
      EXPECT_EQ(got[0], std::nullopt);
    } else {
      ASSERT_TRUE(got[0].has_value());
      EXPECT_TRUE(is_task_text(*got[0], c.rest)) << *got[0];
    }
  }
}

TEST(AsioRuntime, TaskNumbersDiffer) {
  AsioRuntime runtime(2);
  Outcomes outcomes;
  runtime.spawn_blocking([] { throw 1; }, outcomes.sink());
  runtime.spawn_blocking([] { throw 1; }, outcomes.sink());
  const auto got = outcomes.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  // Both jobs throw the same value, so only the task numbers can make the two texts differ.
  EXPECT_NE(got[0], got[1]);
}

TEST(AsioRuntime, BlockingJobsRunSideBySideBeyondTheWorkerCount) {
  AsioRuntime runtime(2);
  constexpr int jobs = 12;
  std::mutex mutex;
  std::condition_variable cv;
  // Counts jobs that have started. It is guarded by `mutex`.
  int arrived = 0;
  Outcomes outcomes;
  // Each job waits until all have started: only jobs running at the same
  // time can get past the wait.
  for (int i = 0; i < jobs; ++i) {
    runtime.spawn_blocking(
        [&] {
          std::unique_lock lock(mutex);
          ++arrived;
          cv.notify_all();
          // If fewer than twelve jobs run at once, `arrived` cannot reach twelve. Waiting jobs
          // then time out and throw, which shows up as a non-null outcome.
          if (!cv.wait_for(lock, 20s, [&] { return arrived == jobs; })) {
            throw std::runtime_error("jobs did not run side by side");
          }
        },
        outcomes.sink());
  }
  const auto got = outcomes.wait_for(jobs);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(jobs));
  for (const auto &outcome : got)
    EXPECT_EQ(outcome, std::nullopt) << *outcome;
}

TEST(AsioRuntime, DoneRunsOnAWorkerAndSpawnRunsTasks) {
  AsioRuntime runtime(2);
  std::mutex mutex;
  std::condition_variable cv;
  std::thread::id job_thread, done_thread, task_thread;
  int finished = 0;
  // Records which thread ran the job and which ran its done callback; the test requires them to
  // differ.
  runtime.spawn_blocking([&] { job_thread = std::this_thread::get_id(); },
                         [&](Runtime::JobOutcome) {
                           std::lock_guard lock(mutex);
                           done_thread = std::this_thread::get_id();
                           ++finished;
                           cv.notify_all();
                         });
  // A plain task must run off the test's own thread.
  runtime.spawn([&] {
    std::lock_guard lock(mutex);
    task_thread = std::this_thread::get_id();
    ++finished;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return finished == 2; }));
  EXPECT_TRUE(done_thread != job_thread);
  EXPECT_TRUE(task_thread != std::this_thread::get_id());
}

TEST(AsioRuntime, ShutdownCancelsJobsNotYetStarted) {
  // With a cap of one, the second job below must queue behind the first, which holds until
  // released.
  AsioRuntime runtime(2, /*blocking_cap=*/1);
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, release = false;
  runtime.spawn_blocking(
      [&] {
        std::unique_lock lock(mutex);
        started = true;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return release; });
      },
      nullptr);
  {
    std::unique_lock lock(mutex);
    // Waits until the first job is running, so the second one is surely queued rather than
    // running.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return started; }));
  }
  std::optional<Runtime::JobOutcome> queued_outcome;
  // Release is set only in this callback. Shutdown must therefore cancel the queued job and call
  // its callback, or the first job would wait out its full 20 seconds.
  runtime.spawn_blocking([] {},
                         [&](Runtime::JobOutcome outcome) {
                           queued_outcome = outcome;
                           // Let the running job end so that shutdown can join it.
                           std::lock_guard lock(mutex);
                           release = true;
                           cv.notify_all();
                         });
  // The outcome is read without locking right after shutdown returns, so the test relies on the
  // callback having run by then.
  runtime.shutdown();
  ASSERT_TRUE(queued_outcome.has_value());
  ASSERT_TRUE(queued_outcome->has_value());
  EXPECT_TRUE(is_task_text(**queued_outcome, " was cancelled")) << **queued_outcome;
}

} // namespace
} // namespace quorrel::fw

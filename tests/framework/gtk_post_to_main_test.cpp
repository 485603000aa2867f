// Work handed to the GTK main thread: always run later by the main loop, in
// the order it was posted, never inside the call that posted it.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/main_thread.hpp"

namespace quorrel::fw::gtk {
namespace {

class PostToMain : public ::testing::Test {
protected:
  static void SetUpTestSuite() { MainThread::bind(); }
  // Turns the main loop until `done` or about five seconds have passed.
  template <class F> static bool turn_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    return done();
  }
  std::shared_ptr<GtkApp> app = std::make_shared<GtkApp>(AppProperties{}, nullptr, nullptr);
};

TEST_F(PostToMain, WorkPostedOnTheMainThreadRunsLaterInOrder) {
  std::vector<int> ran;
  app->post_to_main([&] { ran.push_back(1); });
  app->post_to_main([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()) << "work ran inside post_to_main";
  ASSERT_TRUE(turn_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector{1, 2}));
}

TEST_F(PostToMain, WorkThatPostsMoreNeverReentersItself) {
  int depth = 0, deepest = 0, runs = 0;
  std::function<void()> step = [&] {
    ++depth;
    deepest = std::max(deepest, depth);
    if (++runs < 5)
      app->post_to_main(step);
    --depth;
  };
  app->post_to_main(step);
  ASSERT_TRUE(turn_until([&] { return runs == 5; }));
  EXPECT_EQ(deepest, 1);
}

TEST_F(PostToMain, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
  std::atomic<bool> ran{false}, on_main{false};
  std::thread other([&] {
    app->post_to_main([&] {
      on_main = app->on_main_thread();
      ran = true;
    });
  });
  other.join();
  ASSERT_TRUE(turn_until([&] { return ran.load(); }));
  EXPECT_TRUE(on_main.load());
}

} // namespace
} // namespace quorrel::fw::gtk

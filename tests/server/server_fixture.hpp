#pragma once
// A real server on an ephemeral loopback port, over the fake framework with
// its real Asio run time, and helpers to pair phones and to save boards.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "actions/run_action.hpp"
#include "app/app_state.hpp"
#include "server/messages.hpp"
#include "server/remote_server.hpp"
#include "support/fake_framework.hpp"
#include "wire_client.hpp"

namespace quorrel::testing {

inline constexpr std::string_view pairing_code = "123456";
inline const std::string hello_text = R"({"type":"hello","code":"123456"})";

// Holds presses until the test opens it.
class Gate {
public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_for_waiters(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return waiting_ >= n; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

class ServerFixture : public ::testing::Test {
protected:
  // Short for the silent-client tests, yet long enough that a test thread
  // held back on a busy machine still sends its hello in time.
  void SetUp() override { start_server(std::chrono::milliseconds(1'000)); }
  void TearDown() override {
    server.reset();
    state.reset();
    app.reset();
  }

  void start_server(std::chrono::milliseconds deadline) {
    app = std::make_shared<FakeApp>();
    Config config = default_config();
    config.settings.remote = RemoteSettings{true, std::string(pairing_code)};
    state = std::make_shared<AppState>("config.json", fw::BroadcastSender::channel(16).first,
                                       std::move(config));
    app->state().manage(state);
    server::ServerOptions options;
    options.first_message_deadline = deadline;
    options.press = [this](fw::AppHandle handle, std::string id, server::PressDone done) {
      if (press) {
        press(std::move(handle), std::move(id), std::move(done));
      } else {
        run_button_blocking(std::move(handle), std::move(id), std::move(done));
      }
    };
    auto started = server::start_remote_server(app, 0, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  WireClient connect() { return WireClient(server->port()); }

  std::string board_text() {
    std::lock_guard lock(state->config_mutex);
    return server::write_server_message(server::reply::Config{clone_config(state->current_config)});
  }

  // An upgraded, paired phone whose board has arrived and whose session is
  // subscribed to the broadcast.
  WireClient pair() {
    const auto before = state->config_tx.receiver_count();
    WireClient phone = connect();
    auto answer = phone.upgrade();
    EXPECT_TRUE(answer && answer->status == 101);
    phone.send_text(hello_text);
    EXPECT_EQ(phone.next_text(), board_text());
    wait_for_receivers(before + 1);
    return phone;
  }

  void wait_for_receivers(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state->config_tx.receiver_count() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(state->config_tx.receiver_count(), n);
  }

  // Waits until every earlier session has ended.
  void wait_for_no_receivers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state->config_tx.receiver_count() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state->config_tx.receiver_count(), 0u);
  }

  // What save_config does: replace the board, then send its "config" text.
  std::string save(const std::function<void(Config &)> &edit) {
    std::string text;
    {
      std::lock_guard lock(state->config_mutex);
      edit(state->current_config);
      text =
          server::write_server_message(server::reply::Config{clone_config(state->current_config)});
    }
    state->config_tx.send(text);
    return text;
  }

  // A press that waits at `gate` and then succeeds, or fails for the id "fail".
  void use_gated_press() {
    press = [this](fw::AppHandle handle, std::string id, server::PressDone done) {
      handle->runtime().spawn_blocking([this] { gate.wait(); },
                                       [id, done](fw::Runtime::JobOutcome) {
                                         if (id == "fail") {
                                           done(std::unexpected(ErrorText("押せませんでした")));
                                         } else {
                                           done({});
                                         }
                                       });
    };
  }

  std::shared_ptr<FakeApp> app;
  std::shared_ptr<AppState> state;
  std::unique_ptr<server::RunningServer> server;
  server::PressFunction press;
  Gate gate;
};

} // namespace quorrel::testing

#pragma once
// A fake of the desktop framework for tests: windows with flags and a call
// log, a recording hot-key service, and the real Asio run time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/asio_runtime.hpp"
#include "framework/framework.hpp"

namespace quorrel::testing {

class FakeWindow : public fw::Window {
public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  fw::Result<void> show() override {
    return record("show", [&] { visible = true; });
  }
  fw::Result<void> hide() override {
    return record("hide", [&] { visible = false; });
  }
  fw::Result<void> set_focus() override {
    return record("set_focus", [&] { focused = true; });
  }
  fw::Result<void> set_focusable(bool v) override {
    return record(v ? "set_focusable(true)" : "set_focusable(false)", [&] { focusable = v; });
  }
  fw::Result<void> set_always_on_top(bool v) override {
    return record(v ? "set_always_on_top(true)" : "set_always_on_top(false)",
                  [&] { always_on_top = v; });
  }
  fw::Result<void> set_theme(fw::Theme v) override {
    return record(v == fw::Theme::Dark    ? "set_theme(dark)"
                  : v == fw::Theme::Light ? "set_theme(light)"
                                          : "set_theme(system)",
                  [&] { theme = v; });
  }
  fw::Result<bool> is_visible() override {
    if (fail_queries)
      return std::unexpected("window query failed");
    return visible.load();
  }
  fw::Result<bool> is_focused() override {
    if (fail_queries)
      return std::unexpected("window query failed");
    return focused.load();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // These are atomics so a test can set or read them while server threads use the window. The
  // visibility flags start true.
  std::atomic<bool> visible{true}, focused{true}, focusable{true}, always_on_top{true};
  std::atomic<bool> fail_commands{false}, fail_queries{false};
  std::atomic<fw::Theme> theme{fw::Theme::System};

private:
  // The name is logged even when the command then fails, so tests can check which calls were
  // tried.
  template <class F> fw::Result<void> record(const char *name, F apply) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
    if (fail_commands)
      return std::unexpected("window operation failed");
    apply();
    return {};
  }
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeHotkeys : public fw::HotkeyService {
public:
  fw::Result<void> unregister_all() override {
    std::lock_guard lock(mutex);
    ++unregister_calls;
    registered.clear();
    return {};
  }
  fw::Result<void> register_hotkey(const fw::Hotkey &hotkey, Handler handler) override {
    std::lock_guard lock(mutex);
    // A refused registration is not stored, so press() never calls its handler.
    if (refuse)
      return std::unexpected("Unable to register hotkey: refused " + hotkey.code);
    registered.emplace_back(hotkey, std::move(handler));
    return {};
  }
  void press(fw::KeyState state) {
    // Handlers run on a copy taken under the lock, so a handler may call register_hotkey or
    // unregister_all without deadlock. Handlers added during press() are not called until the next
    // press().
    std::vector<std::pair<fw::Hotkey, Handler>> copy;
    {
      std::lock_guard lock(mutex);
      copy = registered;
    }
    for (auto &[hk, h] : copy)
      h(hk, state);
  }
  std::mutex mutex;
  std::vector<std::pair<fw::Hotkey, Handler>> registered;
  int unregister_calls = 0;
  bool refuse = false;
};

class FakeApp : public fw::App {
public:
  // The main thread is the one that built the app, normally the test thread. on_main_thread is
  // false on the Asio threads.
  FakeApp() : main_thread_(std::this_thread::get_id()) {}
  std::shared_ptr<fw::Window> get_webview_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  fw::Result<void> hide_app() override {
    log("hide_app");
    return {};
  }
  fw::Result<void> show_app() override {
    log("show_app");
    return {};
  }
  // Work posted to the main thread runs at once on the caller's thread.
  void post_to_main(std::function<void()> work) override { work(); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  fw::StateRegistry &state() override { return registry_; }
  fw::Result<std::filesystem::path> app_config_dir() override {
    // An empty config_dir stands for a directory that cannot be found, and it gives an error.
    if (config_dir.empty())
      return std::unexpected("unknown path");
    return config_dir;
  }
  fw::HotkeyService &hotkeys() override { return hotkeys_; }
  fw::Runtime &runtime() override { return runtime_; }

  // This replaces any window already stored under "main".
  std::shared_ptr<FakeWindow> add_main_window() {
    auto w = std::make_shared<FakeWindow>("main");
    std::lock_guard lock(mutex_);
    windows["main"] = w;
    return w;
  }
  std::vector<std::string> app_calls() const {
    std::lock_guard lock(mutex_);
    return app_calls_;
  }
  FakeHotkeys &fake_hotkeys() { return hotkeys_; }
  fw::AsioRuntime &asio() { return runtime_; }

  std::filesystem::path config_dir;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;

private:
  void log(std::string what) {
    std::lock_guard lock(mutex_);
    app_calls_.push_back(std::move(what));
  }
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> app_calls_;
  fw::StateRegistry registry_;
  FakeHotkeys hotkeys_;
  fw::AsioRuntime runtime_;
};

// A responder that records the one answer and lets a test wait for it.
class RecordingResponder : public fw::Responder {
public:
  void resolve(nlohmann::json value) override { set(true, std::move(value)); }
  void reject(nlohmann::json error) override { set(false, std::move(error)); }
  // The raw text is stored before parsing, so raw() shows it even if the parse throws.
  void resolve_raw(std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      raw_ = json_text;
    }
    set(true, nlohmann::json::parse(json_text));
  }
  // The text given to resolve_raw, if the answer came that way.
  std::optional<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // Waits up to `timeout` for the answer; gives {ok, value}.
  std::optional<std::pair<bool, nlohmann::json>>
  wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The answer may come from another thread. The predicate handles a notify that came before
    // this wait.
    cv_.wait_for(lock, timeout, [&] { return answered_ > 0; });
    if (answered_ == 0)
      return std::nullopt;
    return std::pair{ok_, value_};
  }
  int answers() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }

private:
  // A later answer overwrites the kept value, but answered_ keeps counting, so answers() above 1
  // reveals a second answer.
  void set(bool ok, nlohmann::json v) {
    std::lock_guard lock(mutex_);
    ++answered_;
    ok_ = ok;
    value_ = std::move(v);
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int answered_ = 0;
  bool ok_ = false;
  std::optional<std::string> raw_;
  nlohmann::json value_;
};

} // namespace quorrel::testing

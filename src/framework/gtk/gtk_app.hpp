#pragma once
// The application on GTK: its windows, shared state, run time, hot-key
// service and the main loop.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/asio_runtime.hpp"
#include "framework/framework.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/hotkeys_x11.hpp"
#include "framework/gtk/web_window.hpp"

namespace quorrel::fw::gtk {

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
public:
  GtkApp(AppProperties properties, SetupHook setup, InvokeHandler handler);
  ~GtkApp() override;

  // Main thread: windows, set-up hook, main loop. Gives the exit status.
  int run();
  // Main thread: lets the page save, then closes every window and quits.
  void request_quit();

  std::shared_ptr<Window> get_webview_window(std::string_view label) override;
  Result<void> hide_app() override;
  Result<void> show_app() override;
  void post_to_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  StateRegistry &state() override { return state_; }
  Result<std::filesystem::path> app_config_dir() override;
  HotkeyService &hotkeys() override { return hotkeys_; }
  Runtime &runtime() override;

private:
  void deliver(InvokeRequest request);
  void dispatch(InvokeRequest request);
  void finish_quit();
  void install_quit_triggers(GtkWindow *window);

  AppProperties properties_;
  SetupHook setup_;
  InvokeHandler handler_;
  StateRegistry state_;
  X11Hotkeys hotkeys_;
  std::once_flag runtime_once_;
  std::unique_ptr<AsioRuntime> runtime_;
  GObjectPtr<WebKitWebContext> context_;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;

  // Main thread only.
  bool ready_ = false;
  std::deque<InvokeRequest> waiting_;
  bool quitting_ = false;
  bool quit_done_ = false;
  std::vector<GObjectPtr<GtkWindow>> hidden_by_app_;
  std::vector<SourceHandle> signal_watches_;
  GObjectPtr<GtkAccelGroup> accelerators_;
};

} // namespace quorrel::fw::gtk

#pragma once
// The web-view window: a GtkWindow holding a WebKitWebView that shows the
// embedded page, with the command bridge, the page's window operations and
// its dialogs.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/framework.hpp"
#include "framework/gtk/glib_ptr.hpp"

namespace quorrel::fw::gtk {

// The web context shared by every window: the "quorrel" scheme serving the
// embedded files, and the page's storage under the user's data folder.
GObjectPtr<WebKitWebContext> make_web_context(const std::string &identifier);

// The address of an embedded file ("index.html" -> "quorrel://app/index.html").
std::string asset_url(std::string_view path);

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
  struct Hooks {
    // Delivers a command from the page (main thread).
    std::function<void(InvokeRequest)> invoke;
    // The user asked to close the window (main thread).
    std::function<void()> close_requested;
    // The window is gone (main thread).
    std::function<void()> destroyed;
  };

  // Creates the window on the main thread and starts loading its page.
  static std::shared_ptr<WebWindow> create(const WindowProperties &properties,
                                           const std::string &title, WebKitWebContext *context,
                                           Hooks hooks);
  ~WebWindow() override;

  std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> set_focusable(bool focusable) override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_theme(Theme theme) override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;

  // Main thread only.
  GtkWindow *gtk_window() const { return window_.get(); }
  // Asks the page to save what it has pending and calls `done` when it has,
  // or after `limit` at the latest.
  void flush_page(std::chrono::milliseconds limit, std::function<void()> done);
  void destroy();

private:
  struct Private;
  explicit WebWindow(std::string label);
  void build(const WindowProperties &properties, const std::string &title,
             WebKitWebContext *context);
  Result<void> command(std::function<void(WebWindow &)> op);
  template <class T> Result<T> ask(std::function<T(WebWindow &)> op);

  std::string label_;
  Hooks hooks_;
  GObjectPtr<GtkWindow> window_;
  std::unique_ptr<Private> p_;
  bool alive_ = false; // main thread only
};

} // namespace quorrel::fw::gtk

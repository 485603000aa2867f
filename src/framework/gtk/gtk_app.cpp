/*
 * Runs the application on GTK. run() creates the web context and the single board window, installs
 * the Quit triggers, runs the set-up hook, replays page commands that came in before set-up
 * finished, and then enters gtk_main. Page commands reach the app through deliver, which queues
 * them until ready_ is set, and then through dispatch to the handler. Quitting has two stages:
 * request_quit gives every window's page a bounded time to save, and finish_quit destroys the
 * windows and leaves the loop. Flags make repeated calls to either stage do nothing.
 * build_application checks the X display before the app is made.
 */
#include "framework/gtk/gtk_app.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib-unix.h>

#include "framework/app_builder.hpp"
#include "framework/gtk/main_thread.hpp"

namespace quorrel::fw::gtk {
namespace {

// The page gets this long to save a pending edit when the program ends.
constexpr std::chrono::milliseconds flush_limit{2000};

std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

} // namespace

GtkApp::GtkApp(AppProperties properties, SetupHook setup, InvokeHandler handler)
    : properties_(std::move(properties)), setup_(std::move(setup)), handler_(std::move(handler)) {}

GtkApp::~GtkApp() = default;

Runtime &GtkApp::runtime() {
  // The runtime is built on first use, once, even when several threads ask at the same time.
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<AsioRuntime>(); });
  return *runtime_;
}

std::shared_ptr<Window> GtkApp::get_webview_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto &window : windows_) {
    if (window->label() == label)
      return window;
  }
  return nullptr;
}

Result<void> GtkApp::hide_app() {
  // Returns before anything is hidden. Only visible top-level windows are hidden and kept, so
  // show_app brings back exactly those.
  post_to_main([self = shared_from_this()] {
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next) {
      auto *window = GTK_WINDOW(l->data);
      if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL)
        continue;
      if (!gtk_widget_get_visible(GTK_WIDGET(window)))
        continue;
      self->hidden_by_app_.push_back(GObjectPtr<GtkWindow>::retain(window));
      gtk_widget_hide(GTK_WIDGET(window));
    }
    g_list_free(toplevels);
  });
  return {};
}

Result<void> GtkApp::show_app() {
  post_to_main([self = shared_from_this()] {
    // The clear() leaves the moved-from member in a known empty state. Every app window is then
    // shown too, even one hidden some other way.
    auto hidden = std::move(self->hidden_by_app_);
    self->hidden_by_app_.clear();
    for (const auto &window : hidden)
      gtk_widget_show(GTK_WIDGET(window.get()));
    std::lock_guard lock(self->windows_mutex_);
    for (const auto &window : self->windows_)
      (void)window->show();
  });
  return {};
}

void GtkApp::post_to_main(std::function<void()> work) {
  // Deferred also on the main thread, so that callers never re-enter themselves.
  MainThread::post(std::move(work));
}

bool GtkApp::on_main_thread() const { return MainThread::current(); }

Result<std::filesystem::path> GtkApp::app_config_dir() {
  std::filesystem::path base;
  // XDG_CONFIG_HOME counts only when it is absolute. If it is unset and HOME=/home/u, the result
  // is /home/u/.config/ followed by the identifier.
  if (const auto xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    base = xdg;
  } else {
    auto home = env("HOME");
    if (home.empty()) {
      if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        home = entry->pw_dir;
    }
    if (home.empty())
      return std::unexpected(std::string("unknown path"));
    base = std::filesystem::path(home) / ".config";
  }
  return base / properties_.identifier;
}

void GtkApp::deliver(InvokeRequest request) {
  // Before set-up ends, requests wait in arrival order.
  if (!ready_) {
    waiting_.push_back(std::move(request));
    return;
  }
  dispatch(std::move(request));
}

void GtkApp::dispatch(InvokeRequest request) {
  // These are copied first so that the rejection can still name the command, whatever the handler
  // does with the request.
  const auto responder = request.responder;
  const std::string name = request.name;
  bool taken = false;
  try {
    // With no handler, or a handler that returns false, the command is rejected as not found.
    taken = handler_ && handler_(shared_from_this(), request);
  } catch (const std::exception &e) {
    // A failure nobody expected ends the process where it met the main thread.
    std::fprintf(stderr, "%s: command %s failed: %s\n", properties_.product_name.c_str(),
                 name.c_str(), e.what());
    std::abort();
  }
  if (!taken)
    responder->reject("Command " + name + " not found");
}

void GtkApp::install_quit_triggers(GtkWindow *window) {
  // The usual Quit key of a desktop program.
  accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  GClosure *closure = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup *, GObject *, guint,
                                                    GdkModifierType, gpointer data) -> gboolean {
                                       static_cast<GtkApp *>(data)->request_quit();
                                       return TRUE;
                                     }),
                                     this, nullptr);
  gtk_accel_group_connect(accelerators_.get(), GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          closure);
  gtk_window_add_accel_group(window, accelerators_.get());

  // Being told to stop is a Quit too: the page still saves what it holds.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The returned source ids are kept so the watches can be removed when run ends. The watch
    // continues after firing, so a second signal also reaches request_quit, which ignores it.
    signal_watches_.emplace_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<GtkApp *>(data)->request_quit();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void GtkApp::request_quit() {
  // Makes a second Ctrl+Q, close request or signal do nothing while the flushes are still running.
  if (quitting_)
    return;
  quitting_ = true;
  std::vector<std::shared_ptr<WebWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  // A countdown shared by the flush callbacks: with two windows, the first callback takes it to 1
  // and the second to 0, which finishes. With no windows no callback would come, so the quit
  // finishes at once.
  auto pending = std::make_shared<std::size_t>(windows.size());
  if (windows.empty()) {
    finish_quit();
    return;
  }
  for (const auto &window : windows) {
    window->flush_page(flush_limit, [self = shared_from_this(), pending] {
      if (--*pending == 0)
        self->finish_quit();
    });
  }
}

void GtkApp::finish_quit() {
  if (quit_done_)
    return;
  // Set before the windows are destroyed, because each destroy fires the destroyed hook, which
  // calls back in here.
  quit_done_ = true;
  quitting_ = true;
  std::vector<std::shared_ptr<WebWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  for (const auto &window : windows)
    window->destroy();
  // No loop is running when set-up failed, so gtk_main_quit is called only inside one.
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

int GtkApp::run() {
  hotkeys_.start();
  context_ = make_web_context(properties_.identifier);
  const auto &wp = properties_.window;
  const std::string title = wp.title.empty() ? properties_.product_name : wp.title;
  WebWindow::Hooks hooks;
  hooks.invoke = [this](InvokeRequest request) { deliver(std::move(request)); };
  hooks.close_requested = [this] { request_quit(); };
  // Closing the board window ends the program.
  hooks.destroyed = [this] { finish_quit(); };
  // The window is registered before the set-up hook runs, so the hook can find it by label.
  auto window = WebWindow::create(wp, title, context_.get(), std::move(hooks));
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(window);
  }
  install_quit_triggers(window->gtk_window());

  if (setup_) {
    Result<void> outcome;
    try {
      outcome = setup_(shared_from_this());
    } catch (const std::exception &e) {
      outcome = std::unexpected(std::string(e.what()));
    }
    // A thrown exception and a returned error end the same way: the windows are closed, exit
    // status 1, and the loop is never entered.
    if (!outcome) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   outcome.error().c_str());
      finish_quit();
      return 1;
    }
  }
  ready_ = true;
  // Queued commands run in the order the page sent them.
  while (!waiting_.empty()) {
    auto request = std::move(waiting_.front());
    waiting_.pop_front();
    dispatch(std::move(request));
  }

  // Set-up or a queued command may already have finished the quit; the loop is then skipped.
  if (!quit_done_)
    gtk_main();
  MainThread::close();
  // The signal watches are removed once the loop has returned.
  signal_watches_.clear();
  return 0;
}

namespace {

class BuiltApp final : public Application {
public:
  explicit BuiltApp(std::shared_ptr<GtkApp> app) : app_(std::move(app)) {}
  ~BuiltApp() override {
    // Worker threads may still be inside a button action or a phone session
    // when the program ends; the application outlives them on purpose rather
    // than waiting for them, as nothing is kept at exit.
    new std::shared_ptr<GtkApp>(std::move(app_));
  }
  BuiltApp(const BuiltApp &) = delete;
  BuiltApp &operator=(const BuiltApp &) = delete;
  int run() override { return app_->run(); }

private:
  std::shared_ptr<GtkApp> app_;
};

} // namespace
} // namespace quorrel::fw::gtk

namespace quorrel::fw {

Result<std::unique_ptr<Application>> build_application(const AppProperties &properties,
                                                       SetupHook setup, InvokeHandler handler) {
  // Binds the calling thread as the main thread before anything can be posted.
  gtk::MainThread::bind();
  g_set_prgname(properties.product_name.c_str());
  g_set_application_name(properties.product_name.c_str());
  // Keep-above, refusing focus, key grabs and synthetic input all need X11;
  // on a Wayland desktop the window runs through XWayland.
  gdk_set_allowed_backends("x11");
  // Checked first so that a missing DISPLAY gets its own message instead of a plain failure to
  // open the display.
  const std::string display = gtk::env("DISPLAY");
  if (display.empty()) {
    return std::unexpected(std::string("no X display to open the window on (DISPLAY is not set)"));
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open the X display \"" + display + "\"");
  }
  // Held by shared_ptr because its methods capture shared_from_this().
  auto app = std::make_shared<gtk::GtkApp>(properties, std::move(setup), std::move(handler));
  return std::make_unique<gtk::BuiltApp>(std::move(app));
}

} // namespace quorrel::fw

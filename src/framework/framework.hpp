#pragma once
// The desktop application framework as the rest of the program sees it:
// platform-neutral interfaces, implemented for real under framework/gtk/ and
// by a fake in tests/.
#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrel::fw {

template <class T> using Result = std::expected<T, std::string>;

// How a window draws its own parts (frame, background, title buttons): as the
// desktop's theme says, or light or dark whatever it says.
enum class Theme { System, Light, Dark };

// A web-view window of the application.
class Window {
public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Commands: posted to the main thread; the result says whether posting (or,
  // on the main thread, the operation) worked.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_focusable(bool focusable) = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;
  virtual Result<void> set_theme(Theme theme) = 0;
  // Queries: answered on the main thread; callers on other threads wait.
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
};

// A key combination for the global hot-key service. `code` is the browser key
// code of the one key ("KeyK", "Digit5", "Space", "F5", "NumpadEnter", ...).
struct Hotkey {
  enum Modifier : std::uint8_t { Option = 1, Control = 2, Shift = 4, Command = 8 };
  std::uint8_t modifiers = 0;
  std::string code;
  friend bool operator==(const Hotkey &, const Hotkey &) = default;
};

enum class KeyState { Down, Up };

class HotkeyService {
public:
  using Handler = std::function<void(const Hotkey &, KeyState)>;
  virtual ~HotkeyService() = default;
  // Both run on the main thread; key events are delivered there too.
  virtual Result<void> unregister_all() = 0;
  // A refused or unmappable key gives "Unable to register hotkey: " + detail.
  virtual Result<void> register_hotkey(const Hotkey &hotkey, Handler handler) = 0;
};

// The registry of shared state: one value per type, registered once.
class StateRegistry {
public:
  // Registers `value` unless a value of that type is already there; returns
  // whether it was registered.
  template <class T> bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T> std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end())
      return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

// The asynchronous run time, seen without its Asio details.
class Runtime {
public:
  // What a blocking job ended with: nothing (it returned) or the run time's
  // text for a failed task ("task {} panicked with message {}", "task {}
  // panicked", "task {} was cancelled").
  using JobOutcome = std::optional<std::string>;
  virtual ~Runtime() = default;
  // Runs `task` on a worker thread of the run time.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `job` on the blocking pool (a thread of its own, never a worker);
  // then `done` runs on a worker thread with the outcome.
  virtual void spawn_blocking(std::function<void()> job, std::function<void(JobOutcome)> done) = 0;
};

// The application handle.
class App {
public:
  virtual ~App() = default;
  // The web-view window with this label, or null.
  virtual std::shared_ptr<Window> get_webview_window(std::string_view label) = 0;
  // Hides or shows every window of the application.
  virtual Result<void> hide_app() = 0;
  virtual Result<void> show_app() = 0;
  virtual void post_to_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  virtual StateRegistry &state() = 0;
  // The per-application configuration directory, or "unknown path".
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  virtual HotkeyService &hotkeys() = 0;
  virtual Runtime &runtime() = 0;
};

using AppHandle = std::shared_ptr<App>;

// One command call from the page. Exactly one of resolve/reject is called,
// from any thread; the framework delivers the answer on the main thread.
class Responder {
public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(nlohmann::json error) = 0;
  // Answers with JSON text written by the caller, for answers whose object
  // keys must keep their declared order (nlohmann::json sorts them). A real
  // responder passes the text on as it is.
  virtual void resolve_raw(std::string json_text) { resolve(nlohmann::json::parse(json_text)); }
};

struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

struct InvokeRequest {
  std::string name;
  std::variant<nlohmann::json, RawBytes> args;
  std::shared_ptr<Responder> responder;
};

// The fixed properties of the application and its one window.
struct WindowProperties {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 560;
  int height = 380;
  int min_width = 360;
  int min_height = 260;
  bool always_on_top = true;
  bool title_hidden = true;
  bool overlay_title_bar = true;
  bool file_drop = false;
  bool visible = true;
  bool focused = true;
};

struct AppProperties {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowProperties window;
};

using SetupHook = std::function<Result<void>(const AppHandle &)>;
// Gives false when it does not know the command; the framework then rejects
// the call with "Command {} not found".
using InvokeHandler = std::function<bool(const AppHandle &, InvokeRequest &)>;

} // namespace quorrel::fw

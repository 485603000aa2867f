/*
 * Runs the action of a button picked by id from the front end. run_action reads the id and hands
 * the work to a blocking runtime job. That job looks the button up in the shared config, hides the
 * board for key-stroke actions, and sends the action to its runner, which runs osascript or
 * "open". The result returns through the request's responder.
 */
#include "actions/run_action.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "actions/key_codes.hpp"
#include "actions/tools.hpp"
#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "app/main_window.hpp"
#include "util/text.hpp"

namespace quorrel {
namespace {

constexpr std::string_view PASTE_SCRIPT =
    "tell application \"System Events\" to key code 9 using {command down}";

std::optional<Button> find_button(fw::App &app, std::string_view id) {
  auto state = app.state().try_get<AppState>();
  if (!state)
    throw std::runtime_error("state not managed: AppState");
  // The lock is held only while searching; the match is cloned, so the action runs on a copy after
  // the lock is released.
  std::lock_guard lock(state->config_mutex);
  for (const auto &page : state->current_config.pages) {
    for (const auto &button : page.buttons) {
      if (button.id == id)
        return clone_button(button);
    }
  }
  return std::nullopt;
}

// Shows the application again after it was hidden, on every way out of the
// press, so that a failure can never leave the board hidden.
class ShowAgain {
public:
  explicit ShowAgain(fw::App &app) : app_(app) {}
  ~ShowAgain() {
    // Only a board that hide() hid is shown again; a press that never hid it leaves the window
    // alone.
    if (!hidden_)
      return;
    try {
      std::this_thread::sleep_for(SHOW_AGAIN_DELAY);
      (void)app_.show_app();
    } catch (...) {
      // Showing is best effort, and this may run while a failure unwinds.
    }
  }
  ShowAgain(const ShowAgain &) = delete;
  ShowAgain &operator=(const ShowAgain &) = delete;
  void hide() {
    (void)app_.hide_app();
    std::this_thread::sleep_for(HIDE_SETTLE_DELAY);
    // The flag is set only after hiding and waiting, so the destructor shows the board again only
    // when hide() got this far.
    hidden_ = true;
  }

private:
  fw::App &app_;
  bool hidden_ = false;
};

std::expected<void, ErrorText> run_hotkey(const action::Hotkey &hotkey) {
  auto script = hotkey_script(hotkey.keys);
  if (!script)
    return std::unexpected(script.error());
  return run_osascript(*script);
}

std::expected<void, ErrorText> run_launch_app(const action::LaunchApp &launch) {
  const std::string_view app = util::trim_white_space(launch.app);
  if (app.empty())
    return std::unexpected("アプリが選ばれていません");
  return run_command({"open", {"-a", std::string(app)}});
}

std::string expand_home(std::string_view target) {
  if (!target.starts_with("~/"))
    return std::string(target);
  // For example, "~/Documents" with HOME=/Users/x gives "/Users/x/Documents". Bare "~" and "~user"
  // pass through unchanged, as does any target when HOME is unset or not valid UTF-8.
  const char *home = std::getenv("HOME");
  if (home == nullptr || !util::is_valid_utf8(home))
    return std::string(target);
  return std::string(home) + "/" + std::string(target.substr(2));
}

std::expected<void, ErrorText> run_open(const action::Open &open) {
  const std::string_view target = util::trim_white_space(open.target);
  if (target.empty())
    return std::unexpected("開く場所が入っていません");
  return run_command({"open", {expand_home(target)}});
}

std::expected<void, ErrorText> run_type_text(const action::TypeText &type) {
  if (type.text.empty())
    return std::unexpected("入力する文字が入っていません");
  // The clipboard is read before the text overwrites it. If it cannot be read, there is nothing to
  // restore later.
  std::optional<std::string> saved = read_clipboard();
  if (auto written = write_clipboard(type.text); !written)
    return written;
  auto pasted = run_osascript(PASTE_SCRIPT, Stroke::Paste);
  // Restoring runs on a detached thread, so the answer is not held up by it. It starts whether or
  // not the paste succeeded.
  if (saved)
    std::thread(restore_clipboard, std::move(*saved)).detach();
  return pasted;
}

bool hides_the_board(const Action &action) {
  return std::holds_alternative<action::Hotkey>(action) ||
         std::holds_alternative<action::TypeText>(action);
}

} // namespace

std::expected<void, ErrorText> run_button(fw::App &app, std::string_view button_id) {
  auto button = find_button(app, button_id);
  if (!button)
    return std::unexpected("ボタンが見つかりません");
  if (!button->action)
    return std::unexpected("このボタンにはまだアクションがありません");
  const Action &action = *button->action;

  auto window = get_main_window(app);
  ShowAgain show_again(app);
  // Only hot-key and type-text actions send key strokes. The board is hidden only when its window
  // has focus; show_again brings it back on every return from this function.
  if (hides_the_board(action) && window) {
    if (auto focused = window->is_focused(); focused && *focused)
      show_again.hide();
  }

  return std::visit(
      [](const auto &kind) -> std::expected<void, ErrorText> {
        using Kind = std::decay_t<decltype(kind)>;
        // The final branch takes every kind not matched above as action::TypeText.
        if constexpr (std::is_same_v<Kind, action::Hotkey>)
          return run_hotkey(kind);
        else if constexpr (std::is_same_v<Kind, action::LaunchApp>)
          return run_launch_app(kind);
        else if constexpr (std::is_same_v<Kind, action::Open>)
          return run_open(kind);
        else
          return run_type_text(kind);
      },
      action);
}

void run_button_blocking(fw::AppHandle app, std::string button_id,
                         std::function<void(std::expected<void, ErrorText>)> done) {
  using Answer = std::expected<void, ErrorText>;
  // Both callbacks share this slot: the job fills it, and the completion reads it. A job failure
  // is reported in its place, and an empty slot means the job ended without an answer.
  auto answer = std::make_shared<std::optional<Answer>>();
  fw::Runtime &runtime = app->runtime();
  runtime.spawn_blocking(
      [app = std::move(app), id = std::move(button_id), answer]() mutable {
        *answer = run_button(*app, id);
        app.reset();
      },
      [answer, done = std::move(done)](fw::Runtime::JobOutcome failure) {
        if (failure)
          done(std::unexpected(std::move(*failure)));
        else if (*answer)
          done(std::move(**answer));
        else
          done(std::unexpected(ErrorText("task ended without an answer")));
      });
}

void run_action(fw::AppHandle app, fw::InvokeRequest request) {
  // The responder is shared, so the completion callback can answer after this function has
  // returned.
  std::shared_ptr<fw::Responder> responder = std::move(request.responder);
  auto id = command_string_arg(request, "run_action", "buttonId");
  if (!id) {
    responder->reject(id.error());
    return;
  }
  run_button_blocking(std::move(app), std::move(*id),
                      [responder](std::expected<void, ErrorText> answer) {
                        if (answer)
                          responder->resolve(nullptr);
                        else
                          responder->reject(answer.error());
                      });
}

} // namespace quorrel

#include "lib/settings.hpp"

#include <future>
#include <memory>
#include <string>

#include "app/main_window.hpp"
#include "lib/accelerator.hpp"
#include "util/text.hpp"

namespace quorrel {
namespace {

// Registration belongs to the main thread; its answer comes back over a
// one-shot channel. On the main thread it runs at once.
fw::Result<void> register_on_main_thread(fw::App &app, const fw::Hotkey &hotkey) {
  auto handler = [&app](const fw::Hotkey &key, fw::KeyState state) {
    toggle_main_window(app, key, state);
  };
  if (app.on_main_thread())
    return app.hotkeys().register_hotkey(hotkey, handler);

  // The posted work owns the only reference to the promise: if the main
  // thread drops the work unrun, the future reports a broken promise.
  auto answer = std::make_shared<std::promise<fw::Result<void>>>();
  auto future = answer->get_future();
  app.post_to_main([&app, hotkey, handler, answer = std::move(answer)] {
    answer->set_value(app.hotkeys().register_hotkey(hotkey, handler));
  });
  try {
    return future.get();
  } catch (const std::future_error &) {
    return std::unexpected("receiving on a closed channel");
  }
}

// The board's theme, for the window's own parts. A value this program does
// not know means the system's, as it does for the page.
fw::Theme window_theme(std::string_view theme) {
  if (theme == "light")
    return fw::Theme::Light;
  if (theme == "dark")
    return fw::Theme::Dark;
  return fw::Theme::System;
}

} // namespace

void apply_settings(fw::App &app, const Config &config, std::ostream &errors) {
  if (const auto window = get_main_window(app)) {
    (void)window->set_always_on_top(config.settings.always_on_top);
    (void)window->set_theme(window_theme(config.settings.theme));
  }
  (void)app.hotkeys().unregister_all();

  const std::string_view text = util::trim_white_space(config.settings.toggle_hotkey);
  if (text.empty())
    return;

  const auto hotkey = parse_accelerator(text);
  fw::Result<void> registered =
      hotkey ? register_on_main_thread(app, *hotkey) : std::unexpected(hotkey.error());
  if (!registered) {
    // One write, so that the line is not interleaved with other threads' lines.
    errors << ("quorrel: ホットキー " + std::string(text) +
               " を登録できません: " + registered.error() + "\n")
           << std::flush;
  }
}

void toggle_main_window(fw::App &app, const fw::Hotkey & /*hotkey*/, fw::KeyState state) {
  if (state == fw::KeyState::Up)
    return;
  const auto window = get_main_window(app);
  if (!window)
    return;
  const auto visible = window->is_visible();
  if (visible && *visible) {
    (void)window->hide();
  } else {
    (void)window->show();
  }
}

} // namespace quorrel

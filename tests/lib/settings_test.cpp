/*
 * Tests `apply_settings` and `toggle_main_window` against a `FakeApp` whose fake hotkey registry
 * and main window record every call. `apply_settings` must replace the toggle hotkey and set
 * always-on-top and the theme on the main window. It reports each failure as one line on the given
 * stream. A subclass that claims to be off the main thread forces registration through
 * `post_to_main`. The last tests press the registered hotkey, or call the toggle directly, to
 * check what happens to the window.
 */
#include "lib/settings.hpp"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_framework.hpp"

namespace quorrel {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// All other fields keep Config's defaults; only the hotkey text and always-on-top are set.
Config board_with(std::string hotkey, bool always_on_top = true) {
  Config config;
  config.settings.toggle_hotkey = std::move(hotkey);
  config.settings.always_on_top = always_on_top;
  return config;
}

// Copies the keys under the registry's mutex, because registration may have run on another thread.
std::vector<fw::Hotkey> registered_keys(FakeApp &app) {
  std::lock_guard lock(app.fake_hotkeys().mutex);
  std::vector<fw::Hotkey> keys;
  for (const auto &[key, handler] : app.fake_hotkeys().registered)
    keys.push_back(key);
  return keys;
}

// Empty or whitespace-only text, including the ideographic space U+3000 and tab, means no hotkey.
// The earlier F5 is removed and nothing is printed. Each apply unregisters once before looking at
// the text, hence two calls.
TEST(ApplySettings, EmptyOrBlankKeyUnregistersTheOldOneAndSaysNothing) {
  for (const std::string text : {"", "   ", "\u3000\t"}) {
    SCOPED_TRACE(text);
    FakeApp app;
    std::ostringstream errors;
    apply_settings(app, board_with("F5"), errors);
    ASSERT_EQ(registered_keys(app).size(), 1u);
    apply_settings(app, board_with(text), errors);
    EXPECT_TRUE(registered_keys(app).empty());
    EXPECT_EQ(app.fake_hotkeys().unregister_calls, 2);
    EXPECT_EQ(errors.str(), "");
  }
}

// Spaces around and inside the text are trimmed, and CommandOrControl becomes Control. Reapplying
// the same key still unregisters, so three applies give three unregister calls and leave one key.
TEST(ApplySettings, RegistersTheTrimmedKeyAndReplacesTheOldOne) {
  FakeApp app;
  std::ostringstream errors;
  apply_settings(app, board_with(" CommandOrControl + Shift + Space "), errors);
  EXPECT_EQ(registered_keys(app),
            (std::vector{fw::Hotkey{fw::Hotkey::Control | fw::Hotkey::Shift, "Space"}}));
  apply_settings(app, board_with(" CommandOrControl + Shift + Space "), errors);
  apply_settings(app, board_with("Alt+KeyK"), errors);
  EXPECT_EQ(registered_keys(app), (std::vector{fw::Hotkey{fw::Hotkey::Option, "KeyK"}}));
  EXPECT_EQ(app.fake_hotkeys().unregister_calls, 3);
  EXPECT_EQ(errors.str(), "");
}

// A failure yields one line: the program prefix, the trimmed key ("Shift+" for " Shift+ "), then
// the parser's or registry's message. The refusal names "KeyK", so "K" is normalised before
// registering. Nothing remains registered.
TEST(ApplySettings, ReportsUnreadableAndRefusedKeysOnOneLine) {
  struct Case {
    std::string hotkey;
    bool refuse;
    std::string line;
  };
  const std::vector<Case> cases{
      {" Shift+ ", false,
       "quorrel: ホットキー Shift+ を登録できません: Found empty token while parsing hotkey: "
       "Shift+\n"},
      {"Ctrl+Return", false,
       "quorrel: ホットキー Ctrl+Return を登録できません: Couldn't recognize \"Return\" as a valid "
       "key for hotkey, if you feel like it should be, please report this to the quorrel "
       "developers\n"},
      {"Ctrl+K", true,
       "quorrel: ホットキー Ctrl+K を登録できません: Unable to register hotkey: refused KeyK\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hotkey);
    FakeApp app;
    app.fake_hotkeys().refuse = c.refuse;
    std::ostringstream errors;
    apply_settings(app, board_with(c.hotkey), errors);
    EXPECT_EQ(errors.str(), c.line);
    EXPECT_TRUE(registered_keys(app).empty());
  }
}

// A window whose commands fail does not stop hotkey registration, and an app without a window
// still registers. Neither case prints anything.
TEST(ApplySettings, AlwaysOnTopFollowsTheBoardAndAMissingWindowSkipsOnlyThat) {
  FakeApp app;
  auto window = app.add_main_window();
  std::ostringstream errors;
  apply_settings(app, board_with("", false), errors);
  EXPECT_FALSE(window->always_on_top);
  apply_settings(app, board_with("", true), errors);
  EXPECT_TRUE(window->always_on_top);

  window->fail_commands = true;
  apply_settings(app, board_with("F5", false), errors);
  EXPECT_EQ(registered_keys(app).size(), 1u);

  FakeApp windowless;
  apply_settings(windowless, board_with("F5"), errors);
  EXPECT_EQ(registered_keys(windowless).size(), 1u);
  EXPECT_EQ(errors.str(), "");
}

// Only exact lowercase "light", "dark" and "system" are recognised; "Dark", the empty string and
// unknown names all fall back to System.
TEST(ApplySettings, TheWindowFollowsTheBoardsThemeAndAnUnknownOneIsTheSystems) {
  const struct {
    const char *theme;
    fw::Theme expected;
  } cases[] = {
      {"light", fw::Theme::Light}, {"dark", fw::Theme::Dark},   {"system", fw::Theme::System},
      {"", fw::Theme::System},     {"Dark", fw::Theme::System}, {"sepia", fw::Theme::System},
  };
  FakeApp app;
  auto window = app.add_main_window();
  std::ostringstream errors;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.theme);
    // From a theme other than the expected one, so that each case changes it.
    window->theme = c.expected == fw::Theme::Dark ? fw::Theme::Light : fw::Theme::Dark;
    Config board = board_with("");
    board.settings.theme = c.theme;
    apply_settings(app, board, errors);
    EXPECT_EQ(window->theme, c.expected);
  }
  EXPECT_EQ(errors.str(), "");
}

// An application whose main thread is elsewhere: posted work runs on a thread
// of its own, or is dropped unrun.
class RemoteMainApp : public FakeApp {
public:
  // When true, posted work is discarded, so its result never comes back.
  bool drop_posted = false;
  // Makes `apply_settings` take its posting path instead of registering directly.
  bool on_main_thread() const override { return false; }
  void post_to_main(std::function<void()> work) override {
    if (drop_posted)
      return;
    // Joining means the work has finished before `post_to_main` returns.
    std::thread(std::move(work)).join();
  }
};

// When posted, the registration result comes back over a channel. Dropped work leaves that channel
// closed, and the receive error appears in the usual failure line.
TEST(ApplySettings, RegistrationOffTheMainThreadIsHandedOverAndAnswered) {
  RemoteMainApp app;
  std::ostringstream errors;
  apply_settings(app, board_with("F5"), errors);
  EXPECT_EQ(registered_keys(app), (std::vector{fw::Hotkey{0, "F5"}}));
  EXPECT_EQ(errors.str(), "");

  app.drop_posted = true;
  apply_settings(app, board_with("F6"), errors);
  EXPECT_TRUE(registered_keys(app).empty());
  EXPECT_EQ(errors.str(),
            "quorrel: ホットキー F6 を登録できません: receiving on a closed channel\n");
}

// Only key-down toggles: the first press hides the window, key-up is ignored, and the second press
// shows it. The first two recorded calls come from `apply_settings`.
TEST(ToggleMainWindow, KeyDownTogglesKeyUpDoesNothing) {
  FakeApp app;
  auto window = app.add_main_window();
  std::ostringstream errors;
  apply_settings(app, board_with("F5"), errors);

  app.fake_hotkeys().press(fw::KeyState::Down);
  EXPECT_FALSE(window->visible);
  app.fake_hotkeys().press(fw::KeyState::Up);
  EXPECT_FALSE(window->visible);
  app.fake_hotkeys().press(fw::KeyState::Down);
  EXPECT_TRUE(window->visible);
  // Neither focus nor the application is touched.
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"set_always_on_top(true)",
                                                       "set_theme(system)", "hide", "show"}));
  EXPECT_TRUE(app.app_calls().empty());
}

// If the visibility query fails, the window is treated as hidden and shown. With no window,
// nothing is called and nothing fails.
TEST(ToggleMainWindow, AFailedVisibilityQueryShowsAndNoWindowIsNoError) {
  FakeApp app;
  auto window = app.add_main_window();
  window->fail_queries = true;
  toggle_main_window(app, fw::Hotkey{0, "F5"}, fw::KeyState::Down);
  EXPECT_EQ(window->calls(), std::vector<std::string>{"show"});

  FakeApp windowless;
  toggle_main_window(windowless, fw::Hotkey{0, "F5"}, fw::KeyState::Down);
  EXPECT_TRUE(windowless.app_calls().empty());
}

} // namespace
} // namespace quorrel

// The X11 hot-key service against a real X server (run under xvfb-run).
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include "framework/gtk/hotkeys_x11.hpp"
#include "framework/gtk/main_thread.hpp"
#include "lib/accelerator.hpp"
#include "support/cannot_run.hpp"

namespace quorrel::fw::gtk {
namespace {

// The browser codes of every key the show/hide key may name.
std::vector<std::string> every_key_code() {
  // Builds the list in groups: 26 letters, 10 top-row digits, 10 numpad digits, 24 function keys,
  // then 47 named keys. That makes 117 codes, which the first test asserts.
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c)
    codes.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c)
    codes.push_back(std::string("Digit") + c);
  for (char c = '0'; c <= '9'; ++c)
    codes.push_back(std::string("Numpad") + c);
  // Only F1 to F24 are listed, so F25 serves below as a code that has no keysym.
  for (int n = 1; n <= 24; ++n)
    codes.push_back("F" + std::to_string(n));
  for (const char *code : {"Backquote",
                           "Backslash",
                           "BracketLeft",
                           "BracketRight",
                           "Comma",
                           "Equal",
                           "Minus",
                           "Period",
                           "Quote",
                           "Semicolon",
                           "Slash",
                           "Backspace",
                           "CapsLock",
                           "Enter",
                           "Space",
                           "Tab",
                           "Delete",
                           "End",
                           "Home",
                           "Insert",
                           "PageDown",
                           "PageUp",
                           "ArrowDown",
                           "ArrowLeft",
                           "ArrowRight",
                           "ArrowUp",
                           "Escape",
                           "PrintScreen",
                           "ScrollLock",
                           "Pause",
                           "NumLock",
                           "NumpadAdd",
                           "NumpadDecimal",
                           "NumpadDivide",
                           "NumpadEnter",
                           "NumpadEqual",
                           "NumpadMultiply",
                           "NumpadSubtract",
                           "MediaPlayPause",
                           "MediaPlay",
                           "MediaPause",
                           "MediaStop",
                           "MediaTrackNext",
                           "MediaTrackPrevious",
                           "AudioVolumeDown",
                           "AudioVolumeUp",
                           "AudioVolumeMute"}) {
    codes.emplace_back(code);
  }
  return codes;
}

TEST(X11HotkeyTable, EveryKeyTheAcceleratorReaderAcceptsHasAKeysym) {
  const auto codes = every_key_code();
  // The count pins the list: 26 + 10 + 10 + 24 + 47 = 117. Adding or dropping a key without
  // updating the test fails here first.
  ASSERT_EQ(codes.size(), 117u);
  for (const auto &code : codes) {
    // Each code goes back through the accelerator parser behind a modifier. The list therefore
    // cannot hold a key the parser rejects, and the parsed code must come back unchanged.
    const auto hotkey = parse_accelerator("Shift+" + code);
    ASSERT_TRUE(hotkey.has_value()) << code << ": " << hotkey.error();
    EXPECT_EQ(hotkey->code, code);
    EXPECT_TRUE(keysym_for_code(code).has_value()) << code;
  }
  // A letter maps to its lower-case keysym, not XK_A, and a numpad operator maps to its keypad
  // keysym.
  EXPECT_EQ(keysym_for_code("KeyA"), XK_a);
  EXPECT_EQ(keysym_for_code("Digit0"), XK_0);
  EXPECT_EQ(keysym_for_code("NumpadAdd"), XK_KP_Add);
  // F25 is outside the table, so the lookup gives no value.
  EXPECT_FALSE(keysym_for_code("F25").has_value());
}

class X11HotkeyService : public ::testing::Test {
protected:
  // Runs once for the whole suite. It binds the main thread before GTK starts and forces the X11
  // backend so that grabs go to an X server. It records whether GTK could open a display instead
  // of aborting.
  static void SetUpTestSuite() {
    MainThread::bind();
    gdk_set_allowed_backends("x11");
    ready = gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    // Without a display, every test in the suite is reported as unable to run rather than as
    // failed.
    if (!ready)
      QUORREL_CANNOT_RUN("no X display");
    service.start();
  }
  void TearDown() override {
    // Clears the grabs after each test so the next one starts with none left over. The result is
    // dropped because nothing is checked after this point.
    if (ready)
      (void)service.unregister_all();
  }
  // Runs the main loop until `done` or `limit` has passed.
  template <class F>
  static bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Uses the steady clock, so changes to the wall clock neither shorten nor stretch the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Drains all pending main-loop events without blocking, then sleeps 10 ms so the loop polls
      // rather than spins. The hot-key callbacks in these tests arrive while this loop turns.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10'000);
    }
    // Checks `done` once more, so a condition met on the last pass counts even if the deadline has
    // passed.
    return done();
  }
  // Static because GTK is initialised once per suite, not once per test.
  static inline bool ready = false;
  X11Hotkeys service;
};

TEST_F(X11HotkeyService, KeysOnTheKeyboardRegisterAndTheRestSayWhichKeyIsMissing) {
  int registered = 0;
  for (const auto &code : every_key_code()) {
    // Registers Control+Option on every key. The empty callback is never expected to run.
    const auto outcome = service.register_hotkey({Hotkey::Control | Hotkey::Option, code}, {});
    if (outcome) {
      ++registered;
    } else {
      // A refusal must start with the fixed prefix and contain the code, so the message says which
      // key failed.
      EXPECT_TRUE(outcome.error().starts_with("Unable to register hotkey: ")) << outcome.error();
      EXPECT_NE(outcome.error().find(code), std::string::npos) << outcome.error();
    }
  }
  // Xvfb's keyboard has every ordinary key; only some media keys may be absent.
  EXPECT_GE(registered, 100);
  // KeyA registered in the loop above. Registering it again after unregister_all checks that the
  // grabs were really released.
  ASSERT_TRUE(service.unregister_all().has_value());
  EXPECT_TRUE(service.register_hotkey({Hotkey::Control | Hotkey::Option, "KeyA"}, {}).has_value());
}

TEST_F(X11HotkeyService, AKeyAnotherProgramHoldsIsRefusedNamingTheKey) {
  // A second connection to the same display acts as another program. It grabs Control+Shift+F5 on
  // the root window before the service tries.
  Display *other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode f5 = XKeysymToKeycode(other, XK_F5);
  XGrabKey(other, f5, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // XSync makes the server apply the grab before the service's request is sent.
  XSync(other, False);
  const auto outcome = service.register_hotkey({Hotkey::Control | Hotkey::Shift, "F5"}, {});
  // Closed before any ASSERT can return from the test, so the connection is not leaked. Its grab
  // ends with it.
  XCloseDisplay(other);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Unable to register hotkey: ")) << outcome.error();
  EXPECT_NE(outcome.error().find("F5"), std::string::npos) << outcome.error();
}

TEST_F(X11HotkeyService, APressIsDeliveredDownThenUpAlsoWithCapsLockOn) {
  std::vector<KeyState> events;
  // The callback records each key state and checks that the hotkey passed back is the one
  // registered.
  ASSERT_TRUE(service
                  .register_hotkey({Hotkey::Control | Hotkey::Shift, "KeyK"},
                                   [&](const Hotkey &hotkey, KeyState state) {
                                     EXPECT_EQ(hotkey.code, "KeyK");
                                     events.push_back(state);
                                   })
                  .has_value());
  // xdotool sends a real press and release through the X server. The command must exit with 0.
  ASSERT_EQ(std::system("xdotool key ctrl+shift+k"), 0);
  // Waits for both events, which must arrive as Down then Up.
  ASSERT_TRUE(spin_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector{KeyState::Down, KeyState::Up}));

  events.clear();
  // Caps Lock adds the lock modifier to the key state. It is toggled on, the combination is
  // pressed, then it is toggled off again so it is not left on. The same two events must still
  // arrive.
  ASSERT_EQ(std::system("xdotool key Caps_Lock key ctrl+shift+k key Caps_Lock"), 0);
  ASSERT_TRUE(spin_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector{KeyState::Down, KeyState::Up}));

  // Other modifiers make another combination.
  events.clear();
  // Ctrl+K lacks Shift, so it is a different combination and must not reach the callback.
  ASSERT_EQ(std::system("xdotool key ctrl+k"), 0);
  // Turns the loop for a fixed two seconds because there is no event to wait for. Any wrong
  // delivery would land within this window.
  spin_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace quorrel::fw::gtk

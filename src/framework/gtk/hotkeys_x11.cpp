/*
 * Provides global hot keys on X11. A browser key code is mapped through key_table to a keysym,
 * then to a keycode of the current keyboard. That key and its modifiers are grabbed on the root
 * window four times, once for each on/off combination of CapsLock and NumLock, so the locks never
 * stop a match. Registering and unregistering run on the main thread through MainThread::query,
 * because grabs_ and the X calls belong there. start installs a GDK filter that hands root-window
 * key events to on_key, which finds the grab and calls its handler once on press and once on
 * release.
 */
#include "framework/gtk/hotkeys_x11.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "framework/gtk/main_thread.hpp"

namespace quorrel::fw::gtk {
namespace {

struct KeyEntry {
  std::string_view code;
  unsigned long keysym;
};

// Browser key codes (the names written in the board's show/hide key) and the
// X keysyms of the keys. The second names of the media keys are accepted too.
constexpr auto key_table = std::to_array<KeyEntry>({
    {"KeyA", XK_a},
    {"KeyB", XK_b},
    {"KeyC", XK_c},
    {"KeyD", XK_d},
    {"KeyE", XK_e},
    {"KeyF", XK_f},
    {"KeyG", XK_g},
    {"KeyH", XK_h},
    {"KeyI", XK_i},
    {"KeyJ", XK_j},
    {"KeyK", XK_k},
    {"KeyL", XK_l},
    {"KeyM", XK_m},
    {"KeyN", XK_n},
    {"KeyO", XK_o},
    {"KeyP", XK_p},
    {"KeyQ", XK_q},
    {"KeyR", XK_r},
    {"KeyS", XK_s},
    {"KeyT", XK_t},
    {"KeyU", XK_u},
    {"KeyV", XK_v},
    {"KeyW", XK_w},
    {"KeyX", XK_x},
    {"KeyY", XK_y},
    {"KeyZ", XK_z},
    {"Digit0", XK_0},
    {"Digit1", XK_1},
    {"Digit2", XK_2},
    {"Digit3", XK_3},
    {"Digit4", XK_4},
    {"Digit5", XK_5},
    {"Digit6", XK_6},
    {"Digit7", XK_7},
    {"Digit8", XK_8},
    {"Digit9", XK_9},
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Page_Down},
    {"PageUp", XK_Page_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},
    {"Escape", XK_Escape},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"NumLock", XK_Num_Lock},
    {"Numpad0", XK_KP_0},
    {"Numpad1", XK_KP_1},
    {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4},
    {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},
    {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract},
    {"F1", XK_F1},
    {"F2", XK_F2},
    {"F3", XK_F3},
    {"F4", XK_F4},
    {"F5", XK_F5},
    {"F6", XK_F6},
    {"F7", XK_F7},
    {"F8", XK_F8},
    {"F9", XK_F9},
    {"F10", XK_F10},
    {"F11", XK_F11},
    {"F12", XK_F12},
    {"F13", XK_F13},
    {"F14", XK_F14},
    {"F15", XK_F15},
    {"F16", XK_F16},
    {"F17", XK_F17},
    {"F18", XK_F18},
    {"F19", XK_F19},
    {"F20", XK_F20},
    {"F21", XK_F21},
    {"F22", XK_F22},
    {"F23", XK_F23},
    {"F24", XK_F24},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    // Second names.
    {"MediaTrackPrev", XF86XK_AudioPrev},
    {"VolumeDown", XF86XK_AudioLowerVolume},
    {"VolumeUp", XF86XK_AudioRaiseVolume},
    {"VolumeMute", XF86XK_AudioMute},
});

// Only these bits are compared: Control with CapsLock on arrives as ControlMask|LockMask and is
// reduced to ControlMask.
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Command maps to Mod4 (Super) and Option maps to Mod1 (Alt).
unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Hotkey::Shift)
    mask |= ShiftMask;
  if (modifiers & Hotkey::Control)
    mask |= ControlMask;
  if (modifiers & Hotkey::Option)
    mask |= Mod1Mask;
  if (modifiers & Hotkey::Command)
    mask |= Mod4Mask;
  return mask;
}

// The modifier bit that NumLock sets on this server (Mod2 on almost every
// keyboard map, but it is the map that decides).
unsigned num_lock_mask(Display *display) {
  // Mod2 stays when the map cannot be read or NumLock has no keycode; a keycode of 0 skips the
  // search.
  unsigned mask = Mod2Mask;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (XModifierKeymap *map = XGetModifierMapping(display)) {
    // The map has eight rows of max_keypermod keycodes, and the row index is the bit: NumLock
    // found in row 4 gives 1u << 4, which is Mod2Mask.
    for (int mod = 0; mod < 8 && num_lock != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock)
          mask = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
  return mask;
}

} // namespace

std::optional<unsigned long> keysym_for_code(std::string_view code) {
  // A linear search for an exact, case-sensitive match, so "keya" is unknown.
  for (const auto &entry : key_table) {
    if (entry.code == code)
      return entry.keysym;
  }
  return std::nullopt;
}

std::vector<std::string_view> known_key_codes() {
  std::vector<std::string_view> codes;
  for (const auto &entry : key_table)
    codes.push_back(entry.code);
  return codes;
}

// Always in the order Super, Control, Alt, Shift, whatever order the modifiers were pressed in.
std::string describe_hotkey(const Hotkey &hotkey) {
  std::string text;
  if (hotkey.modifiers & Hotkey::Command)
    text += "Super+";
  if (hotkey.modifiers & Hotkey::Control)
    text += "Control+";
  if (hotkey.modifiers & Hotkey::Option)
    text += "Alt+";
  if (hotkey.modifiers & Hotkey::Shift)
    text += "Shift+";
  return text + hotkey.code;
}

X11Hotkeys::~X11Hotkeys() {
  // start may have returned early without adding the filter, and then nothing is removed.
  if (started_) {
    gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&X11Hotkeys::filter), this);
  }
}

void X11Hotkeys::start() {
  GdkDisplay *gdk_display = gdk_display_get_default();
  // Without X11, display_ stays null and every registration fails with "no X11 display".
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
    return;
  auto *display = gdk_x11_display_get_xdisplay(gdk_display);
  display_ = display;
  root_ = DefaultRootWindow(display);
  // Held keys then repeat as presses only, without a release before each.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  // A null window means the filter sees events for all windows. The service is passed as the
  // filter's data, and the destructor removes the filter.
  gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&X11Hotkeys::filter), this);
  started_ = true;
}

std::vector<unsigned> X11Hotkeys::lock_variants() const {
  // Returns none, CapsLock, NumLock and both. The NumLock bit is read again from the server on
  // every call.
  const unsigned num = num_lock_mask(static_cast<Display *>(display_));
  return {0u, LockMask, num, LockMask | num};
}

Result<void> X11Hotkeys::unregister_all() {
  return MainThread::query<void>([this]() -> Result<void> {
    // Nothing was grabbed without a display, so the list is simply emptied.
    if (!display_) {
      grabs_.clear();
      return {};
    }
    GdkDisplay *gdk_display = gdk_display_get_default();
    // Errors from the ungrabs are trapped and dropped, so a grab the server no longer holds does
    // not fail the call.
    gdk_x11_display_error_trap_push(gdk_display);
    for (const auto &grab : grabs_)
      ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    grabs_.clear();
    return {};
  });
}

Result<void> X11Hotkeys::register_hotkey(const Hotkey &hotkey, Handler handler) {
  return MainThread::query<void>(
      [this, hotkey, handler = std::move(handler)]() mutable -> Result<void> {
        return register_on_main(hotkey, std::move(handler));
      });
}

Result<void> X11Hotkeys::register_on_main(const Hotkey &hotkey, Handler handler) {
  const std::string prefix = "Unable to register hotkey: ";
  const auto name = describe_hotkey(hotkey);
  if (!display_)
    return std::unexpected(prefix + name + " (no X11 display)");
  auto *display = static_cast<Display *>(display_);
  const auto keysym = keysym_for_code(hotkey.code);
  if (!keysym)
    return std::unexpected(prefix + "unknown key " + hotkey.code);
  const KeyCode keycode = XKeysymToKeycode(display, *keysym);
  // A keycode of 0 means the current keyboard map has no key for this keysym.
  if (keycode == 0) {
    return std::unexpected(prefix + "the key " + hotkey.code + " is not on this keyboard (" + name +
                           ")");
  }
  const unsigned mods = x_modifiers(hotkey.modifiers);
  // Duplicates are compared by keycode and X modifiers, so "MediaPlay" and "MediaPlayPause", which
  // share a keysym, count as the same hot key.
  for (const auto &grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == mods) {
      return std::unexpected(prefix + name + " is already registered");
    }
  }

  Grab grab{hotkey, keycode, mods, std::move(handler)};
  GdkDisplay *gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (const unsigned locks : lock_variants()) {
    // Four grabs of the same key, one per lock combination.
    XGrabKey(display, keycode, mods | locks, root_, False, GrabModeAsync, GrabModeAsync);
  }
  // The pop waits for the server, so a refused grab is known here.
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    // Some of the four variants may have succeeded, so all of them are released, with errors
    // ignored. BadAccess means another client already holds the grab.
    ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (error == BadAccess) {
      return std::unexpected(prefix + name + " is already taken by another program");
    }
    return std::unexpected(prefix + name + " was refused by the X server (error " +
                           std::to_string(error) + ")");
  }
  // Stored only after all four grabs succeeded, so the key events and ungrab always match what the
  // server holds.
  grabs_.push_back(std::move(grab));
  return {};
}

void X11Hotkeys::ungrab(const Grab &grab) {
  auto *display = static_cast<Display *>(display_);
  for (const unsigned locks : lock_variants()) {
    XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks, root_);
  }
}

// Looks only at key events on the root window. It returns continue so that GDK still processes
// every event.
int X11Hotkeys::filter(void *xevent, void *, void *self) {
  const auto *event = static_cast<XEvent *>(xevent);
  auto *service = static_cast<X11Hotkeys *>(self);
  if ((event->type == KeyPress || event->type == KeyRelease) &&
      event->xkey.window == service->root_) {
    service->on_key(event->type, event->xkey.keycode, event->xkey.state);
  }
  return GDK_FILTER_CONTINUE;
}

void X11Hotkeys::on_key(int type, unsigned keycode, unsigned state) {
  const unsigned mods = state & relevant_modifiers;
  for (auto &grab : grabs_) {
    if (grab.keycode != keycode)
      continue;
    if (type == KeyPress) {
      // A press needs exactly the registered modifiers, so a Control+K hot key does not fire on
      // Control+Shift+K.
      if (grab.modifiers != mods)
        continue;
      // Detectable auto-repeat turns a held key into repeated presses; only the first one reaches
      // the handler.
      if (grab.down)
        return; // auto-repeat
      grab.down = true;
    } else {
      // A release counts even when a modifier was let go first.
      if (!grab.down)
        continue;
      // The key is marked up again, so the next press counts as a new one.
      grab.down = false;
    }
    // The handler may change the registrations: call a copy.
    const Handler handler = grab.handler;
    const Hotkey hotkey = grab.hotkey;
    handler(hotkey, type == KeyPress ? KeyState::Down : KeyState::Up);
    // At most one handler runs for each event.
    return;
  }
}

} // namespace quorrel::fw::gtk

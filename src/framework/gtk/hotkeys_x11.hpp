#pragma once
// The global hot-key service on X11: key grabs on the root window, key events
// through a GDK event filter on the main thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

namespace quorrel::fw::gtk {

// The X keysym of a browser key code ("KeyA" -> XK_a, "NumpadAdd" -> XK_KP_Add),
// or nothing for a code the service does not know.
std::optional<unsigned long> keysym_for_code(std::string_view code);

// Every browser key code the service maps.
std::vector<std::string_view> known_key_codes();

// "Control+Shift+Space": how the service names a combination in its texts.
std::string describe_hotkey(const Hotkey &hotkey);

class X11Hotkeys final : public HotkeyService {
public:
  X11Hotkeys() = default;
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys &) = delete;
  X11Hotkeys &operator=(const X11Hotkeys &) = delete;

  // Installs the event filter; needs the default GDK display (X11).
  void start();

  Result<void> unregister_all() override;
  Result<void> register_hotkey(const Hotkey &hotkey, Handler handler) override;

private:
  struct Grab {
    Hotkey hotkey;
    unsigned keycode;
    unsigned modifiers; // X modifier mask without the lock bits
    Handler handler;
    bool down = false;
  };
  Result<void> register_on_main(const Hotkey &hotkey, Handler handler);
  void ungrab(const Grab &grab);
  std::vector<unsigned> lock_variants() const;
  static int filter(void *xevent, void *event, void *self);
  void on_key(int type, unsigned keycode, unsigned state);

  void *display_ = nullptr; // Display *
  unsigned long root_ = 0;
  bool started_ = false;
  std::vector<Grab> grabs_;
};

} // namespace quorrel::fw::gtk

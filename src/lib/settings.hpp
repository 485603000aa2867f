#pragma once
// The settings that act on the desktop: always on top, the show/hide key and
// the theme of the window's own frame and buttons.
#include <iostream>
#include <ostream>

#include "config/config.hpp"
#include "framework/framework.hpp"

namespace quorrel {

// Sets the main window's always-on-top flag and theme, and replaces the registered
// show/hide key by the board's. Never fails: a key that cannot be read or
// registered is reported as one line on `errors`.
void apply_settings(fw::App &app, const Config &config, std::ostream &errors = std::cerr);

// The handler of the show/hide key: a key press hides the main window when it
// is visible and shows it otherwise; a key release does nothing.
void toggle_main_window(fw::App &app, const fw::Hotkey &hotkey, fw::KeyState state);

} // namespace quorrel

#pragma once
#include <memory>

#include "framework/framework.hpp"

namespace quorrel {

// The one lookup of the board window.
inline std::shared_ptr<fw::Window> get_main_window(fw::App &app) {
  return app.get_webview_window("main");
}

} // namespace quorrel

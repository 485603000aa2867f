#pragma once
// Start-up: the application's fixed properties and the set-up hook.
#include <functional>

#include "framework/framework.hpp"

namespace quorrel {

// The product's identity and its one window, "main".
fw::AppProperties app_properties();

// The set-up hook: loads config.json, creates the config broadcast, registers
// AppState, applies the settings, makes the main window unable to take focus
// and starts the remote server. Fails only when the configuration directory
// cannot be resolved.
fw::Result<void> setup_app(const fw::AppHandle &app);

// The same with the step that starts the remote server given, so that tests
// need not take the fixed port.
using ServerStarter = std::function<void(fw::AppHandle)>;
fw::Result<void> setup_app(const fw::AppHandle &app, const ServerStarter &start_server);

} // namespace quorrel

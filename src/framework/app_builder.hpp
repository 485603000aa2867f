#pragma once
// Building and running the desktop application. Platform-neutral: the one
// implementation is the GTK one under gtk/.
#include <memory>

#include "framework/framework.hpp"

namespace quorrel::fw {

// A built application, ready to run.
class Application {
public:
  virtual ~Application() = default;
  // Creates the windows, runs the set-up hook once and then the event loop
  // until the application quits. Gives the process exit status: 0 after a
  // normal end, non-zero when the set-up hook failed (reported on standard
  // error as "Failed to setup app: error encountered during setup hook: ...").
  virtual int run() = 0;
};

// Builds the application from its fixed properties, with the global hot-key
// service, the native dialogs, the set-up hook and the command dispatcher.
// Fails with a one-line text when the window system cannot be reached.
Result<std::unique_ptr<Application>> build_application(const AppProperties &properties,
                                                       SetupHook setup, InvokeHandler handler);

} // namespace quorrel::fw

/*
 * Builds the application from its fixed properties, the set-up hook and the command dispatcher,
 * then runs its event loop, whose result becomes the exit status.
 */
#include "lib/run_app.hpp"

#include <cstdio>

#include "framework/app_builder.hpp"
#include "lib/commands.hpp"
#include "lib/setup.hpp"

namespace quorrel {

int run_app() {
  auto app = fw::build_application(
      app_properties(), [](const fw::AppHandle &handle) { return setup_app(handle); },
      handle_invoke);
  // A build failure is printed to stderr and ends the program with status 101.
  if (!app) {
    std::fprintf(stderr, "quorrel を起動できませんでした: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}

} // namespace quorrel

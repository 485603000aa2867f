#include "lib/setup.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/main_window.hpp"
#include "config/config.hpp"
#include "framework/broadcast.hpp"
#include "lib/settings.hpp"

#include "server/remote_server.hpp"

namespace quorrel {

fw::AppProperties app_properties() {
  fw::AppProperties properties;
  properties.product_name = "quorrel";
  properties.version = "0.2.0";
  properties.identifier = "app.quorrel.desktop";
  properties.window.title = properties.product_name;
  return properties;
}

fw::Result<void> setup_app(const fw::AppHandle &app) {
  return setup_app(
      app, [](fw::AppHandle handle) { server::run_remote_server(std::move(handle), REMOTE_PORT); });
}

fw::Result<void> setup_app(const fw::AppHandle &app, const ServerStarter &start_server) {
  auto dir = app->app_config_dir();
  if (!dir)
    return std::unexpected(dir.error());
  auto config_path = *dir / "config.json";
  const Config config = load_config_file(config_path);

  // Receivers exist only while phone sessions hold them, so the first one
  // goes at once.
  auto tx = fw::BroadcastSender::channel(16).first;

  app->state().manage(
      std::make_shared<AppState>(std::move(config_path), std::move(tx), clone_config(config)));

  apply_settings(*app, config);

  if (const auto window = get_main_window(*app))
    (void)window->set_focusable(false);

  // The server listens whether or not remote control is on; each phone
  // session checks the switch.
  start_server(app);
  return {};
}

} // namespace quorrel

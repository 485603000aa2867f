#include "lib/setup.hpp"

#include <memory>

#include "config/config.hpp"
#include "framework/broadcast.hpp"
#include "lib/app_state.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"

#ifdef QUORREL_HAVE_SERVER
#include "server/remote_server.hpp"
#endif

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
  auto dir = app->app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  auto config_path = *dir / "config.json";
  const Config config = load_config_file(config_path);

  // Receivers exist only while phone sessions hold them, so the first one
  // goes at once.
  auto tx = fw::BroadcastSender::channel(16).first;

  app->state().manage(
      std::make_shared<AppState>(std::move(config_path), std::move(tx), clone_config(config)));

  apply_settings(*app, config);

  if (const auto window = get_main_window(*app)) (void)window->set_focusable(false);

#ifdef QUORREL_HAVE_SERVER
  // The server listens whether or not remote control is on; each phone
  // session checks the switch.
  server::run_remote_server(app, REMOTE_PORT);
#endif
  return {};
}

}  // namespace quorrel

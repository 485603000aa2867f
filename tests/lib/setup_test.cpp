/*
 * Tests `setup_app` with a `FakeApp` and a server-start callback. Setup either fails without a
 * config folder, or loads or creates config.json there. It then registers AppState, prepares the
 * window and hotkey, and passes the app to the starter. `ServerStarts` records the app handed to
 * the starter. `app_properties` is checked against its fixed identity and window values.
 */
#include "lib/setup.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "config/config.hpp"
#include "support/fake_framework.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// Records the server start instead of taking the fixed port.
struct ServerStarts {
  std::vector<fw::AppHandle> apps;
  // The callback captures `this`, so the ServerStarts must outlive every call of it.
  ServerStarter starter() {
    return [this](fw::AppHandle app) { apps.push_back(std::move(app)); };
  }
};

class TempDir {
public:
  // `mkdtemp` rewrites the six X characters in the mutable buffer.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorrel-setup-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// The default board with the pairing code, which is drawn anew each time, taken from `like`.
Config default_board_like(const Config &like) {
  Config board = default_config();
  board.settings.remote.code = like.settings.remote.code;
  return board;
}

// Without a config folder, setup fails with "unknown path" before starting the server, registering
// state, touching the window or registering a hotkey.
TEST(SetupApp, WithoutAConfigDirectoryFailsAndRegistersNothing) {
  auto app = std::make_shared<FakeApp>();
  auto window = app->add_main_window();
  ServerStarts starts;
  const auto result = setup_app(app, starts.starter());
  ASSERT_FALSE(result);
  EXPECT_TRUE(starts.apps.empty());
  EXPECT_EQ(result.error(), "unknown path");
  EXPECT_EQ(app->state().try_get<AppState>(), nullptr);
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(app->fake_hotkeys().registered.empty());
}

// The config folder does not exist yet; setup creates it and writes the default board. The board
// is compared apart from the freshly drawn pairing code. The window calls end with
// `set_focusable(false)`, leaving edit mode off.
TEST(SetupApp, CreatesTheDefaultBoardRegistersStateAndPreparesTheWindow) {
  TempDir dir;
  auto app = std::make_shared<FakeApp>();
  app->config_dir = dir.path() / "app.quorrel.desktop";
  auto window = app->add_main_window();
  ServerStarts starts;
  ASSERT_TRUE(setup_app(app, starts.starter()));
  EXPECT_EQ(starts.apps, std::vector<fw::AppHandle>{app});

  const auto path = app->config_dir / "config.json";
  ASSERT_TRUE(fs::exists(path));
  const Config on_disk = load_config_file(path);
  EXPECT_EQ(on_disk, default_board_like(on_disk));

  const auto state = app->state().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->config_path, path);
  {
    std::lock_guard lock(state->config_mutex);
    EXPECT_EQ(state->current_config, on_disk);
  }
  {
    std::lock_guard lock(state->pairing_mutex);
    EXPECT_TRUE(state->pairing_failures.empty());
  }
  // The first receiving end is gone: sending with no phone fails.
  EXPECT_EQ(state->config_tx.receiver_count(), 0u);
  EXPECT_FALSE(state->config_tx.send("x"));

  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"set_always_on_top(true)", "set_theme(system)",
                                      "set_focusable(false)"}));
  ASSERT_EQ(app->fake_hotkeys().registered.size(), 1u);
  EXPECT_EQ(app->fake_hotkeys().registered.at(0).first,
            (fw::Hotkey{fw::Hotkey::Control | fw::Hotkey::Shift, "Space"}));
}

// An existing file is used as saved, and an empty hotkey registers nothing. Setup succeeds with no
// window, and the server is started even though remote control is disabled.
TEST(SetupApp, LoadsAnExistingBoardAndRunsWithoutAWindow) {
  TempDir dir;
  Config board = default_config();
  board.settings.toggle_hotkey = "";
  board.settings.remote.code = "000042";
  board.settings.remote.enabled = false;
  ASSERT_TRUE(save_config_file(dir.path() / "config.json", board));

  auto app = std::make_shared<FakeApp>();
  app->config_dir = dir.path();
  ServerStarts starts;
  ASSERT_TRUE(setup_app(app, starts.starter()));
  // Remote control off: the server starts all the same.
  EXPECT_EQ(starts.apps.size(), 1u);
  const auto state = app->state().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  std::lock_guard lock(state->config_mutex);
  EXPECT_EQ(state->current_config, board);
  EXPECT_TRUE(app->fake_hotkeys().registered.empty());
}

// Fixed identity and main-window values; a change to any of them fails here.
TEST(AppProperties, IdentityAndTheMainWindow) {
  const auto p = app_properties();
  EXPECT_EQ(p.product_name, "quorrel");
  EXPECT_EQ(p.version, "0.2.0");
  EXPECT_EQ(p.identifier, "app.quorrel.desktop");
  EXPECT_EQ(p.window.label, "main");
  EXPECT_EQ(p.window.title, "quorrel");
  EXPECT_EQ(p.window.url, "index.html");
  EXPECT_EQ(std::pair(p.window.width, p.window.height), std::pair(560, 380));
  EXPECT_EQ(std::pair(p.window.min_width, p.window.min_height), std::pair(360, 260));
  EXPECT_TRUE(p.window.always_on_top && p.window.title_hidden && p.window.overlay_title_bar);
  EXPECT_FALSE(p.window.file_drop);
}

} // namespace
} // namespace quorrel

/*
 * Answers the page's desktop commands: handle_invoke matches the request name, and each handler
 * here either resolves or rejects the request's responder once. Handlers that touch the
 * configuration first fetch the registered AppState, and they read or replace current_config only
 * while holding config_mutex. Saving writes the file first, then swaps the live copy, re-applies
 * the desktop settings and broadcasts the new configuration to subscribed phones. The address
 * helpers list the non-loopback IPv4 interfaces and write the remote_info answer by hand.
 */
#include "lib/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "app/command_args.hpp"
#include "app/main_window.hpp"
#include "config/config.hpp"
#include "lib/settings.hpp"
#include "util/text.hpp"

#include "actions/run_action.hpp"

// The process environment, passed unchanged to the spawned `open`.
extern char **environ;

namespace quorrel {
namespace {

void platform(fw::Responder &responder) { responder.resolve("macos"); }

void load_config(fw::App &app, fw::Responder &responder) {
  auto state = get_app_state(app, "load_config");
  if (!state)
    return responder.reject(state.error());
  Config copy;
  {
    // Only a clone leaves the lock, so the answer text is written without holding config_mutex
    // while a concurrent save may replace current_config.
    std::lock_guard lock((*state)->config_mutex);
    copy = clone_config((*state)->current_config);
  }
  // The command form keeps the declared key order, so it goes out as text.
  responder.resolve_raw(config_to_command_text(copy));
}

void save_config(fw::App &app, const fw::InvokeRequest &request) {
  auto &responder = *request.responder;
  const auto arg = command_arg(request, "save_config", "config");
  if (!arg)
    return responder.reject(arg.error());
  // A value that does not read as a Config is rejected with the argument key and command named;
  // nothing is written, applied or broadcast.
  auto config = config_from_value(**arg);
  if (!config)
    return responder.reject(invalid_args_text("config", "save_config", config.error()));
  auto state = get_app_state(app, "save_config");
  if (!state)
    return responder.reject(state.error());

  // The file is written before the live copy changes, so a failed write leaves both the stored and
  // the in-memory configuration as they were.
  if (auto saved = save_config_file((*state)->config_path, *config); !saved) {
    return responder.reject(saved.error());
  }
  {
    // Cloned before the lock is taken, so the critical section holds only the move; *config stays
    // whole for apply_settings and the broadcast below.
    Config copy = clone_config(*config);
    std::lock_guard lock((*state)->config_mutex);
    (*state)->current_config = std::move(copy);
  }
  apply_settings(app, *config);

  // The phones receive {"type":"config","config":...}, built from the same saved value.
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "config";
  message["config"] = config_to_value(*config);
  // No phone subscribed: the broadcast refuses the text, which is fine.
  (void)(*state)->config_tx.send(write_compact(message));
  responder.resolve(nullptr);
}

void remote_info(fw::Responder &responder) {
  responder.resolve_raw(remote_info_text(system_remote_addresses()));
}

void set_edit_mode(fw::App &app, const fw::InvokeRequest &request) {
  auto &responder = *request.responder;
  const auto arg = command_arg(request, "set_edit_mode", "editing");
  if (!arg)
    return responder.reject(arg.error());
  if (!(*arg)->is_boolean()) {
    return responder.reject(
        invalid_args_text("editing", "set_edit_mode",
                          "invalid type: " + describe_json_value(**arg) + ", expected a boolean"));
  }
  const bool editing = (*arg)->get<bool>();

  const auto window = get_main_window(app);
  if (!window)
    return responder.reject("ウインドウがありません");
  // Editing makes the window focusable and then focuses it, ignoring a focus error; leaving edit
  // mode only makes it non-focusable again, which is also how set-up leaves it.
  if (auto set = window->set_focusable(editing); !set)
    return responder.reject(set.error());
  if (editing)
    (void)window->set_focus();
  responder.resolve(nullptr);
}

void new_pairing_code(fw::Responder &responder) { responder.resolve(generate_pairing_code()); }

// Runs `open` from PATH with the settings address, its standard streams those
// of this program, and waits for it; its exit status does not matter.
fw::Result<void> open_accessibility_settings_now() {
  std::string program = "open";
  std::string url(ACCESSIBILITY_SETTINGS_URL);
  char *argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp reports failure through its return value, not errno.
  if (const int err = posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ); err != 0) {
    return std::unexpected(util::system_error_text(err));
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other waitpid error is reported even though
  // `open` was already started.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(util::system_error_text(errno));
  }
  return {};
}

void open_accessibility_settings(fw::Responder &responder) {
  if (auto opened = open_accessibility_settings_now(); !opened) {
    return responder.reject(opened.error());
  }
  responder.resolve(nullptr);
}

} // namespace

fw::Result<std::shared_ptr<AppState>> get_app_state(fw::App &app, std::string_view command) {
  // An unregistered AppState gives an empty pointer here, which falls through to the error text.
  if (auto state = app.state().try_get<AppState>())
    return state;
  return std::unexpected("state not managed for field `state` on command `" + std::string(command) +
                         "`: the shared state must be registered before this command is used");
}

bool handle_invoke(const fw::AppHandle &app, fw::InvokeRequest &request) {
  const std::string &name = request.name;
  // run_action takes the whole request by move, so it is dispatched before the responder reference
  // is taken from the request.
  if (name == "run_action") {
    run_action(app, std::move(request));
    return true;
  }
  auto &responder = *request.responder;
  if (name == "platform") {
    platform(responder);
  } else if (name == "load_config") {
    load_config(*app, responder);
  } else if (name == "save_config") {
    save_config(*app, request);
  } else if (name == "remote_info") {
    remote_info(responder);
  } else if (name == "set_edit_mode") {
    set_edit_mode(*app, request);
  } else if (name == "new_pairing_code") {
    new_pairing_code(responder);
  } else if (name == "open_accessibility_settings") {
    open_accessibility_settings(responder);
  } else {
    // The responder is left untouched, so the caller still owns the unanswered request.
    return false;
  }
  return true;
}

std::vector<std::string> remote_addresses(const ifaddrs *list) {
  std::vector<std::string> addresses;
  for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address and every non-IPv4 family are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
    const auto *octets = reinterpret_cast<const unsigned char *>(&ipv4->sin_addr.s_addr);
    if (octets[0] == 127)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr)
      continue;
    addresses.emplace_back(text);
  }
  std::ranges::sort(addresses);
  const auto [first, last] = std::ranges::unique(addresses);
  addresses.erase(first, last);
  return addresses;
}

std::vector<std::string> system_remote_addresses() {
  ifaddrs *list = nullptr;
  // On failure nothing was allocated, so the list is freed only on the success path.
  if (getifaddrs(&list) != 0)
    return {};
  auto addresses = remote_addresses(list);
  freeifaddrs(list);
  return addresses;
}

std::string remote_info_text(const std::vector<std::string> &addresses) {
  // Declared order, addresses before port, written by hand so that it never
  // depends on how a JSON object orders its keys.
  return "{\"addresses\":" + nlohmann::json(addresses).dump() +
         ",\"port\":" + std::to_string(REMOTE_PORT) + "}";
}

} // namespace quorrel

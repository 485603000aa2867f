#pragma once
// The desktop commands that the page invokes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "framework/framework.hpp"

struct ifaddrs;

namespace quorrel {

// The command dispatcher. Gives false, leaving the request unanswered, when
// the name is none of the program's commands.
bool handle_invoke(const fw::AppHandle &app, fw::InvokeRequest &request);

// The registered AppState, or the error for a shared state never registered
// (it names the argument key "state" and the command).
fw::Result<std::shared_ptr<AppState>> get_app_state(fw::App &app, std::string_view command);

// The IPv4 addresses of an interface list whose first octet is not 127, as
// dotted text, sorted as text, each once.
std::vector<std::string> remote_addresses(const ifaddrs *list);
// The same for the computer's interfaces; empty when they cannot be listed.
std::vector<std::string> system_remote_addresses();
// The answer of remote_info: {"addresses":[...],"port":47321}, compact.
std::string remote_info_text(const std::vector<std::string> &addresses);

inline constexpr std::string_view ACCESSIBILITY_SETTINGS_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

} // namespace quorrel

#pragma once
// The phone-message decoder as it was first written: it reads every entry put
// aside into a tree before the kind's fields are taken. Kept only to check
// the server's decoder against it (tests and fuzzing); never in the program.
#include <expected>
#include <string>
#include <string_view>

#include "server/messages.hpp"

namespace quorrel::server::reference {

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text);

} // namespace quorrel::server::reference

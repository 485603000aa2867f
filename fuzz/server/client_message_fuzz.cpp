// The phone message decoder on arbitrary bytes. Besides not crashing or
// hanging: it gives exactly what the reference decoder (which reads every
// entry into a tree) gives, the same message or the same error text, and
// without descriptions the same outcome; every fault has a description,
// whatever decodes is well-formed JSON whose "type" names the kind, and a
// decoded message written again in the phone's own form decodes to the same
// message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/messages.hpp"
#include "server/reference_decoder.hpp"
#include "util/text.hpp"

namespace {

using namespace quorrel::server;

std::string phone_form(const ClientMessage &message) {
  nlohmann::json out = nlohmann::json::object();
  if (const auto *hello = std::get_if<client::Hello>(&message)) {
    out["type"] = "hello";
    out["code"] = hello->code;
  } else if (const auto *run = std::get_if<client::Run>(&message)) {
    out["type"] = "run";
    out["buttonId"] = run->button_id;
  } else {
    out["type"] = "ping";
  }
  return out.dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto decoded = decode_client_message(text);
  const auto reference = reference::decode_client_message(text);
  if (decoded.has_value() != reference.has_value())
    std::abort();
  if (decoded ? *decoded != *reference : decoded.error() != reference.error())
    std::abort();
  const auto quiet = decode_client_message(text, Describe::no);
  if (quiet.has_value() != decoded.has_value() || (quiet && *quiet != *decoded))
    std::abort();
  if (!decoded) {
    if (decoded.error().empty())
      std::abort();
    return 0;
  }
  // What decodes must be JSON that nlohmann reads too (nlohmann has no depth
  // limit, so everything within ours is fine for it).
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !(value.is_object() || value.is_array()))
    std::abort();
  if (value.is_object()) {
    const auto &type = value.at("type");
    const std::string expected = std::holds_alternative<client::Hello>(*decoded) ? "hello"
                                 : std::holds_alternative<client::Run>(*decoded) ? "run"
                                                                                 : "ping";
    if (type != expected)
      std::abort();
  }
  const auto again = decode_client_message(phone_form(*decoded));
  if (!again || *again != *decoded)
    std::abort();
  // An id echoed in a result is written as valid, re-readable JSON.
  if (const auto *run = std::get_if<client::Run>(&*decoded)) {
    const std::string result = write_server_message(reply::Result{run->button_id, "x"});
    const nlohmann::json back = nlohmann::json::parse(result, nullptr, false);
    if (back.is_discarded() || back.at("buttonId") != run->button_id)
      std::abort();
  }
  return 0;
}

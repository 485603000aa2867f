/*
 * Decodes a phone message in two steps. read_tagged finds the type tag among kinds and puts the
 * other entries aside, then the chosen kind's one field is read from them. Errors come back as
 * text.
 */
#include "reference_decoder.hpp"

#include <array>

#include "config/json_read.hpp"

namespace quorrel::server::reference {
namespace {

constexpr std::array<std::string_view, 3> kinds = {"hello", "run", "ping"};

} // namespace

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text) {
  json_read::TextReader reader(text);
  json_read::TaggedText tagged;
  if (!json_read::read_tagged(reader, "type", kinds, "internally tagged enum ClientMessage",
                              tagged)) {
    return std::unexpected(reader.error());
  }
  const json_read::PutAside rest = tagged.put_aside();
  ClientMessage message;
  // tagged.kind indexes kinds: 0 is hello, 1 is run, anything else is ping.
  switch (tagged.kind) {
  case 0: {
    auto code = json_read::read_one_field<std::string>(
        rest, "code", "struct variant ClientMessage::Hello with 1 element",
        json_read::string_from_value);
    if (!code)
      return std::unexpected(std::move(code.error()));
    message = client::Hello{std::move(*code)};
    break;
  }
  case 1: {
    auto id = json_read::read_one_field<std::string>(
        rest, "buttonId", "struct variant ClientMessage::Run with 1 element",
        json_read::string_from_value);
    if (!id)
      return std::unexpected(std::move(id.error()));
    message = client::Run{std::move(*id)};
    break;
  }
  default:
    // Ping has no fields, so in array form any element after the tag is an error; ["ping",1]
    // reports length 1.
    if (rest.array_form && !rest.elements.empty()) {
      return std::unexpected(
          json_read::invalid_length_text(rest.elements.size(), "0 elements in sequence"));
    }
    message = client::Ping{};
    break;
  }
  // Checked last, so a field error wins over trailing characters.
  if (!reader.finish())
    return std::unexpected(reader.error());
  return message;
}

} // namespace quorrel::server::reference

// Both board readers on arbitrary bytes. Besides not crashing or hanging,
// what the text reader accepts must be accepted alike by the value reader
// on nlohmann's parse of the same bytes, and every board must come back
// unchanged from its file form and its value form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto from_text = quorrel::config_from_json_text(text);

  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const auto from_value = quorrel::config_from_value(value);
    if (from_text && (!from_value || *from_value != *from_text)) {
      std::abort();
    }
    if (!from_value && from_value.error().empty()) {
      std::abort();
    }
  } else if (from_text) {
    std::abort();
  }

  if (from_text) {
    const std::string file = quorrel::config_to_file_text(*from_text);
    const auto again = quorrel::config_from_json_text(file);
    if (!again || *again != *from_text || quorrel::config_to_file_text(*again) != file) {
      std::abort();
    }
    const auto from_tree = quorrel::config_from_value(quorrel::config_to_value(*from_text));
    if (!from_tree || *from_tree != *from_text) {
      std::abort();
    }
    const auto command =
        quorrel::config_from_json_text(quorrel::config_to_command_text(*from_text));
    if (!command || *command != *from_text) {
      std::abort();
    }
  } else if (from_text.error().empty()) {
    std::abort();
  }
  return 0;
}

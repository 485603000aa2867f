#include "server/messages.hpp"

#include <array>

#include "config/json_read.hpp"

namespace quorrel::server {
namespace {

using json_read::TextReader;

constexpr std::array<std::string_view, 3> kinds = {"hello", "run", "ping"};
constexpr std::size_t hello = 0, run = 1, ping = 2;
// The one field of each kind that has one, by kind.
constexpr std::array<std::string_view, 2> field_names = {"code", "buttonId"};
constexpr std::array<std::string_view, 2> array_form_texts = {
    "struct variant ClientMessage::Hello with 1 element",
    "struct variant ClientMessage::Run with 1 element"};

// What is kept of the values put aside under a field's name (or of the
// elements after an array's tag): how many there were, and of the first only
// its text or, when it is no string, the fault that reading it as one gives.
// Everything else is checked and dropped as it is read, so that a message
// costs little more than its own text whatever it holds.
struct Field {
  std::size_t count = 0;
  std::string text;
  std::string not_a_string;
};

bool keep(TextReader &reader, Field &field) {
  if (field.count++ > 0)
    return reader.check_value();
  const int c = reader.peek();
  if (c == '"')
    return reader.read_string(field.text);
  if (c == '{' || c == '[') {
    field.not_a_string = json_read::invalid_type_text(c == '{' ? "map" : "sequence", "a string");
    return reader.check_value();
  }
  nlohmann::json scalar;
  if (!reader.read_value(scalar))
    return false;
  field.not_a_string = json_read::invalid_type_text(describe_json_value(scalar), "a string");
  return true;
}

bool read_kind(TextReader &reader, Describe describe, std::size_t &kind) {
  if (reader.peek() != '"')
    return reader.fail_invalid_type("variant identifier");
  std::string_view name;
  if (!reader.read_string_view(name))
    return false;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == name) {
      kind = i;
      return true;
    }
  }
  return reader.fail(describe == Describe::yes ? json_read::unknown_variant_text(name, kinds)
                                               : "unknown variant");
}

// The kind's field from what was kept of it, in the order of the checks of a
// field read from entries put aside: missing, of the wrong type, repeated.
std::expected<ClientMessage, std::string> object_form(std::size_t kind, Field &field) {
  if (kind == ping)
    return client::Ping{};
  if (field.count == 0)
    return std::unexpected(json_read::missing_field_text(field_names[kind]));
  if (!field.not_a_string.empty())
    return std::unexpected(std::move(field.not_a_string));
  if (field.count > 1)
    return std::unexpected(json_read::duplicate_field_text(field_names[kind]));
  if (kind == hello)
    return client::Hello{std::move(field.text)};
  return client::Run{std::move(field.text)};
}

std::expected<ClientMessage, std::string> array_form(std::size_t kind, Field &elements) {
  if (kind == ping) {
    if (elements.count > 0) {
      return std::unexpected(
          json_read::invalid_length_text(elements.count, "0 elements in sequence"));
    }
    return client::Ping{};
  }
  if (elements.count == 0)
    return std::unexpected(json_read::invalid_length_text(0, array_form_texts[kind]));
  if (!elements.not_a_string.empty())
    return std::unexpected(std::move(elements.not_a_string));
  if (elements.count > 1)
    return std::unexpected(json_read::invalid_length_text(elements.count, "1 element in sequence"));
  if (kind == hello)
    return client::Hello{std::move(elements.text)};
  return client::Run{std::move(elements.text)};
}

// Reads the message at the reader's place, up to the end of its value.
std::expected<ClientMessage, std::string> read_message(TextReader &reader, Describe describe) {
  const auto failed = [&reader] { return std::unexpected(reader.error()); };
  const int c = reader.peek();
  TextReader::Seq seq;
  std::size_t kind = 0;
  if (c == '{') {
    if (!reader.begin_object(seq))
      return failed();
    bool tag_met = false;
    // By kind: "code" and "buttonId". Once the tag is known, only its kind's
    // field is kept.
    std::array<Field, 2> fields;
    for (;;) {
      std::string_view key;
      switch (json_read::match_tag_key(reader, seq, "type", key)) {
      case json_read::TagKey::error:
        return failed();
      case json_read::TagKey::end:
        if (!tag_met)
          return std::unexpected(json_read::missing_field_text("type"));
        return object_form(kind, fields[kind == ping ? 0 : kind]);
      case json_read::TagKey::tag:
        if (tag_met)
          return std::unexpected(json_read::duplicate_field_text("type"));
        tag_met = true;
        if (!read_kind(reader, describe, kind))
          return failed();
        break;
      case json_read::TagKey::other: {
        Field *field = nullptr;
        for (std::size_t i = 0; i < field_names.size(); ++i) {
          if (key == field_names[i] && (!tag_met || kind == i))
            field = &fields[i];
        }
        if (!(field != nullptr ? keep(reader, *field) : reader.check_value()))
          return failed();
        break;
      }
      }
    }
  }
  if (c == '[') {
    if (!reader.begin_array(seq))
      return failed();
    switch (reader.next_element(seq)) {
    case TextReader::Next::error:
      return failed();
    case TextReader::Next::end:
      return std::unexpected(json_read::missing_field_text("type"));
    case TextReader::Next::item:
      break;
    }
    if (!read_kind(reader, describe, kind))
      return failed();
    Field elements;
    for (;;) {
      switch (reader.next_element(seq)) {
      case TextReader::Next::error:
        return failed();
      case TextReader::Next::end:
        return array_form(kind, elements);
      case TextReader::Next::item:
        break;
      }
      if (kind == ping) {
        ++elements.count;
        if (!reader.check_value())
          return failed();
      } else if (!keep(reader, elements)) {
        return failed();
      }
    }
  }
  // Describing a value of the wrong type means reading it whole: a long
  // string would be copied and then escaped, which can make its description
  // several times as long as the text.
  if (describe == Describe::no && c >= 0)
    return std::unexpected("invalid type");
  reader.fail_invalid_type("internally tagged enum ClientMessage");
  return failed();
}

} // namespace

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text,
                                                                Describe describe) {
  TextReader reader(text);
  auto message = read_message(reader, describe);
  if (message && !reader.finish())
    return std::unexpected(reader.error());
  return message;
}

std::string write_server_message(const ServerMessage &message) {
  struct Writer {
    nlohmann::json operator()(const reply::Config &m) const {
      nlohmann::json out = nlohmann::json::object();
      out["config"] = config_to_value(m.config);
      out["type"] = "config";
      return out;
    }
    nlohmann::json operator()(const reply::Result &m) const {
      nlohmann::json out = nlohmann::json::object();
      out["buttonId"] = m.button_id;
      out["error"] = m.error ? nlohmann::json(*m.error) : nlohmann::json(nullptr);
      out["ok"] = !m.error.has_value();
      out["type"] = "result";
      return out;
    }
    nlohmann::json operator()(const reply::Error &m) const {
      nlohmann::json out = nlohmann::json::object();
      out["message"] = m.message;
      out["type"] = "error";
      return out;
    }
    nlohmann::json operator()(const reply::Pong &) const {
      nlohmann::json out = nlohmann::json::object();
      out["type"] = "pong";
      return out;
    }
  };
  return write_compact(std::visit(Writer{}, message));
}

} // namespace quorrel::server

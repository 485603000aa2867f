// Reading a Config from a parsed JSON value and from JSON text.
#include <array>
#include <span>

#include "config/config.hpp"
#include "config/config_detail.hpp"
#include "config/json_read.hpp"

namespace quorrel::config_detail {

using json_read::duplicate_field_text;
using json_read::invalid_length_text;
using json_read::invalid_type_text;
using json_read::missing_field_text;
using json_read::PutAside;
using json_read::TextReader;
using nlohmann::json;

namespace {

// What a record reader needs to know about its record besides its fields'
// types.
struct Shape {
  // Used as the expected type in invalid-type errors from both readers, and returned by the
  // describe_* functions.
  std::string_view name;       // "struct Grid"
  // Passed to invalid_length_text when an array form runs out of elements before every field is
  // read.
  std::string_view array_text; // "struct Grid with 2 elements"
  // Field names in declared order; a field's index is both the number that match and read_field
  // use and its bit position in the met masks below.
  std::span<const std::string_view> fields;
  // Bit i set means field i may be absent in the object form; the array form still needs every
  // field, since it reads them by position.
  unsigned optional_mask = 0; // fields that may be missing in the object form
};

// Each array's order fixes the field numbers that the read_field lambdas switch on, so reordering
// names means changing those switches in step.
constexpr std::array<std::string_view, 4> config_fields{"version", "grid", "pages", "settings"};
constexpr std::array<std::string_view, 2> grid_fields{"rows", "cols"};
constexpr std::array<std::string_view, 3> page_fields{"id", "name", "buttons"};
constexpr std::array<std::string_view, 7> button_fields{"id",   "row",   "col",   "label",
                                                        "icon", "color", "action"};
constexpr std::array<std::string_view, 4> settings_fields{"toggleHotkey", "alwaysOnTop", "theme",
                                                          "remote"};
constexpr std::array<std::string_view, 2> remote_fields{"enabled", "code"};
// The index of a kind here is what action_from_buffer switches on: 0 hotkey, 1 launchApp, 2 open,
// 3 typeText.
constexpr std::array<std::string_view, 4> action_kinds{"hotkey", "launchApp", "open", "typeText"};

constexpr Shape config_shape{"struct Config", "struct Config with 4 elements", config_fields};
constexpr Shape grid_shape{"struct Grid", "struct Grid with 2 elements", grid_fields};
constexpr Shape page_shape{"struct Page", "struct Page with 3 elements", page_fields};
// Bit 6 is "action", so a button object may omit it; button.action then keeps whatever value it
// had before reading.
constexpr Shape button_shape{"struct Button", "struct Button with 7 elements", button_fields,
                             1u << 6};
constexpr Shape settings_shape{"struct Settings", "struct Settings with 4 elements",
                               settings_fields};
constexpr Shape remote_shape{"struct RemoteSettings", "struct RemoteSettings with 2 elements",
                             remote_fields};
constexpr std::string_view action_shape = "internally tagged enum Action";

// Linear search that returns the field's index, or -1 for a key not in the list, which callers
// skip.
template <std::size_t N>
int match_field(const std::array<std::string_view, N> &fields, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == key) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// From a parsed value

using Status = std::expected<void, ErrorText>;

// Moves the value into the target only on success, so a failed read leaves the target unchanged
// and passes its error text on.
template <class T> Status store(std::expected<T, ErrorText> &&value, T &into) {
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  into = std::move(*value);
  return {};
}

// Reads a record in the object or the array form; read_field(i, value)
// reads field i.
template <class Match, class ReadField>
Status record_from_value(const json &value, const Shape &shape, Match match,
                         ReadField &&read_field) {
  // Object form: entries are visited in the json object's own iteration order, and keys that match
  // no field are ignored. A parsed object cannot hold the same key twice, so no duplicate check is
  // needed here.
  if (value.is_object()) {
    unsigned met = 0;
    for (const auto &[key, entry] : value.get_ref<const json::object_t &>()) {
      const int f = match(key);
      if (f < 0) {
        continue;
      }
      met |= 1u << f;
      // Reading stops at the first failing field; fields read before it have already been written
      // into the target.
      if (Status s = read_field(f, entry); !s) {
        return s;
      }
    }
    // Required fields are checked only after every entry is read. Example: Grid {"rows":3} leaves
    // met as 0b01; bit 1 is neither met nor optional, so the error names "cols".
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      const unsigned bit = 1u << i;
      if (!(met & bit) && !(shape.optional_mask & bit)) {
        return std::unexpected(missing_field_text(shape.fields[i]));
      }
    }
    return {};
  }
  // Array form: element i is read as field i. Example for Grid: [3,4] gives rows 3 and cols 4; [3]
  // fails with invalid_length_text(1, "struct Grid with 2 elements"); [3,4,5] reads both fields
  // and then fails with length 3.
  if (value.is_array()) {
    const auto &array = value.get_ref<const json::array_t &>();
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (i >= array.size()) {
        return std::unexpected(invalid_length_text(i, shape.array_text));
      }
      if (Status s = read_field(static_cast<int>(i), array[i]); !s) {
        return s;
      }
    }
    if (array.size() > shape.fields.size()) {
      return std::unexpected(invalid_length_text(array.size(), "fewer elements in array"));
    }
    return {};
  }
  // Neither an object nor an array, so the error text names the value's JSON kind and the record's
  // name.
  return std::unexpected(invalid_type_text(describe_json_value(value), shape.name));
}

template <class T, class ReadElement>
Status list_from_value(const json &value, std::vector<T> &out, ReadElement &&read_element) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type_text(describe_json_value(value), "a sequence"));
  }
  const auto &array = value.get_ref<const json::array_t &>();
  // Earlier contents are always replaced. On failure, out keeps the elements read so far,
  // including the partly filled element that failed.
  out.clear();
  out.reserve(array.size());
  for (const json &element : array) {
    // Each element is default-constructed in place and then filled by read_element.
    out.emplace_back();
    if (Status s = read_element(element, out.back()); !s) {
      return s;
    }
  }
  return {};
}

Status keys_from_value(const json &value, std::vector<std::string> &keys) {
  return list_from_value(value, keys, [](const json &element, std::string &key) {
    return store(json_read::string_from_value(element), key);
  });
}

Status grid_from_value(const json &value, Grid &grid) {
  // f can only be 0 or 1, because both the grid matcher and the two-field shape bound it.
  return record_from_value(value, grid_shape, match_grid_field, [&](int f, const json &v) {
    return store(json_read::u32_from_value(v), f == 0 ? grid.rows : grid.cols);
  });
}

std::expected<std::size_t, ErrorText> action_kind_from_value(const json &value) {
  return json_read::kind_from_value(value, action_kinds);
}

// kind is an index into action_kinds. The default branch handles 3, and it would also take any
// larger index.
std::expected<Action, ErrorText> action_from_buffer(std::size_t kind, const PutAside &rest) {
  switch (kind) {
  case 0:
    return hotkey_from_buffer(rest);
  case 1:
    return launch_app_from_buffer(rest);
  case 2:
    return open_from_buffer(rest);
  default:
    return type_text_from_buffer(rest);
  }
}

std::expected<Action, ErrorText> action_from_value(const json &value) {
  // The "type" entry is split from the other entries, which are kept for the kind's buffer reader;
  // a null tag pointer is reported as a missing "type" field.
  auto split = json_read::split_tagged_value(value, "type", action_shape);
  if (!split) {
    return std::unexpected(std::move(split.error()));
  }
  if (split->tag == nullptr) {
    return std::unexpected(missing_field_text("type"));
  }
  auto kind = action_kind_from_value(*split->tag);
  if (!kind) {
    return std::unexpected(std::move(kind.error()));
  }
  return action_from_buffer(*kind, split->rest);
}

// A JSON null clears the action. Any other value must be a complete tagged action, or the error is
// returned and action is left as it was.
Status next_action_from_value(const json &value, std::optional<Action> &action) {
  if (value.is_null()) {
    action.reset();
    return {};
  }
  auto read = action_from_value(value);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  action = std::move(*read);
  return {};
}

Status button_from_value(const json &value, Button &button) {
  return record_from_value(value, button_shape, match_button_field,
                           [&](int f, const json &v) -> Status {
                             // f follows button_fields: 0 id, 1 row, 2 col, 3 label, 4 icon, 5
                             // color, 6 action.
                             switch (f) {
                             case 0:
                               return store(json_read::string_from_value(v), button.id);
                             case 1:
                               return store(json_read::u32_from_value(v), button.row);
                             case 2:
                               return store(json_read::u32_from_value(v), button.col);
                             case 3:
                               return store(json_read::string_from_value(v), button.label);
                             case 4:
                               return store(json_read::string_from_value(v), button.icon);
                             case 5:
                               return store(json_read::string_from_value(v), button.color);
                             default:
                               return next_action_from_value(v, button.action);
                             }
                           });
}

Status buttons_from_value(const json &value, std::vector<Button> &buttons) {
  return list_from_value(value, buttons, button_from_value);
}

Status page_from_value(const json &value, Page &page) {
  return record_from_value(value, page_shape, match_page_field, [&](int f, const json &v) {
    switch (f) {
    case 0:
      return store(json_read::string_from_value(v), page.id);
    case 1:
      return store(json_read::string_from_value(v), page.name);
    default:
      // f is 2 here, the "buttons" list.
      return buttons_from_value(v, page.buttons);
    }
  });
}

Status pages_from_value(const json &value, std::vector<Page> &pages) {
  return list_from_value(value, pages, page_from_value);
}

Status remote_settings_from_value(const json &value, RemoteSettings &remote) {
  return record_from_value(value, remote_shape, match_remote_settings_field,
                           [&](int f, const json &v) {
                             // f 0 is "enabled"; every other number reaching this lambda is 1,
                             // "code".
                             return f == 0 ? store(json_read::bool_from_value(v), remote.enabled)
                                           : store(json_read::string_from_value(v), remote.code);
                           });
}

Status settings_from_value(const json &value, Settings &settings) {
  return record_from_value(
      value, settings_shape, match_settings_field, [&](int f, const json &v) -> Status {
        switch (f) {
        case 0:
          return store(json_read::string_from_value(v), settings.toggle_hotkey);
        case 1:
          return store(json_read::bool_from_value(v), settings.always_on_top);
        case 2:
          return store(json_read::string_from_value(v), settings.theme);
        default:
          return remote_settings_from_value(v, settings.remote);
        }
      });
}

// Top-level record; each nested record or list is read through its own _from_value reader.
Status config_record_from_value(const json &value, Config &config) {
  return record_from_value(value, config_shape, match_config_field,
                           [&](int f, const json &v) -> Status {
                             switch (f) {
                             case 0:
                               return store(json_read::u32_from_value(v), config.version);
                             case 1:
                               return grid_from_value(v, config.grid);
                             case 2:
                               return pages_from_value(v, config.pages);
                             default:
                               return settings_from_value(v, config.settings);
                             }
                           });
}

// ---------------------------------------------------------------------------
// From text

template <class Match, class ReadField>
bool record_from_json_text(TextReader &r, const Shape &shape, Match match, ReadField &&read_field) {
  const int c = r.peek();
  TextReader::Seq seq;
  if (c == '{') {
    if (!r.begin_object(seq)) {
      return false;
    }
    unsigned met = 0;
    std::string_view key;
    for (;;) {
      const TextReader::Next next = r.next_key(seq, key);
      if (next == TextReader::Next::end) {
        break;
      }
      if (next == TextReader::Next::error) {
        return false;
      }
      // Unknown keys have their value skipped so that the reader moves past it and on to the next
      // key.
      const int f = match(key);
      if (f < 0) {
        if (!r.skip_value()) {
          return false;
        }
        continue;
      }
      const unsigned bit = 1u << f;
      // Unlike the parsed-value path, text can repeat a key; a second occurrence of a known field
      // fails with the field's name.
      if (met & bit) {
        return r.fail(duplicate_field_text(shape.fields[static_cast<std::size_t>(f)]));
      }
      met |= bit;
      // read_field(f) reads the value at the reader's current position, right after the key.
      if (!read_field(f)) {
        return false;
      }
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      const unsigned bit = 1u << i;
      if (!(met & bit) && !(shape.optional_mask & bit)) {
        return r.fail(missing_field_text(shape.fields[i]));
      }
    }
    return true;
  }
  // Array form: fields are read by position, as in record_from_value.
  if (c == '[') {
    if (!r.begin_array(seq)) {
      return false;
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      const TextReader::Next next = r.next_element(seq);
      if (next == TextReader::Next::error) {
        return false;
      }
      if (next == TextReader::Next::end) {
        return r.fail(invalid_length_text(i, shape.array_text));
      }
      if (!read_field(static_cast<int>(i))) {
        return false;
      }
    }
    // One more step is taken after the last field. Another item fails with "trailing characters",
    // the closing bracket succeeds, and a reader error returns false.
    const TextReader::Next next = r.next_element(seq);
    if (next == TextReader::Next::item) {
      return r.fail("trailing characters");
    }
    return next == TextReader::Next::end;
  }
  return r.fail_invalid_type(shape.name);
}

template <class T, class ReadElement>
bool list_from_json_text(TextReader &r, std::vector<T> &out, ReadElement &&read_element) {
  // The type is checked with peek before anything is consumed, so the error can still describe the
  // offending value.
  if (r.peek() != '[') {
    return r.fail_invalid_type("a sequence");
  }
  TextReader::Seq seq;
  if (!r.begin_array(seq)) {
    return false;
  }
  // Earlier contents are always replaced. There is no reserve here, since the element count is not
  // known before reading.
  out.clear();
  for (;;) {
    const TextReader::Next next = r.next_element(seq);
    if (next == TextReader::Next::end) {
      return true;
    }
    if (next == TextReader::Next::error) {
      return false;
    }
    out.emplace_back();
    if (!read_element(r, out.back())) {
      return false;
    }
  }
}

bool grid_from_json_text(TextReader &r, Grid &grid) {
  return record_from_json_text(r, grid_shape, match_grid_field,
                               [&](int f) { return r.read_u32(f == 0 ? grid.rows : grid.cols); });
}

// Reading a hot-key action's keys straight from the text when the tag
// comes first would save the tree of the put-aside entries, but the entries
// must be held anyway when the tag comes last; one path keeps the outcome
// identical for both orders.
bool optional_action_from_json_text(TextReader &r, std::optional<Action> &action) {
  // take_null consumes a literal null if one is present; that means no action.
  if (r.take_null()) {
    action.reset();
    return true;
  }
  json_read::TaggedText tagged;
  // read_tagged finds the "type" entry among action_kinds and holds the other entries, so the tag
  // may come before or after them.
  if (!json_read::read_tagged(r, "type", action_kinds, action_shape, tagged)) {
    return false;
  }
  // An error from the buffer reader is turned into a reader failure, so callers see it through the
  // reader like any other text error.
  auto read = action_from_buffer(tagged.kind, tagged.put_aside());
  if (!read) {
    return r.fail(std::move(read.error()));
  }
  action = std::move(*read);
  return true;
}

bool next_action_from_json_text(TextReader &r, std::optional<Action> &action) {
  return optional_action_from_json_text(r, action);
}

bool button_from_json_text(TextReader &r, Button &button) {
  return record_from_json_text(r, button_shape, match_button_field, [&](int f) {
    switch (f) {
    case 0:
      return r.read_string(button.id);
    case 1:
      return r.read_u32(button.row);
    case 2:
      return r.read_u32(button.col);
    case 3:
      return r.read_string(button.label);
    case 4:
      return r.read_string(button.icon);
    case 5:
      return r.read_string(button.color);
    default:
      // f is 6, the "action" field; the text may hold null there.
      return next_action_from_json_text(r, button.action);
    }
  });
}

bool buttons_from_json_text(TextReader &r, std::vector<Button> &buttons) {
  return list_from_json_text(r, buttons, button_from_json_text);
}

bool page_from_json_text(TextReader &r, Page &page) {
  return record_from_json_text(r, page_shape, match_page_field, [&](int f) {
    switch (f) {
    case 0:
      return r.read_string(page.id);
    case 1:
      return r.read_string(page.name);
    default:
      // f is 2 here, the "buttons" list.
      return buttons_from_json_text(r, page.buttons);
    }
  });
}

bool pages_from_json_text(TextReader &r, std::vector<Page> &pages) {
  return list_from_json_text(r, pages, page_from_json_text);
}

bool remote_settings_from_json_text(TextReader &r, RemoteSettings &remote) {
  return record_from_json_text(r, remote_shape, match_remote_settings_field, [&](int f) {
    // f 0 is "enabled"; otherwise the field is 1, "code".
    return f == 0 ? r.read_bool(remote.enabled) : r.read_string(remote.code);
  });
}

bool settings_from_json_text(TextReader &r, Settings &settings) {
  return record_from_json_text(r, settings_shape, match_settings_field, [&](int f) {
    switch (f) {
    case 0:
      return r.read_string(settings.toggle_hotkey);
    case 1:
      return r.read_bool(settings.always_on_top);
    case 2:
      return r.read_string(settings.theme);
    default:
      return remote_settings_from_json_text(r, settings.remote);
    }
  });
}

// Text counterpart of config_record_from_value, keeping the same field numbering.
bool config_record_from_json_text(TextReader &r, Config &config) {
  return record_from_json_text(r, config_shape, match_config_field, [&](int f) {
    switch (f) {
    case 0:
      return r.read_u32(config.version);
    case 1:
      return grid_from_json_text(r, config.grid);
    case 2:
      return pages_from_json_text(r, config.pages);
    default:
      return settings_from_json_text(r, config.settings);
    }
  });
}

// Shared reader for the kinds whose single field is a string; T is built from that string. It
// serves LaunchApp, Open and TypeText.
template <class T>
std::expected<Action, ErrorText> one_field_action(const PutAside &rest, std::string_view field,
                                                  std::string_view array_text) {
  return json_read::read_one_field<Action>(rest, field, array_text,
                                           [](const json &v) -> std::expected<Action, ErrorText> {
                                             auto text = json_read::string_from_value(v);
                                             if (!text) {
                                               return std::unexpected(std::move(text.error()));
                                             }
                                             return Action(T{std::move(*text)});
                                           });
}

} // namespace

// These matchers sit outside the anonymous namespace so that other readers can map keys to field
// numbers; each one returns -1 for an unknown key.
int match_config_field(std::string_view key) { return match_field(config_fields, key); }
int match_grid_field(std::string_view key) { return match_field(grid_fields, key); }
int match_page_field(std::string_view key) { return match_field(page_fields, key); }
int match_button_field(std::string_view key) { return match_field(button_fields, key); }
int match_settings_field(std::string_view key) { return match_field(settings_fields, key); }
int match_remote_settings_field(std::string_view key) { return match_field(remote_fields, key); }
// Open has one field, so only "target" matches, as field 0.
int match_open_field(std::string_view key) { return key == "target" ? 0 : -1; }

// Returns the kind's index in action_kinds; an unknown name yields unknown_variant_text, which is
// given the list of valid kinds.
std::expected<std::size_t, ErrorText> match_action_kind(std::string_view name) {
  for (std::size_t i = 0; i < action_kinds.size(); ++i) {
    if (action_kinds[i] == name) {
      return i;
    }
  }
  return std::unexpected(json_read::unknown_variant_text(name, action_kinds));
}

std::string_view describe_config() { return config_shape.name; }
std::string_view describe_grid() { return grid_shape.name; }
std::string_view describe_page() { return page_shape.name; }
std::string_view describe_button() { return button_shape.name; }
std::string_view describe_settings() { return settings_shape.name; }
std::string_view describe_remote_settings() { return remote_shape.name; }
// The Action variants have no Shape, so their names are spelled out here.
std::string_view describe_hotkey() { return "struct variant Action::Hotkey"; }
std::string_view describe_launch_app() { return "struct variant Action::LaunchApp"; }
std::string_view describe_open() { return "struct variant Action::Open"; }
std::string_view describe_type_text() { return "struct variant Action::TypeText"; }

// Hotkey's single field "keys" must be a list of strings; the first bad element's error is
// returned in place of an Action.
std::expected<Action, ErrorText> hotkey_from_buffer(const PutAside &rest) {
  return json_read::read_one_field<Action>(rest, "keys",
                                           "struct variant Action::Hotkey with 1 element",
                                           [](const json &v) -> std::expected<Action, ErrorText> {
                                             action::Hotkey hotkey;
                                             if (Status s = keys_from_value(v, hotkey.keys); !s) {
                                               return std::unexpected(std::move(s.error()));
                                             }
                                             return Action(std::move(hotkey));
                                           });
}

std::expected<Action, ErrorText> launch_app_from_buffer(const PutAside &rest) {
  return one_field_action<action::LaunchApp>(rest, "app",
                                             "struct variant Action::LaunchApp with 1 element");
}

std::expected<Action, ErrorText> open_from_buffer(const PutAside &rest) {
  return one_field_action<action::Open>(rest, "target",
                                        "struct variant Action::Open with 1 element");
}

std::expected<Action, ErrorText> type_text_from_buffer(const PutAside &rest) {
  return one_field_action<action::TypeText>(rest, "text",
                                            "struct variant Action::TypeText with 1 element");
}

} // namespace quorrel::config_detail

namespace quorrel {

// A default Config is filled field by field; the first error stops the read and is returned, and
// the partly filled Config is dropped.
std::expected<Config, ErrorText> config_from_value(const nlohmann::json &value) {
  Config config;
  if (auto s = config_detail::config_record_from_value(value, config); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return config;
}

std::expected<Config, ErrorText> config_from_json_text(std::string_view text) {
  json_read::TextReader reader(text);
  // A negative peek means there is no character to read, so it is reported as an end-of-input
  // error before any record reading starts.
  if (reader.peek() < 0) {
    return std::unexpected(ErrorText("EOF while parsing a value"));
  }
  Config config;
  // finish runs only after a successful record read; both kinds of failure return the text the
  // reader recorded.
  if (!config_detail::config_record_from_json_text(reader, config) || !reader.finish()) {
    return std::unexpected(reader.error());
  }
  return config;
}

} // namespace quorrel

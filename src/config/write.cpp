// The three JSON text forms of a Config, compact writing of any value, and
// the deep copies.
#include <array>
#include <charconv>
#include <cmath>

#include "config/config.hpp"
#include "config/json_read.hpp"

namespace quorrel {

namespace {

// Marks the bytes that JSON strings must escape: control bytes below 0x20, the quote and the
// backslash. Bytes of 0x80 and above pass through, so UTF-8 text is copied unchanged.
constexpr std::array<bool, 256> needs_escape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\';
  }
  return t;
}();

void write_text(std::string &out, std::string_view text) {
  out.push_back('"');
  const char *p = text.data();
  const char *end = p + text.size();
  // Runs of plain bytes are appended in one call; the loop stops only at a byte that needs
  // escaping or at the end.
  while (p != end) {
    const char *run = p;
    while (p != end && !needs_escape[static_cast<unsigned char>(*p)]) {
      ++p;
    }
    out.append(run, p);
    if (p == end) {
      break;
    }
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\f':
      out.append("\\f");
      break;
    case '\r':
      out.append("\\r");
      break;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(escape, 6);
    }
    }
  }
  out.push_back('"');
}

template <class Integer> void write_integer(std::string &out, Integer n) {
  char buf[24];
  // 24 chars hold any 64-bit integer (at most 20 digits plus a sign), so the conversion cannot run
  // out of room and ec is not checked.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

// Writes the declared-order forms. Pretty: one entry per line, two-space
// indentation; otherwise no white space at all.
template <bool Pretty> class FormWriter {
public:
  explicit FormWriter(std::string &out) : out_(out) {}

  // Keys are written in the same order as the read-side field lists, so the output also reads back
  // in the array-free object form.
  void config(const Config &c) {
    open('{');
    key("version");
    write_integer(out_, c.version);
    key("grid");
    open('{');
    key("rows");
    write_integer(out_, c.grid.rows);
    key("cols");
    write_integer(out_, c.grid.cols);
    close('}');
    key("pages");
    array(c.pages, [&](const Page &p) { page(p); });
    key("settings");
    open('{');
    key("toggleHotkey");
    write_text(out_, c.settings.toggle_hotkey);
    key("alwaysOnTop");
    boolean(c.settings.always_on_top);
    key("theme");
    write_text(out_, c.settings.theme);
    key("remote");
    open('{');
    key("enabled");
    boolean(c.settings.remote.enabled);
    key("code");
    write_text(out_, c.settings.remote.code);
    close('}');
    close('}');
    close('}');
  }

private:
  void page(const Page &p) {
    open('{');
    key("id");
    write_text(out_, p.id);
    key("name");
    write_text(out_, p.name);
    key("buttons");
    array(p.buttons, [&](const Button &b) { button(b); });
    close('}');
  }

  void button(const Button &b) {
    open('{');
    key("id");
    write_text(out_, b.id);
    key("row");
    write_integer(out_, b.row);
    key("col");
    write_integer(out_, b.col);
    key("label");
    write_text(out_, b.label);
    key("icon");
    write_text(out_, b.icon);
    key("color");
    write_text(out_, b.color);
    key("action");
    // A button with no action writes null, which the readers accept as no action.
    if (!b.action) {
      out_.append("null");
    } else {
      action(*b.action);
    }
    close('}');
  }

  void write_action_tag(std::string_view kind) {
    key("type");
    write_text(out_, kind);
  }

  // The "type" tag always comes first, ahead of the kind's one field.
  void action(const Action &a) {
    open('{');
    std::visit(
        [&](const auto &kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, action::Hotkey>) {
            write_action_tag("hotkey");
            key("keys");
            array(kind.keys, [&](const std::string &k) { write_text(out_, k); });
          } else if constexpr (std::is_same_v<K, action::LaunchApp>) {
            write_action_tag("launchApp");
            key("app");
            write_text(out_, kind.app);
          } else if constexpr (std::is_same_v<K, action::Open>) {
            write_action_tag("open");
            key("target");
            write_text(out_, kind.target);
          } else {
            write_action_tag("typeText");
            key("text");
            write_text(out_, kind.text);
          }
        },
        a);
    close('}');
  }

  template <class T, class Write> void array(const std::vector<T> &items, Write &&write) {
    // An empty list is written as [] even when pretty, so no newline or indentation goes inside
    // it.
    if (items.empty()) {
      out_.append("[]");
      return;
    }
    open('[');
    for (const T &item : items) {
      item_start();
      write(item);
    }
    close(']');
  }

  // Setting first_ means the next item gets no leading comma.
  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }

  // depth_ drops before the newline, so in pretty form the bracket lines up with its opener's
  // line. Example: {"version":1} is written as "{", "\n  \"version\": 1", "\n}".
  void close(char bracket) {
    --depth_;
    if constexpr (Pretty) {
      newline_indent();
    }
    out_.push_back(bracket);
    first_ = false;
  }

  // A comma goes before every item but the first at this level, then in pretty form a newline and
  // two spaces per depth level.
  void item_start() {
    if (!first_) {
      out_.push_back(',');
    }
    first_ = false;
    if constexpr (Pretty) {
      newline_indent();
    }
  }

  // Key names are appended without escaping; only the fixed field names above are passed in.
  void key(std::string_view name) {
    item_start();
    out_.push_back('"');
    out_.append(name);
    if constexpr (Pretty) {
      out_.append("\": ");
    } else {
      out_.append("\":");
    }
  }

  void boolean(bool value) { out_.append(value ? "true" : "false"); }

  void newline_indent() {
    // This holds a newline followed by 64 spaces, 65 chars in all. With n = 1 + 2 * depth_, depths
    // up to 32 are sliced from it, and deeper levels are built char by char.
    static constexpr std::string_view spaces = "\n                                "
                                               "                                ";
    std::size_t n = 1 + 2 * depth_;
    if (n <= spaces.size()) {
      out_.append(spaces.substr(0, n));
    } else {
      out_.push_back('\n');
      out_.append(2 * depth_, ' ');
    }
  }

  std::string &out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

// Compact output with no white space. Object keys come out in the json object's iteration order,
// which for nlohmann::json's default map is sorted order.
void write_value(std::string &out, const nlohmann::json &value) {
  using nlohmann::json;
  switch (value.type()) {
  case json::value_t::null:
  case json::value_t::discarded:
    out.append("null");
    break;
  case json::value_t::boolean:
    out.append(value.get<bool>() ? "true" : "false");
    break;
  case json::value_t::number_integer:
    write_integer(out, value.get<std::int64_t>());
    break;
  case json::value_t::number_unsigned:
    write_integer(out, value.get<std::uint64_t>());
    break;
  case json::value_t::number_float: {
    const double d = value.get<double>();
    // JSON has no NaN or infinity, so such doubles are written as null.
    if (!std::isfinite(d)) {
      out.append("null");
    } else {
      out.append(json_read::format_floating_point(d));
    }
    break;
  }
  case json::value_t::string:
    write_text(out, value.get_ref<const json::string_t &>());
    break;
  case json::value_t::array: {
    out.push_back('[');
    bool first = true;
    for (const json &element : value.get_ref<const json::array_t &>()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      write_value(out, element);
    }
    out.push_back(']');
    break;
  }
  case json::value_t::object: {
    out.push_back('{');
    bool first = true;
    for (const auto &[key, element] : value.get_ref<const json::object_t &>()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      write_text(out, key);
      out.push_back(':');
      write_value(out, element);
    }
    out.push_back('}');
    break;
  }
  case json::value_t::binary: {
    // Never part of a parsed or built board; written as its bytes' numbers.
    out.push_back('[');
    bool first = true;
    for (const auto byte : value.get_binary()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      write_integer(out, static_cast<unsigned>(byte));
    }
    out.push_back(']');
    break;
  }
  }
}

void put_action_tag(nlohmann::json &object, std::string_view kind) {
  object["type"] = std::string(kind);
}

// Always sets the "action" entry: null when there is no action, otherwise an object with "type"
// and the kind's one field.
void action_to_value(nlohmann::json &button, const std::optional<Action> &action) {
  if (!action) {
    button["action"] = nullptr;
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  std::visit(
      [&](const auto &kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, action::Hotkey>) {
          put_action_tag(object, "hotkey");
          object["keys"] = kind.keys;
        } else if constexpr (std::is_same_v<K, action::LaunchApp>) {
          put_action_tag(object, "launchApp");
          object["app"] = kind.app;
        } else if constexpr (std::is_same_v<K, action::Open>) {
          put_action_tag(object, "open");
          object["target"] = kind.target;
        } else {
          put_action_tag(object, "typeText");
          object["text"] = kind.text;
        }
      },
      *action);
  button["action"] = std::move(object);
}

} // namespace

// Pretty form and compact form share one writer and the same declared key order; only white space
// differs.
std::string config_to_file_text(const Config &config) {
  std::string out;
  out.reserve(128);
  FormWriter<true>(out).config(config);
  return out;
}

std::string config_to_command_text(const Config &config) {
  std::string out;
  out.reserve(128);
  FormWriter<false>(out).config(config);
  return out;
}

// Builds a json tree; with nlohmann::json's default sorted object map, write_compact of this value
// orders keys alphabetically, not in declared order.
nlohmann::json config_to_value(const Config &config) {
  using nlohmann::json;
  json pages = json::array();
  for (const Page &page : config.pages) {
    json buttons = json::array();
    for (const Button &button : page.buttons) {
      json b = json::object();
      b["id"] = button.id;
      b["row"] = button.row;
      b["col"] = button.col;
      b["label"] = button.label;
      b["icon"] = button.icon;
      b["color"] = button.color;
      action_to_value(b, button.action);
      buttons.push_back(std::move(b));
    }
    json p = json::object();
    p["id"] = page.id;
    p["name"] = page.name;
    p["buttons"] = std::move(buttons);
    pages.push_back(std::move(p));
  }
  json remote = json::object();
  remote["enabled"] = config.settings.remote.enabled;
  remote["code"] = config.settings.remote.code;
  json settings = json::object();
  settings["toggleHotkey"] = config.settings.toggle_hotkey;
  settings["alwaysOnTop"] = config.settings.always_on_top;
  settings["theme"] = config.settings.theme;
  settings["remote"] = std::move(remote);
  json grid = json::object();
  grid["rows"] = config.grid.rows;
  grid["cols"] = config.grid.cols;
  json out = json::object();
  out["version"] = config.version;
  out["grid"] = std::move(grid);
  out["pages"] = std::move(pages);
  out["settings"] = std::move(settings);
  return out;
}

std::string write_compact(const nlohmann::json &value) {
  std::string out;
  out.reserve(128);
  write_value(out, value);
  return out;
}

// Copies every member one by one; the optional action is copied by value.
Button clone_button(const Button &button) {
  Button copy;
  copy.id = button.id;
  copy.row = button.row;
  copy.col = button.col;
  copy.label = button.label;
  copy.icon = button.icon;
  copy.color = button.color;
  copy.action = button.action;
  return copy;
}

// Pages and buttons are rebuilt element by element through clone_button, with each vector reserved
// to its source's size first.
Config clone_config(const Config &config) {
  Config copy;
  copy.version = config.version;
  copy.grid = config.grid;
  copy.pages.reserve(config.pages.size());
  for (const Page &page : config.pages) {
    Page p;
    p.id = page.id;
    p.name = page.name;
    p.buttons.reserve(page.buttons.size());
    for (const Button &button : page.buttons) {
      p.buttons.push_back(clone_button(button));
    }
    copy.pages.push_back(std::move(p));
  }
  copy.settings.toggle_hotkey = config.settings.toggle_hotkey;
  copy.settings.always_on_top = config.settings.always_on_top;
  copy.settings.theme = config.settings.theme;
  copy.settings.remote.enabled = config.settings.remote.enabled;
  copy.settings.remote.code = config.settings.remote.code;
  return copy;
}

} // namespace quorrel

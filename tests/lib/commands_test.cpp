/*
 * Exercises the command dispatcher `handle_invoke` and the helpers behind it through a fake
 * application. Each test builds a `FakeApp` and, where a command needs it, registers an `AppState`
 * for a board saved in a temporary folder. It sends a named request through `invoke`, then
 * inspects the recorded reply, the file on disk, the in-memory board, the fake hotkeys, the
 * window's recorded calls and the broadcast channel. Error texts are compared verbatim, built by
 * `frame`, `missing` and `bytes_payload` so the expected wording lives in one place. The last
 * tests change the program search path to observe the external program started by the
 * accessibility command.
 */
#include "lib/commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/fake_framework.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApp;
using testing::RecordingResponder;

// A fresh folder under the test's temporary directory, removed afterwards.
class TempDir {
public:
  // `mkdtemp` rewrites the trailing six X characters of the buffer in place and returns it, so
  // `pattern` has to be a mutable string rather than a literal.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorrel-lib-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Removes the folder and everything written into it, so no config file carries over between
  // tests.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// Pairs whether the dispatcher claimed the request with the responder that records its reply.
struct Answer {
  bool taken;
  std::shared_ptr<RecordingResponder> responder;
  // `ok` and `value` both block in `wait` until a reply is recorded, then read the success flag
  // and the JSON payload of the returned pair.
  bool ok() const { return responder->wait()->first; }
  json value() const { return responder->wait()->second; }
};

// Builds a request from the name and the arguments (an empty JSON object by default, or raw bytes)
// and hands it to `handle_invoke`. The responder is shared, so the reply can still be read after
// the request is gone.
Answer invoke(const fw::AppHandle &app, std::string name,
              std::variant<json, fw::RawBytes> args = json::object()) {
  auto responder = std::make_shared<RecordingResponder>();
  fw::InvokeRequest request{std::move(name), std::move(args), responder};
  const bool taken = handle_invoke(app, request);
  return {taken, responder};
}

// Reproduces how an argument error is wrapped: key "config", command "save_config" and inner text
// "x" give "invalid args `config` for command `save_config`: x".
std::string frame(std::string_view key, std::string_view command, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}
// Expected text when the key is absent. The tests below expect it also for arguments that are not
// an object, or are null.
std::string missing(std::string_view key, std::string_view command) {
  return frame(key, command,
               "command " + std::string(command) + " missing required key " + std::string(key));
}
// Expected text when the request carries raw bytes where a JSON value for the key was needed.
std::string bytes_payload(std::string_view key, std::string_view command) {
  return frame(key, command,
               "command " + std::string(command) + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload");
}

// An application with AppState registered for a board in `dir`/config.json.
struct Shell {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<AppState> state;

  // Saves `board` first, so the file and the state's in-memory copy start out equal. The receiving
  // half returned by `channel` is a temporary dropped at once, so there is no receiver until a
  // test subscribes.
  explicit Shell(const fs::path &config_path, Config board = default_config()) {
    EXPECT_TRUE(save_config_file(config_path, board));
    state = std::make_shared<AppState>(config_path, fw::BroadcastSender::channel(16).first,
                                       clone_config(board));
    app->state().manage(state);
  }
  // Copies the live board under its mutex, so the read cannot overlap a command that is replacing
  // it.
  Config current() {
    std::lock_guard lock(state->config_mutex);
    return state->current_config;
  }
};

// Differs from the default in hotkey, theme, pairing code and first page name. The name mixes
// non-ASCII text with embedded quotes to exercise escaping in both the command and file forms.
Config edited_board() {
  Config board = default_config();
  board.settings.toggle_hotkey = "Alt+F7";
  board.settings.theme = "dark";
  board.settings.remote.code = "123456";
  board.pages.at(0).name = "ほかの\"ページ\"";
  return board;
}

// Only exact names are routed. Differing case, a trailing space, the empty name and camelCase are
// all declined with no reply at all.
TEST(HandleInvoke, NamesAreMatchedExactly) {
  auto app = std::make_shared<FakeApp>();
  for (const std::string name : {"Load_config", "platform ", "", "PLATFORM", "loadConfig"}) {
    SCOPED_TRACE(name);
    const auto answer = invoke(app, name);
    EXPECT_FALSE(answer.taken);
    EXPECT_EQ(answer.responder->answers(), 0);
  }
}

// The dispatcher claims run_action, but the reply comes from the action's own argument check, here
// the missing `buttonId` key.
TEST(HandleInvoke, RunActionIsHandedToTheActionRunner) {
  auto app = std::make_shared<FakeApp>();
  const auto answer = invoke(app, "run_action", json::object());
  EXPECT_TRUE(answer.taken);
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(answer.value(), missing("buttonId", "run_action"));
}

// The platform command ignores its arguments, including a raw bytes payload that commands reading
// keys reject.
TEST(Commands, PlatformAnswersMacosWhateverTheArguments) {
  auto app = std::make_shared<FakeApp>();
  for (const auto &args : {std::variant<json, fw::RawBytes>(json::object()),
                           std::variant<json, fw::RawBytes>(json{{"x", 1}}),
                           std::variant<json, fw::RawBytes>(fw::RawBytes{{1, 2}})}) {
    const auto answer = invoke(app, "platform", args);
    EXPECT_TRUE(answer.taken);
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), "macos");
  }
}

// The reply's raw text must equal `config_to_command_text` byte for byte. It starts with
// "version", so keys follow declared field order rather than sorted order.
TEST(Commands, LoadConfigAnswersTheCommandFormInDeclaredOrder) {
  TempDir dir;
  Shell shell(dir.path() / "config.json", edited_board());
  const auto answer = invoke(shell.app, "load_config");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.responder->raw(), config_to_command_text(edited_board()));
  EXPECT_TRUE(answer.responder->raw()->starts_with("{\"version\":"));
}

// With no managed AppState, commands that need it fail with an argument-style error. The test
// checks by substring that the error names `state` and the command.
TEST(Commands, StateCommandsWithoutAppStateAreRejectedNamingTheKeyAndCommand) {
  auto app = std::make_shared<FakeApp>();
  for (const auto &[name, args] :
       {std::pair{"load_config", json::object()},
        std::pair{"save_config", json{{"config", config_to_value(default_config())}}}}) {
    const auto answer = invoke(app, name, args);
    EXPECT_TRUE(answer.taken);
    ASSERT_FALSE(answer.ok());
    const auto text = answer.value().get<std::string>();
    EXPECT_NE(text.find("`state`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + name + "`"), std::string::npos) << text;
  }
}

// A successful save answers null and, in one call, writes the file, replaces the in-memory board,
// reapplies settings and broadcasts. Reapplying turns "Alt+F7" into Option plus F7. The unknown
// "extra" key is ignored.
TEST(SaveConfig, WritesReplacesAppliesAndBroadcastsTheValueForm) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  Shell shell(path);
  auto window = shell.app->add_main_window();
  // Subscribed before the save, so the broadcast is captured.
  auto phone = shell.state->config_tx.subscribe();

  const Config board = edited_board();
  const auto answer =
      invoke(shell.app, "save_config", json{{"config", config_to_value(board)}, {"extra", true}});
  ASSERT_TRUE(answer.ok()) << answer.value();
  EXPECT_EQ(answer.value(), nullptr);

  EXPECT_EQ(load_config_file(path), board);
  EXPECT_EQ(shell.current(), board);
  EXPECT_EQ(shell.app->fake_hotkeys().registered.size(), 1u);
  EXPECT_EQ(shell.app->fake_hotkeys().registered.at(0).first,
            (fw::Hotkey{fw::Hotkey::Option, "F7"}));

  // The message's keys are in byte order: "config" first, "type" last.
  auto item = phone.try_recv();
  // The broadcast is shared text, not a JSON value. In it, "config" comes before "type" because
  // keys are in byte order.
  ASSERT_TRUE(std::holds_alternative<fw::SharedText>(item));
  EXPECT_EQ(*std::get<fw::SharedText>(item),
            "{\"config\":" + write_compact(config_to_value(board)) + ",\"type\":\"config\"}");
  // The channel is empty afterwards, so a save sends exactly one message.
  EXPECT_TRUE(std::holds_alternative<fw::BroadcastReceiver::Empty>(phone.try_recv()));

  // Always on top follows the saved board.
  Config floating = board;
  // Flipping the flag makes the second save's effect on the window observable, whichever value the
  // first board had.
  floating.settings.always_on_top = !board.settings.always_on_top;
  ASSERT_TRUE(invoke(shell.app, "save_config", json{{"config", config_to_value(floating)}}).ok());
  EXPECT_EQ(window->always_on_top.load(), floating.settings.always_on_top);
}

// Saving an identical board is not short-circuited: the deleted file is recreated, the hotkey is
// unregistered, and subscribers get a message.
TEST(SaveConfig, AnUnchangedBoardIsRewrittenReappliedAndResent) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  const Config board = default_config();
  Shell shell(path, board);
  auto phone = shell.state->config_tx.subscribe();
  // Deleting the file after Shell wrote it lets the test see the rewrite.
  fs::remove(path);

  ASSERT_TRUE(invoke(shell.app, "save_config", json{{"config", config_to_value(board)}}).ok());
  EXPECT_TRUE(fs::exists(path));
  // Shell's constructor does not apply settings, so this single unregister comes from the save.
  EXPECT_EQ(shell.app->fake_hotkeys().unregister_calls, 1);
  EXPECT_TRUE(std::holds_alternative<fw::SharedText>(phone.try_recv()));
}

// With no subscriber the broadcast has nowhere to go, yet save_config still succeeds and keeps the
// new board.
TEST(SaveConfig, NoPhoneIsNoError) {
  TempDir dir;
  Shell shell(dir.path() / "config.json");
  ASSERT_EQ(shell.state->config_tx.receiver_count(), 0u);
  const auto answer =
      invoke(shell.app, "save_config", json{{"config", config_to_value(edited_board())}});
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(shell.current(), edited_board());
}

// Each rejected argument form must leave the file, the memory, the hotkeys and the channel
// untouched. Board errors are taken from `config_from_value` itself, so only the missing-grid
// wording is pinned here.
TEST(SaveConfig, RejectedArgumentsChangeNothing) {
  json no_grid = config_to_value(edited_board());
  no_grid.erase("grid");
  json wrong_rows = config_to_value(edited_board());
  wrong_rows["grid"]["rows"] = "3";
  const auto no_grid_text = config_from_value(no_grid).error();
  const auto wrong_rows_text = config_from_value(wrong_rows).error();
  ASSERT_EQ(no_grid_text, "missing field `grid`");

  struct Case {
    std::string name;
    std::variant<json, fw::RawBytes> args;
    std::string error;
  };
  // An empty object, an array and JSON null all count as a missing `config` key. Raw bytes get
  // their own message. A board that is present but invalid is wrapped by `frame` around the
  // parser's text.
  const std::vector<Case> cases{
      {"empty", json::object(), missing("config", "save_config")},
      {"not an object", json::array({1}), missing("config", "save_config")},
      {"null", json(nullptr), missing("config", "save_config")},
      {"bytes", fw::RawBytes{{'{', '}'}}, bytes_payload("config", "save_config")},
      {"no grid", json{{"config", no_grid}}, frame("config", "save_config", no_grid_text)},
      {"string rows", json{{"config", wrong_rows}},
       frame("config", "save_config", wrong_rows_text)},
      {"null config", json{{"config", nullptr}},
       frame("config", "save_config", config_from_value(json(nullptr)).error())},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and Shell for each case, so one case cannot leave state for the next.
    TempDir dir;
    const auto path = dir.path() / "config.json";
    Shell shell(path);
    const Config before = shell.current();
    auto phone = shell.state->config_tx.subscribe();
    const auto answer = invoke(shell.app, "save_config", c.args);
    ASSERT_TRUE(answer.taken);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.value(), c.error);
    EXPECT_EQ(load_config_file(path), before);
    EXPECT_EQ(shell.current(), before);
    // Zero unregister calls shows settings were not reapplied.
    EXPECT_EQ(shell.app->fake_hotkeys().unregister_calls, 0);
    EXPECT_TRUE(std::holds_alternative<fw::BroadcastReceiver::Empty>(phone.try_recv()));
  }
}

// The AppState is built by hand, because Shell would first try to save through the blocked path.
// The reply carries the OS error text, and the old board stays in place.
TEST(SaveConfig, AFailedWriteIsRejectedWithTheSystemTextAndKeepsTheOldBoard) {
  TempDir dir;
  // The configuration folder is a regular file, so nothing can be created in it.
  const auto blocker = dir.path() / "blocker";
  // A plain file named "blocker" makes `blocker/config.json` impossible to create.
  std::ofstream(blocker) << "x";
  const Config before = default_config();
  auto app = std::make_shared<FakeApp>();
  auto state = std::make_shared<AppState>(blocker / "config.json",
                                          fw::BroadcastSender::channel(16).first, before);
  app->state().manage(state);
  auto phone = state->config_tx.subscribe();

  const auto answer = invoke(app, "save_config", json{{"config", config_to_value(edited_board())}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.value(), "Not a directory (os error 20)");

  // load_config still answers the board the state was built with.
  EXPECT_EQ(invoke(app, "load_config").responder->raw(), config_to_command_text(before));
  EXPECT_EQ(app->fake_hotkeys().unregister_calls, 0);
  EXPECT_TRUE(std::holds_alternative<fw::BroadcastReceiver::Empty>(phone.try_recv()));
}

// Type mismatches report both the JSON type and the value found, wrapped by `frame`. In every case
// the window receives no call.
TEST(SetEditMode, ArgumentErrors) {
  struct Case {
    std::string name;
    std::variant<json, fw::RawBytes> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"empty", json::object(), missing("editing", "set_edit_mode")},
      {"not an object", json("editing"), missing("editing", "set_edit_mode")},
      {"bytes", fw::RawBytes{}, bytes_payload("editing", "set_edit_mode")},
      {"number", json{{"editing", 1}},
       frame("editing", "set_edit_mode", "invalid type: integer `1`, expected a boolean")},
      {"null", json{{"editing", nullptr}},
       frame("editing", "set_edit_mode", "invalid type: null, expected a boolean")},
      {"string", json{{"editing", "true"}},
       frame("editing", "set_edit_mode", "invalid type: string \"true\", expected a boolean")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<FakeApp>();
    auto window = app->add_main_window();
    const auto answer = invoke(app, "set_edit_mode", c.args);
    ASSERT_TRUE(answer.taken);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.value(), c.error);
    EXPECT_TRUE(window->calls().empty());
  }
}

// true makes the window focusable and then focuses it; false only makes it unfocusable. Extra keys
// are ignored and each reply is null.
TEST(SetEditMode, SetsFocusableAndFocusesOnlyWhenEditing) {
  auto app = std::make_shared<FakeApp>();
  auto window = app->add_main_window();
  EXPECT_EQ(invoke(app, "set_edit_mode", json{{"editing", true}, {"other", 0}}).value(), nullptr);
  EXPECT_EQ(invoke(app, "set_edit_mode", json{{"editing", false}}).value(), nullptr);
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"set_focusable(true)", "set_focus", "set_focusable(false)"}));
}

// With no main window, both values fail with the same fixed Japanese text. With a failing window,
// the sequence stops at the first call, so `set_focus` is never tried and the window's own error
// text is returned.
TEST(SetEditMode, NoWindowOrAFailedFlagIsRejected) {
  auto app = std::make_shared<FakeApp>();
  for (const bool editing : {true, false}) {
    const auto answer = invoke(app, "set_edit_mode", json{{"editing", editing}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.value(), "ウインドウがありません");
  }
  auto window = app->add_main_window();
  window->fail_commands = true;
  const auto answer = invoke(app, "set_edit_mode", json{{"editing", true}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.value(), "window operation failed");
  EXPECT_EQ(window->calls(), std::vector<std::string>{"set_focusable(true)"});
}

// Each call answers six ASCII digits and ignores its arguments. Two calls leave the stored board
// unchanged, so the code is not saved.
TEST(NewPairingCode, AnswersSixDigitsAndStoresNothing) {
  TempDir dir;
  Shell shell(dir.path() / "config.json");
  const Config before = shell.current();
  for (int i = 0; i < 2; ++i) {
    const auto answer = invoke(shell.app, "new_pairing_code", json{{"ignored", 1}});
    ASSERT_TRUE(answer.ok());
    const auto code = answer.value().get<std::string>();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_TRUE(std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) << code;
  }
  EXPECT_EQ(shell.current(), before);
}

// A linked interface list built from test data, as getifaddrs gives it.
class InterfaceList {
public:
  void add_ipv4(const char *name, const char *dotted) {
    // A deque keeps earlier elements in place as it grows, so the sockaddr pointers already held
    // by entries stay valid.
    auto &address = storage_.emplace_back();
    auto *in = reinterpret_cast<sockaddr_in *>(&address);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, dotted, &in->sin_addr), 1);
    push(name, reinterpret_cast<sockaddr *>(&address));
  }
  void add_ipv6(const char *name, const char *text) {
    auto &address = storage_.emplace_back();
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1);
    push(name, reinterpret_cast<sockaddr *>(&address));
  }
  // An entry with a null `ifa_addr`; the code under test must skip it without reading it.
  void add_without_address(const char *name) { push(name, nullptr); }
  // Entries are linked only here, because the vector may reallocate while adds continue, so every
  // add must come before `head`. The last entry's `ifa_next` stays null from its
  // value-initialisation.
  const ifaddrs *head() {
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
      entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

private:
  void push(const char *name, sockaddr *address) {
    // Value-initialised, so `ifa_next` and the other pointers start null.
    ifaddrs entry{};
    // `ifaddrs` declares the name non-const. The strings passed in must outlive the list.
    entry.ifa_name = const_cast<char *>(name);
    entry.ifa_addr = address;
    entries_.push_back(entry);
  }
  std::deque<sockaddr_storage> storage_;
  std::vector<ifaddrs> entries_;
};

TEST(RemoteInfo, KeepsNonLoopbackIpv4SortedAsTextEachOnce) {
  InterfaceList list;
  list.add_ipv4("lo", "127.0.0.1");
  list.add_ipv4("wlan0", "192.168.0.9");
  list.add_ipv4("eth0", "192.168.0.10");
  list.add_ipv4("eth1", "10.0.0.2");
  list.add_ipv4("eth2", "10.0.0.2");
  list.add_ipv4("lo:1", "127.8.0.1");
  list.add_ipv4("link", "169.254.1.2");
  list.add_ipv6("eth0", "fe80::1");
  list.add_without_address("tun0");
  EXPECT_EQ(remote_addresses(list.head()),
            (std::vector<std::string>{"10.0.0.2", "169.254.1.2", "192.168.0.10", "192.168.0.9"}));

  InterfaceList loopback_and_v6;
  loopback_and_v6.add_ipv4("lo", "127.0.0.1");
  loopback_and_v6.add_ipv6("lo", "::1");
  EXPECT_TRUE(remote_addresses(loopback_and_v6.head()).empty());
  EXPECT_TRUE(remote_addresses(nullptr).empty());
}

// The text is compact JSON with addresses before the port, even for an empty list. The live
// command ignores its arguments, raw bytes included.
TEST(RemoteInfo, AnswersAddressesThenPortCompact) {
  EXPECT_EQ(remote_info_text({}), "{\"addresses\":[],\"port\":47321}");
  EXPECT_EQ(remote_info_text({"10.0.0.2", "192.168.0.10"}),
            "{\"addresses\":[\"10.0.0.2\",\"192.168.0.10\"],\"port\":47321}");

  auto app = std::make_shared<FakeApp>();
  const auto answer = invoke(app, "remote_info", fw::RawBytes{});
  ASSERT_TRUE(answer.ok());
  // The raw reply is compared with text built from a second query of the system, so both must see
  // the same interfaces.
  EXPECT_EQ(answer.responder->raw(), remote_info_text(system_remote_addresses()));
  const json info = answer.value();
  for (const auto &address : info.at("addresses")) {
    EXPECT_FALSE(address.get<std::string>().starts_with("127.")) << address;
  }
}

// Puts a folder first on PATH for the life of the object.
class PathFirst {
public:
  // Saves PATH, or its absence, and puts `dir` first: with PATH "/usr/bin" and dir "/tmp/q" the
  // result is "/tmp/q:/usr/bin". With `only` set, PATH holds `dir` alone, so nothing else can be
  // found.
  explicit PathFirst(const fs::path &dir, bool only = false) {
    const char *old = std::getenv("PATH");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    std::string path = dir.string();
    if (!only && saved_)
      path += ":" + *saved_;
    setenv("PATH", path.c_str(), 1);
  }
  // Restores PATH exactly, unsetting it if it was absent at the start. The environment is
  // process-wide, so the change is seen by everything in the process until then.
  ~PathFirst() {
    if (saved_)
      setenv("PATH", saved_->c_str(), 1);
    else
      unsetenv("PATH");
  }

private:
  std::optional<std::string> saved_;
};

void write_script(const fs::path &path, const std::string &body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // Owner read, write and execute, so the script can be found and run through PATH.
  fs::permissions(path, fs::perms::owner_all);
}

// The script appends each argument on its own line and then exits with 3. The command still
// replies null, so the exit status is not checked. The record shows exactly one argument, the
// settings address.
TEST(OpenAccessibilitySettings, RunsOpenFromPathWithTheAddressAndIgnoresItsStatus) {
  TempDir dir;
  const auto record = dir.path() / "record";
  write_script(dir.path() / "open", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                        record.string() + "'; done\nexit 3\n");
  PathFirst path(dir.path());
  auto app = std::make_shared<FakeApp>();
  const auto answer = invoke(app, "open_accessibility_settings", json{{"x", 1}});
  ASSERT_TRUE(answer.ok()) << answer.value();
  EXPECT_EQ(answer.value(), nullptr);
  std::stringstream recorded;
  recorded << std::ifstream(record).rdbuf();
  EXPECT_EQ(recorded.str(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
}

// With PATH holding only an empty folder, the program cannot be started, and the reply is the
// system's text for a missing file.
TEST(OpenAccessibilitySettings, AMissingProgramIsRejectedWithTheSystemText) {
  TempDir dir;
  PathFirst path(dir.path(), /*only=*/true);
  auto app = std::make_shared<FakeApp>();
  const auto answer = invoke(app, "open_accessibility_settings");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.value(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace quorrel

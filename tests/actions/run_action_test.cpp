/*
 * Tests the action runner end to end. Each press goes through run_button, run_button_blocking or
 * run_action, against FakeTools' recording fakes on PATH and a TimedApp. The tests then check the
 * tool calls, their arguments and stdin, the answer texts, and the timing of hides and shows
 * against the fakes' stamps. The fixture owns a FakeTools, so each test starts with fresh fakes
 * and no records. Cases inside one test share the fixture and run in order, so a case sees the
 * records left by earlier ones.
 */
#include "actions/run_action.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "actions/key_codes.hpp"
#include "actions/tools.hpp"
#include "app/app_state.hpp"
#include "fake_tools.hpp"
#include "support/fake_framework.hpp"

namespace quorrel {
namespace {

using testing::FakeTools;
using testing::now_ns;
using testing::ToolCall;
using Answer = std::expected<void, ErrorText>;

// Nanoseconds per millisecond, for reading the tools' nanosecond stamps.
constexpr std::int64_t MS = 1'000'000;
// The Command+V script, which text actions send to paste.
const std::string PASTE = "tell application \"System Events\" to key code 9 using {command down}";

// The fake application, with the wall-clock time of each hide and show so
// that they can be set against the fake tools' time stamps.
class TimedApp : public testing::FakeApp {
public:
  // Stamps the hide before forwarding it to the fake app.
  fw::Result<void> hide_app() override {
    stamp("hide_app");
    return FakeApp::hide_app();
  }
  fw::Result<void> show_app() override {
    stamp("show_app");
    return FakeApp::show_app();
  }
  std::vector<std::pair<std::string, std::int64_t>> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

private:
  // Realtime stamps, comparable with ToolCall start_ns and end_ns.
  void stamp(std::string what) {
    std::lock_guard lock(mutex_);
    stamps_.emplace_back(std::move(what), now_ns());
  }
  // Guards stamps_. stamps() returns a copy taken under the lock.
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> stamps_;
};

// The action may be nullopt, which stands for a button that has no action yet.
Button button(std::string id, std::optional<Action> action) {
  Button b;
  b.id = std::move(id);
  b.label = "label";
  b.color = "solid";
  b.action = std::move(action);
  return b;
}

class RunActionTest : public ::testing::Test {
protected:
  // The window starts unfocused, so a press hides nothing unless a test focuses it.
  RunActionTest() {
    auto [tx, rx] = fw::BroadcastSender::channel(16);
    state_ = std::make_shared<AppState>("/nonexistent/config.json", tx, Config{});
    app_->state().manage(state_);
    window_ = app_->add_main_window();
    window_->focused = false;
  }

  void set_pages(std::vector<Page> pages) {
    std::lock_guard lock(state_->config_mutex);
    state_->current_config.pages = std::move(pages);
  }
  void set_action(Action action) {
    set_pages({Page{"p", "page", {button("b", std::move(action))}}});
  }

  // Members are destroyed after this body, and tools_ goes last because it is declared first, so
  // the wait happens while PATH still leads to the fakes.
  ~RunActionTest() override {
    // A clipboard restore still asleep would run its pbcopy through the next
    // test's PATH: wait until every pbcopy of the presses has run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after 10 s even if fewer pbcopy runs arrived.
    while (tools_.calls_of("pbcopy").size() < copies_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Adds to copies_ the pbcopy runs a non-empty text press should cause. That is 2 when pbpaste is
  // present, for the write and the restore, and 1 otherwise. An empty text or a removed pbcopy
  // adds none.
  Answer press(Action action) {
    // Typing writes the clipboard, and later puts back what pbpaste gave.
    if (const auto *type = std::get_if<action::TypeText>(&action);
        type && !type->text.empty() && std::filesystem::exists(tools_.bin() / "pbcopy"))
      copies_ += std::filesystem::exists(tools_.bin() / "pbpaste") ? 2 : 1;
    // Each press replaces the whole config with one page holding button "b".
    set_action(std::move(action));
    return run_button(*app_, "b");
  }

  FakeTools tools_;
  std::shared_ptr<TimedApp> app_ = std::make_shared<TimedApp>();
  std::shared_ptr<AppState> state_;
  std::shared_ptr<testing::FakeWindow> window_;
  std::size_t copies_ = 0;
};

// "<success>" lets EXPECT_EQ show a success plainly against an expected error text.
std::string error_of(const Answer &answer) { return answer ? "<success>" : answer.error(); }

// Hot keys.

struct HotkeyCase {
  std::vector<std::string> keys;
  std::string script;
};

TEST_F(RunActionTest, HotkeyNamesBecomeOneKeyCodeScript) {
  const std::string tell = "tell application \"System Events\" to key code ";
  // The cases show that modifiers keep their list order and duplicates, that ctrl/control and
  // alt/option are synonyms, and that a modifier may follow the key. With two plain keys, as in
  // {"c","v"}, the last one is pressed.
  const std::vector<HotkeyCase> cases = {
      {{"cmd", "shift", "4"}, tell + "21 using {command down, shift down}"},
      {{"c", "v"}, tell + "9"},
      {{"cmd", "cmd", "c"}, tell + "8 using {command down, command down}"},
      {{"ctrl", "control", "c"}, tell + "8 using {control down, control down}"},
      {{"ctrl", "option", "shift", "cmd", "f12"},
       tell + "111 using {control down, option down, shift down, command down}"},
      {{"alt", "return"}, tell + "36 using {option down}"},
      {{"\\"}, tell + "42"},
      {{"`"}, tell + "50"},
      {{"forwarddelete"}, tell + "117"},
      {{"a", "shift"}, tell + "0 using {shift down}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    // Each press must add exactly one tool run, and it must be osascript.
    auto before = tools_.calls().size();
    ASSERT_TRUE(press(action::Hotkey{c.keys})) << error_of(press(action::Hotkey{c.keys}));
    auto calls = tools_.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().name, "osascript");
    EXPECT_EQ(calls.back().args, (std::vector<std::string>{"-e", c.script}));
  }
}

TEST_F(RunActionTest, BadHotkeyNamesAreRefusedBeforeAnyTool) {
  // Names are case-sensitive, and the first unknown name in list order is reported. A list with no
  // key other than modifiers gets the second text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Cmd", "c"}, "知らないキーです: Cmd"},
      {{"command", "c"}, "知らないキーです: command"},
      {{"c", "x1"}, "知らないキーです: x1"},
      {{"C"}, "知らないキーです: C"},
      {{"RETURN"}, "知らないキーです: RETURN"},
      {{"F1"}, "知らないキーです: F1"},
      {{"", "c"}, "知らないキーです: "},
      {{"x1", "Cmd"}, "知らないキーです: x1"},
      {{"キー"}, "知らないキーです: キー"},
      {{"shift"}, "ショートカットのキーが入っていません"},
      {{"cmd", "ctrl", "alt", "shift"}, "ショートカットのキーが入っていません"},
      {{}, "ショートカットのキーが入っていません"},
  };
  for (const auto &[keys, text] : cases) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    EXPECT_EQ(error_of(press(action::Hotkey{keys})), text);
  }
  // Every refusal came before any tool ran.
  EXPECT_TRUE(tools_.calls().empty());
}

TEST(KeyCodeTable, HoldsSeventyThreeDistinctLowerCaseNames) {
  std::set<std::string_view> names;
  std::set<std::uint16_t> codes;
  for (const auto &entry : key_code_table) {
    names.insert(entry.name);
    codes.insert(entry.code);
    EXPECT_FALSE(modifier_word(entry.name)) << entry.name;
  }
  // Names and codes both being 73 distinct values rules out duplicate entries.
  EXPECT_EQ(names.size(), 73u);
  EXPECT_EQ(codes.size(), 73u);
  EXPECT_EQ(key_code("a"), 0);
  EXPECT_EQ(key_code("f1"), 122);
  EXPECT_EQ(key_code("left"), 123);
  EXPECT_FALSE(key_code("A"));
}

// osascript's answers.

TEST_F(RunActionTest, OsascriptFailuresBecomePermissionOrTrimmedText) {
  // Each of the first four carries a marker that maps to PERMISSION_ERROR, while "Not Allowed" in
  // this case does not. Other stderr is trimmed of Unicode white space, U+3000 included, and
  // invalid bytes become U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"execution error: System Events got an error: osascript is not allowed to send keystrokes. "
       "(1002)\n",
       std::string(PERMISSION_ERROR)},
      {"something not allowed here", std::string(PERMISSION_ERROR)},
      {"Not authorized to send Apple events to System Events. (-1743)",
       std::string(PERMISSION_ERROR)},
      {"error number 910021", std::string(PERMISSION_ERROR)},
      {"Operation Not Allowed", "Operation Not Allowed"},
      {"", ""},
      {" \n\t\u3000syntax error\u3000\r\n ", "syntax error"},
      {"bad \xff\xfe bytes\n", "bad \uFFFD\uFFFD bytes"},
  };
  // Every case exits with status 1, so only stderr varies.
  tools_.set_status("osascript", 1);
  for (const auto &[stderr_bytes, text] : cases) {
    SCOPED_TRACE(stderr_bytes);
    tools_.set_stderr("osascript", stderr_bytes);
    auto answer = press(action::Hotkey{{"c"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), text);
  }
}

TEST_F(RunActionTest, OsascriptSuccessIgnoresItsOutputs) {
  tools_.set_stderr("osascript", "not allowed (1002)");
  tools_.set_stdout("osascript", "whatever");
  EXPECT_TRUE(press(action::Hotkey{{"c"}}));
}

TEST_F(RunActionTest, MegabytesOnStderrDoNotDeadlock) {
  tools_.set_status("osascript", 1);
  // 5 MiB is far more than a pipe holds, so the child blocks unless stderr is drained while it
  // runs.
  tools_.set_stderr("osascript", std::string(5 << 20, 'e') + "\n");
  auto answer = press(action::Hotkey{{"c"}});
  ASSERT_FALSE(answer);
  // Trimming removes only the trailing newline.
  EXPECT_EQ(answer.error().size(), std::size_t{5 << 20});
}

TEST_F(RunActionTest, AMissingToolGivesTheSystemErrorText) {
  tools_.remove("osascript");
  tools_.remove("open");
  // PATH holds only the fakes' directories, so both lookups fail with ENOENT, worded by
  // system_error_text.
  EXPECT_EQ(error_of(press(action::Hotkey{{"c"}})), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(press(action::Open{"/tmp"})), "No such file or directory (os error 2)");
}

// Launching and opening.

TEST_F(RunActionTest, LaunchAppPassesTheTrimmedNameAfterDashA) {
  // The name is trimmed, and the inner spaces of the second name stay within one argument.
  ASSERT_TRUE(press(action::LaunchApp{" \u3000Safari\n"}));
  ASSERT_TRUE(press(action::LaunchApp{"Visual Studio Code"}));
  auto calls = tools_.calls_of("open");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-a", "Safari"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-a", "Visual Studio Code"}));
}

TEST_F(RunActionTest, OpenFailuresGiveTheTrimmedStderrWithoutPermissionMarkers) {
  tools_.set_status("open", 1);
  tools_.set_stderr("open", "  The file /x does not exist; not allowed (1002)\n");
  // The permission markers apply only to osascript. open's stderr is just trimmed, and an empty
  // one gives an empty error text.
  EXPECT_EQ(error_of(press(action::Open{"/x"})), "The file /x does not exist; not allowed (1002)");
  tools_.set_stderr("open", "");
  EXPECT_EQ(error_of(press(action::LaunchApp{"Nope"})), "");
}

TEST_F(RunActionTest, OpenTargetsReachTheToolByteForByte) {
  const char *home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  // A HOME with non-ASCII bytes and a space, to show that expansion copies it whole.
  setenv("HOME", "/home/テスト user", 1);
  // Targets are trimmed and passed as one argument, with no shell and no "--" before a leading
  // dash. Only a leading "~/" is expanded with HOME, so "~" and "~user" stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/two words.txt", "/tmp/two words.txt"},
      {"it's \"quoted\" $HOME `id` ;|&", "it's \"quoted\" $HOME `id` ;|&"},
      {"-a", "-a"},
      {"--help", "--help"},
      {"/データ/ファイル.txt", "/データ/ファイル.txt"},
      {"https://example.com/?q=a&b=1#x", "https://example.com/?q=a&b=1#x"},
      {"  ~/Documents \n", "/home/テスト user/Documents"},
      {"~/", "/home/テスト user/"},
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
  };
  for (const auto &[target, expected] : cases) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(press(action::Open{target}));
    auto calls = tools_.calls_of("open");
    auto last = std::max_element(calls.begin(), calls.end(),
                                 [](auto &a, auto &b) { return a.start_ns < b.start_ns; });
    EXPECT_EQ(last->args, std::vector<std::string>{expected});
    // Clearing the records keeps each round to its own single call.
    std::filesystem::remove_all(tools_.root() / "records");
    std::filesystem::create_directories(tools_.root() / "records");
  }
  // A HOME that is not valid UTF-8, and then no HOME at all, both leave "~/Documents" unexpanded.
  setenv("HOME", "\xff\xfe", 1);
  ASSERT_TRUE(press(action::Open{"~/Documents"}));
  unsetenv("HOME");
  ASSERT_TRUE(press(action::Open{"~/Documents"}));
  auto calls = tools_.calls_of("open");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"~/Documents"});
  EXPECT_EQ(calls[1].args, std::vector<std::string>{"~/Documents"});
  setenv("HOME", old_home.c_str(), 1);
}

// The errors found before any tool runs.

TEST_F(RunActionTest, LookupAndEmptyFieldErrors) {
  // Ids are matched exactly, and with duplicates the first in page order wins, so "dup" launches
  // First.
  set_pages(
      {Page{"p1", "one", {button("x", std::nullopt), button("dup", action::LaunchApp{"First"})}},
       Page{"p2", "two", {button("dup", action::LaunchApp{"Second"})}}});
  EXPECT_EQ(error_of(run_button(*app_, "missing")), "ボタンが見つかりません");
  EXPECT_EQ(error_of(run_button(*app_, "DUP")), "ボタンが見つかりません");
  EXPECT_EQ(error_of(run_button(*app_, "")), "ボタンが見つかりません");
  EXPECT_EQ(error_of(run_button(*app_, "x")), "このボタンにはまだアクションがありません");
  ASSERT_TRUE(run_button(*app_, "dup"));
  EXPECT_EQ(tools_.calls_of("open").at(0).args, (std::vector<std::string>{"-a", "First"}));

  // U+3000 and U+00A0 count as white space, so the name trims to nothing. The same holds for
  // U+2028 in the open target.
  EXPECT_EQ(error_of(press(action::LaunchApp{" \t\u3000\u00a0"})), "アプリが選ばれていません");
  EXPECT_EQ(error_of(press(action::Open{"\n\u2028 "})), "開く場所が入っていません");
  EXPECT_EQ(error_of(press(action::TypeText{""})), "入力する文字が入っていません");
  // Only the "dup" press reached a tool.
  EXPECT_EQ(tools_.calls().size(), 1u);
}

// Hiding and showing around key strokes.

TEST_F(RunActionTest, AFocusedBoardHidesAroundAHotkeyWithItsDelays) {
  window_->focused = true;
  // The failure checks that the board is shown again even when the stroke fails.
  tools_.set_status("osascript", 1); // shown again after a failure too
  tools_.set_stderr("osascript", "boom");
  EXPECT_EQ(error_of(press(action::Hotkey{{"cmd", "c"}})), "boom");
  auto stamps = app_->stamps();
  auto calls = tools_.calls();
  ASSERT_EQ(stamps.size(), 2u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(stamps[0].first, "hide_app");
  EXPECT_EQ(stamps[1].first, "show_app");
  // settle is the gap from the hide to osascript's start, and linger is the gap from its end to
  // the show. The lower bounds check the runner's waits, and the upper bounds leave room for a
  // slow machine.
  const auto settle = calls[0].start_ns - stamps[0].second;
  const auto linger = stamps[1].second - calls[0].end_ns;
  EXPECT_GE(settle, 115 * MS);
  EXPECT_LT(settle, 3000 * MS);
  EXPECT_GE(linger, 355 * MS);
  EXPECT_LT(linger, 3000 * MS);
  // The fake window records no calls, so the hiding happened at app level.
  EXPECT_EQ(window_->calls(), std::vector<std::string>{}); // the app hides, not the window
}

TEST_F(RunActionTest, OnlyAClearYesFromAFocusedBoardHides) {
  struct Case {
    const char *what;
    std::function<void()> arrange;
    Action action;
    bool hides;
  };
  // Only Hotkey and TypeText hide, and only when the window is known to be focused. A failed focus
  // query or a missing window means no hide. Even a refused hot key hides and shows again. "no
  // window" comes last because it clears the windows for every later case.
  const std::vector<Case> cases = {
      {"hotkey, focused", [&] { window_->focused = true; }, action::Hotkey{{"c"}}, true},
      {"bad hotkey, focused", [&] { window_->focused = true; }, action::Hotkey{{"shift"}}, true},
      {"text, focused", [&] { window_->focused = true; }, action::TypeText{"t"}, true},
      {"launch, focused", [&] { window_->focused = true; }, action::LaunchApp{"A"}, false},
      {"open, focused", [&] { window_->focused = true; }, action::Open{"/"}, false},
      {"hotkey, not focused", [&] { window_->focused = false; }, action::Hotkey{{"c"}}, false},
      {"hotkey, query fails",
       [&] {
         window_->focused = true;
         window_->fail_queries = true;
       },
       action::Hotkey{{"c"}}, false},
      {"hotkey, no window", [&] { app_->windows.clear(); }, action::Hotkey{{"c"}}, false},
  };
  // seen counts the app calls from earlier cases, so each case compares only its own.
  std::size_t seen = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    (void)press(c.action);
    auto calls = app_->app_calls();
    const std::vector<std::string> fresh(calls.begin() + static_cast<std::ptrdiff_t>(seen),
                                         calls.end());
    seen = calls.size();
    const std::vector<std::string> expected =
        c.hides ? std::vector<std::string>{"hide_app", "show_app"} : std::vector<std::string>{};
    EXPECT_EQ(fresh, expected);
  }
}

// Typing text through the clipboard.

TEST_F(RunActionTest, TypeTextSavesPastesAndRestoresTheClipboardInOrder) {
  window_->focused = true;
  // The explicit length keeps the embedded NUL. The bytes after it are not UTF-8, so the restore
  // has to be byte-exact.
  const std::string previous("before\0\xff bytes\n", 15);
  tools_.set_stdout("pbpaste", previous);
  tools_.set_status("pbpaste", 1); // its exit code does not matter
  const std::string text = "こんにちは\n\"world\" $HOME";
  ASSERT_TRUE(press(action::TypeText{text}));
  // The restore comes after the press has answered, so the test waits for the fourth call.
  auto calls = tools_.wait_for_calls(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "pbpaste");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{});
  EXPECT_EQ(calls[1].name, "pbcopy");
  EXPECT_EQ(calls[1].stdin_bytes, text);
  EXPECT_EQ(calls[1].args, std::vector<std::string>{});
  EXPECT_EQ(calls[2].name, "osascript");
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"-e", PASTE}));
  EXPECT_EQ(calls[3].name, "pbcopy");
  EXPECT_EQ(calls[3].stdin_bytes, previous);
  // The restoring pbcopy starts at least about 400 ms after the paste ended.
  EXPECT_GE(calls[3].start_ns - calls[2].end_ns, 395 * MS);

  auto stamps = app_->stamps();
  ASSERT_EQ(stamps.size(), 2u);
  // The hide comes before the clipboard is saved, and the show comes after the paste.
  EXPECT_LT(stamps[0].second, calls[0].start_ns);
  EXPECT_GT(stamps[1].second, calls[2].end_ns);
}

TEST_F(RunActionTest, TypeTextCornerCases) {
  // One space is typed as it is, and a megabyte arrives whole.
  const std::string big = [] {
    std::string s;
    while (s.size() < (1 << 20))
      s += "テキスト🙂 line\n";
    return s;
  }();
  // A single space is not trimmed away, and the megabyte text must reach pbcopy's stdin whole.
  for (const std::string &text : {std::string(" "), big}) {
    ASSERT_TRUE(press(action::TypeText{text}));
    auto copies = tools_.calls_of("pbcopy");
    ASSERT_FALSE(copies.empty());
    EXPECT_TRUE(std::any_of(copies.begin(), copies.end(),
                            [&](const ToolCall &c) { return c.stdin_bytes == text; }));
  }
  // Eight calls, four per press (pbpaste, pbcopy, osascript, pbcopy), so both restores have run.
  EXPECT_EQ(tools_.wait_for_calls(8).size(), 8u); // both restores are done
}

TEST_F(RunActionTest, APasteRefusedStillRestoresAndAnswersThePermissionText) {
  tools_.set_stdout("pbpaste", "saved");
  tools_.set_status("osascript", 1);
  tools_.set_stderr("osascript", "osascript is not allowed to send keystrokes");
  EXPECT_EQ(error_of(press(action::TypeText{"new"})), PERMISSION_ERROR);
  auto copies = [&] { return tools_.calls_of("pbcopy"); };
  // Waits for the restore, which runs after the refused paste has answered.
  tools_.wait_for_calls(4);
  ASSERT_EQ(copies().size(), 2u);
  EXPECT_EQ(copies()[1].stdin_bytes, "saved");
}

// A recorded Command+V and a text action's paste send the same script; only
// the paste carries the mark, even when our own environment holds one.
TEST_F(RunActionTest, OnlyThePasteStrokeIsMarkedForOsascript) {
  const auto log = tools_.root() / "marks";
  tools_.replace("osascript", "printf '%s|%s\\n' \"${QUORREL_PASTE_STROKE-unset}\" \"$2\" >>'" +
                                  log.string() + "'");
  // Set in our own environment, to show the runner clears it for every stroke except the paste.
  setenv("QUORREL_PASTE_STROKE", "1", 1);
  const Answer hotkey = press(action::Hotkey{{"cmd", "v"}});
  const Answer typed = press(action::TypeText{"x"});
  const Answer other = press(action::Hotkey{{"cmd", "c"}});
  unsetenv("QUORREL_PASTE_STROKE");
  const Answer plain = press(action::Hotkey{{"cmd", "v"}});
  ASSERT_TRUE(hotkey && typed && other && plain);
  std::ifstream in(log);
  std::stringstream lines;
  lines << in.rdbuf();
  const std::string copy = "tell application \"System Events\" to key code 8 using {command down}";
  // Only the text action's paste line carries 1, although the recorded Command+V sends the same
  // script.
  EXPECT_EQ(lines.str(),
            "unset|" + PASTE + "\n1|" + PASTE + "\nunset|" + copy + "\nunset|" + PASTE + "\n");
}

TEST_F(RunActionTest, WithoutPbpasteTheTextIsPastedAndNothingRestored) {
  tools_.remove("pbpaste");
  ASSERT_TRUE(press(action::TypeText{"hello"}));
  // Long enough for a restore, which waits about 400 ms, to have appeared if one were sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "pbcopy");
  EXPECT_EQ(calls[1].name, "osascript");
}

TEST_F(RunActionTest, AMissingPbcopyStopsBeforeThePaste) {
  tools_.remove("pbcopy");
  // The clipboard is saved first, so pbpaste's record is the only one.
  EXPECT_EQ(error_of(press(action::TypeText{"hello"})), "No such file or directory (os error 2)");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "pbpaste");
}

TEST_F(RunActionTest, APbcopyThatFailsIsAFailedWriteWhateverTheSize) {
  const std::string big(1 << 20, 'x'); // far more than a pipe holds
  struct Case {
    const char *what;
    std::string body;
    std::string text;
  };
  // Whether pbcopy fails by exit status, by a signal, or by ending before a large write is read,
  // the answer is the same text.
  const std::vector<Case> cases = {
      {"reads all, exits 1", "cat >/dev/null; exit 1", "small"},
      {"reads all, exits 1, empty text", "cat >/dev/null; exit 1", ""},
      {"exits 1 without reading, small text", "exit 1", "small"},
      {"exits 1 without reading, large text", "exit 1", big},
      {"killed by a signal", "cat >/dev/null; kill -KILL $$", "small"},
      {"killed by a signal, large text", "kill -KILL $$", big},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tools_.replace("pbcopy", c.body);
    EXPECT_EQ(error_of(write_clipboard(c.text)), "クリップボードに書き込めません");
  }
  tools_.replace("pbcopy", "cat >/dev/null; exit 0");
  EXPECT_TRUE(write_clipboard("x"));
  EXPECT_TRUE(write_clipboard(""));
}

TEST_F(RunActionTest, AFailedClipboardWriteStopsThePressBeforeThePaste) {
  tools_.set_stdout("pbpaste", "a password");
  for (const std::string &text : {std::string("hello"), std::string(1 << 20, 'x')}) {
    SCOPED_TRACE(text.size());
    tools_.set_status("pbcopy", 1);
    EXPECT_EQ(error_of(press(action::TypeText{text})), "クリップボードに書き込めません");
  }
  // press counted 2 per press, 4 in all, because pbpaste is present.
  copies_ = 2; // the two failed writes; no restore follows them for the teardown to wait for
  std::this_thread::sleep_for(std::chrono::milliseconds(600)); // no restore comes either
  for (const auto &call : tools_.calls())
    EXPECT_NE(call.name, "osascript");
  EXPECT_EQ(tools_.calls_of("pbcopy").size(), 2u);
}

// Whether the process has a child with that id, living or not yet reaped.
bool is_our_child(pid_t pid) {
  // A zombie still has a /proc entry, while a reaped or unknown process has none.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // The command field is in parentheses and may itself hold spaces or ')'. Parsing therefore
  // starts after the last ')' and its space, reading the state and then the parent id.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent == getpid();
}

TEST_F(RunActionTest, AFailedWriteAnswersAtOnceAndTheChildIsReapedLater) {
  // A pbcopy that closes its input and then hangs.
  const auto pid_file = tools_.root() / "pbcopy.pid";
  // exec keeps the same pid, so the recorded pid is the sleeping process.
  tools_.replace("pbcopy", "echo $$ >'" + pid_file.string() + "'; exec 0<&-; exec sleep 600");
  // A 1 MiB write cannot finish once pbcopy has closed its stdin.
  EXPECT_EQ(error_of(write_clipboard(std::string(1 << 20, 'x'))), "クリップボードに書き込めません");
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // pbcopy is still our child when the answer comes, so the answer did not wait for it to end.
  EXPECT_TRUE(is_our_child(pid)) << "answered only once pbcopy had ended";
  ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s for the background reap.
  while (is_our_child(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(is_our_child(pid)) << "left as a zombie";
}

TEST_F(RunActionTest, RestoreWaitsBeforeWritingAndDropsFailures) {
  const auto begin = now_ns();
  // The record exists as soon as this returns, so restore_clipboard waits for its pbcopy before
  // returning.
  restore_clipboard("back");
  auto copies = tools_.calls_of("pbcopy");
  ASSERT_EQ(copies.size(), 1u);
  // The restore first waits about 400 ms.
  EXPECT_GE(copies[0].start_ns - begin, 395 * MS);
  EXPECT_EQ(copies[0].stdin_bytes, "back");
  tools_.remove("pbcopy");
  // pbcopy is removed, so this restore fails to start, and the failure is dropped.
  restore_clipboard("dropped"); // nothing to see, nothing thrown
}

// Presses through the blocking pool.

TEST_F(RunActionTest, ConcurrentPressesRunSideBySide) {
  // Long enough that six starts on a busy machine all fall within the first run.
  tools_.set_sleep("open", "1");
  // Each button opens its own target, so all six runs can be told apart.
  std::vector<Page> pages(1);
  for (int i = 0; i < 6; ++i) {
    pages[0].buttons.push_back(
        button("b" + std::to_string(i), action::Open{"/t/" + std::to_string(i)}));
  }
  set_pages(pages);
  std::vector<std::promise<Answer>> promises(6);
  for (int i = 0; i < 6; ++i) {
    // The callback may run on another thread, and each promise receives exactly one answer.
    run_button_blocking(app_, "b" + std::to_string(i), [&promises, i](Answer answer) {
      promises[i].set_value(std::move(answer));
    });
  }
  for (auto &p : promises)
    EXPECT_TRUE(p.get_future().get());
  // Sorted by start time, so front is the first to start and back the last.
  auto calls = tools_.calls_of("open");
  ASSERT_EQ(calls.size(), 6u);
  std::set<std::string> targets;
  for (const auto &c : calls)
    targets.insert(c.args.at(0));
  EXPECT_EQ(targets.size(), 6u);
  // Not serialised: the last to start began before the first had ended.
  EXPECT_LT(calls.back().start_ns, calls.front().end_ns);
}

TEST_F(RunActionTest, RunActionAnswersThroughTheResponder) {
  set_pages({Page{
      "p", "page", {button("ok", action::Open{"/"}), button("bad", action::Hotkey{{"nope"}})}}});
  struct Case {
    std::variant<nlohmann::json, fw::RawBytes> args;
    bool ok;
    nlohmann::json answer;
  };
  // Extra keys are ignored and a success answers null. Failures answer the error text, and a bad
  // or missing buttonId answers the argument error before any lookup.
  const std::vector<Case> cases = {
      {nlohmann::json{{"buttonId", "ok"}, {"extra", 1}}, true, nullptr},
      {nlohmann::json{{"buttonId", "bad"}}, false, "知らないキーです: nope"},
      {nlohmann::json{{"buttonId", "gone"}}, false, "ボタンが見つかりません"},
      {nlohmann::json::object(), false,
       "invalid args `buttonId` for command `run_action`: command run_action missing required key "
       "buttonId"},
      {nlohmann::json{{"buttonId", 5}}, false,
       "invalid args `buttonId` for command `run_action`: invalid type: integer `5`, expected a "
       "string"},
      {fw::RawBytes{{1, 2}}, false,
       "invalid args `buttonId` for command `run_action`: command run_action expected a value for "
       "key buttonId but the IPC call used a bytes payload"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answer));
    auto responder = std::make_shared<testing::RecordingResponder>();
    run_action(app_, fw::InvokeRequest{"run_action", c.args, responder});
    auto answer = responder->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, c.ok);
    EXPECT_EQ(answer->second, c.answer);
    // Each request gets exactly one answer.
    EXPECT_EQ(responder->answers(), 1);
  }
}

TEST(RunActionInternal, AMissingAppStateEndsThePressWithTheFailedTaskText) {
  auto app = std::make_shared<testing::FakeApp>();
  auto responder = std::make_shared<testing::RecordingResponder>();
  // No AppState is managed, so the press fails inside its task.
  run_action(app, fw::InvokeRequest{"run_action", nlohmann::json{{"buttonId", "b"}}, responder});
  auto answer = responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);
  const std::string text = answer->second.get<std::string>();
  // The task number is read from the text after "task ", up to the next space.
  const auto number_end = text.find(' ', 5);
  ASSERT_TRUE(text.starts_with("task ") && number_end != std::string::npos) << text;
  EXPECT_GT(std::stoull(text.substr(5, number_end - 5)), 0u) << text;
  EXPECT_TRUE(text.substr(number_end).starts_with(" panicked with message \"")) << text;
  EXPECT_TRUE(text.ends_with("\"")) << text;
}

} // namespace
} // namespace quorrel

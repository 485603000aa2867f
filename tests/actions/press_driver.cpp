// Presses one button through the real action runner, with the tools found on
// PATH, and prints what happened, for the tests that run the Linux stand-ins
// on a real X display. The board counts as focused, so text and hot-key
// presses hide it and show it again.
//
//   press_driver keys NAME...   a hot-key action
//   press_driver text TEXT      a text action
//   press_driver app NAME       a launch action
//   press_driver open TARGET    an open action
//
// Prints "answer: ok" or "answer: error: TEXT", then "hidden: yes|no",
// "shown: yes|no" and "ms: N", the length of the press. A press that has not
// ended after 20 s prints "answer: hung" and ends the driver.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "actions/run_action.hpp"
#include "app/app_state.hpp"
#include "support/fake_framework.hpp"

namespace {

std::optional<quorrel::Action> action_from(int argc, char **argv) {
  if (argc < 2)
    return std::nullopt;
  const std::string kind = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (kind == "keys")
    return quorrel::action::Hotkey{rest};
  if (rest.size() != 1)
    return std::nullopt;
  if (kind == "text")
    return quorrel::action::TypeText{rest[0]};
  if (kind == "app")
    return quorrel::action::LaunchApp{rest[0]};
  if (kind == "open")
    return quorrel::action::Open{rest[0]};
  return std::nullopt;
}

bool called(const std::vector<std::string> &calls, const std::string &name) {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

} // namespace

int main(int argc, char **argv) {
  auto action = action_from(argc, argv);
  if (!action) {
    std::fprintf(stderr, "usage: press_driver keys NAME... | text T | app NAME | open TARGET\n");
    return 2;
  }
  auto app = std::make_shared<quorrel::testing::FakeApp>();
  auto [tx, rx] = quorrel::fw::BroadcastSender::channel(16);
  quorrel::Config config;
  quorrel::Button button;
  button.id = "b";
  button.action = std::move(*action);
  config.pages.push_back(quorrel::Page{"p", "page", {button}});
  app->state().manage(std::make_shared<quorrel::AppState>("/nonexistent", tx, config));
  app->add_main_window()->focused = true;

  const auto start = std::chrono::steady_clock::now();
  auto press = std::async(std::launch::async, [&] { return quorrel::run_button(*app, "b"); });
  if (press.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::printf("answer: hung\n");
    std::fflush(stdout);
    _exit(1);
  }
  const auto answer = press.get();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (answer)
    std::printf("answer: ok\n");
  else
    std::printf("answer: error: %s\n", answer.error().c_str());
  const auto calls = app->app_calls();
  std::printf("hidden: %s\n", called(calls, "hide_app") ? "yes" : "no");
  std::printf("shown: %s\n", called(calls, "show_app") ? "yes" : "no");
  std::printf("ms: %lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  // A clipboard restore still waiting is not this press's business.
  _exit(0);
}

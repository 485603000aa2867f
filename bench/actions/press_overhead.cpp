// Press overhead: an Open action run through run_button (and through the
// blocking pool) against spawning the same program directly with
// posix_spawnp + waitpid. The program is /bin/true standing in for "open",
// so the figures are the runner's own cost per press.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "actions/run_action.hpp"
#include "app/app_state.hpp"
#include "support/fake_framework.hpp"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value so sorting leaves the caller's vector as it was, and returns the
// upper middle element: with 4 samples it returns index 2 after sorting.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The baseline press spawns the program named open on the same target through the PATH search. It
// counts success only for a normal exit with status zero.
bool spawn_directly() {
  // These are writable arrays because posix_spawnp takes char *const argv[] and string literals
  // are const.
  char program[] = "open";
  char target[] = "/tmp/quorrel-bench-target";
  char *argv[] = {program, target, nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ) != 0)
    return false;
  int status = 0;
  // Loops until waitpid reaps the child, so an interrupted wait is retried.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv) {
  // The first argument sets how many presses each of the three modes gets; the default is 2000.
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  // mkdtemp replaces the trailing X characters in place, so the pattern lives in a mutable string.
  std::string dir_pattern = std::filesystem::temp_directory_path() / "quorrel-bench-XXXXXX";
  if (!mkdtemp(dir_pattern.data()))
    return 1;
  const std::filesystem::path dir = dir_pattern;
  std::filesystem::create_symlink("/bin/true", dir / "open");
  // PATH now holds only the new directory, so every lookup of the name open resolves to the
  // symlink.
  setenv("PATH", dir.c_str(), 1);

  auto app = std::make_shared<quorrel::testing::FakeApp>();
  auto [tx, rx] = quorrel::fw::BroadcastSender::channel(16);
  quorrel::Config config;
  quorrel::Button button;
  // This id is the name that run_button and run_button_blocking are given below.
  button.id = "open";
  button.action = quorrel::action::Open{"/tmp/quorrel-bench-target"};
  config.pages.push_back(quorrel::Page{"page", "page", {button}});
  app->state().manage(std::make_shared<quorrel::AppState>("/nonexistent", tx, config));
  app->add_main_window();

  std::vector<double> direct, runner, pooled;
  bool ok = true;
  // Times one call of body on the steady clock and returns the elapsed microseconds.
  const auto time_one = [](auto &&body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  // The three modes alternate inside each iteration, so a slow spell on the machine falls on all
  // of them alike.
  for (int i = 0; i < presses; ++i) {
    // The new result is combined ahead of the old ok, so every press still runs after a failure,
    // and any failure makes the run exit with status 1.
    direct.push_back(time_one([&] { ok = spawn_directly() && ok; }));
    runner.push_back(time_one([&] { ok = quorrel::run_button(*app, "open").has_value() && ok; }));
    // The promise keeps this thread waiting until the callback delivers its answer, so the time
    // covers the hand-off and the return.
    pooled.push_back(time_one([&] {
      std::promise<bool> done;
      quorrel::run_button_blocking(app, "open", [&](std::expected<void, std::string> answer) {
        done.set_value(answer.has_value());
      });
      ok = done.get_future().get() && ok;
    }));
  }
  // The directory is removed before the failure check, so it is gone on either outcome.
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "press_overhead: a press failed\n");
    return 1;
  }
  const double d = median(direct), r = median(runner), p = median(pooled);
  std::printf("presses: %d (median per press)\n", presses);
  std::printf("direct posix_spawnp + waitpid:   %8.1f us\n", d);
  std::printf("run_button:                      %8.1f us  ratio %.2fx (goal <= 1.20x)\n", r, r / d);
  std::printf("run_button_blocking (pool hop):  %8.1f us  ratio %.2fx\n", p, p / d);
  return 0;
}

/*
 * Tests run_process, which starts a program with an argument list, can feed it stdin bytes, and
 * returns either a result (exit code or ending signal, captured stdout and stderr, any stdin write
 * error) or an error string when the start fails. The shell helper wraps a script in sh -c, and
 * pattern builds varied byte payloads. Beyond basic capture, the tests check that large payloads
 * on all three streams move without deadlock, that signals interrupting waits are survived, that
 * SIGPIPE from a child that stops reading is reported rather than fatal, and that concurrent calls
 * do not leak pipe ends.
 */
#include "util/process.hpp"

#include <atomic>
#include <csignal>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorrel::util {
namespace {

ProcessOptions shell(std::string script, std::vector<std::string> extra = {}) {
  ProcessOptions options;
  options.program = "sh";
  // The trailing "sh" becomes $0, so each extra argument lands in $1 onward and is seen by "$@"
  // unchanged.
  options.arguments = {"-c", std::move(script), "sh"};
  for (auto &arg : extra)
    options.arguments.push_back(std::move(arg));
  return options;
}

std::string pattern(std::size_t size) {
  // Index 0 always maps to byte 0, so every payload contains NUL bytes and checks that binary data
  // passes intact.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
  auto result = run_process(shell("printf 'out\\n'; printf 'err' >&2; exit 3"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->term_signal);
  EXPECT_FALSE(result->success());
  EXPECT_EQ(result->stdout_bytes, "out\n");
  EXPECT_EQ(result->stderr_bytes, "err");
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  // $$ is the shell's own pid, so the shell dies by SIGTERM and reports no exit code.
  auto result = run_process(shell("kill -TERM $$"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->exit_code);
  EXPECT_EQ(result->term_signal, SIGTERM);
  EXPECT_FALSE(result->success());
}

TEST(RunProcess, AMissingProgramGivesTheSystemErrorText) {
  ProcessOptions options;
  options.program = "quorrel-no-such-program-here";
  auto result = run_process(options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST(RunProcess, PassesArgumentsByteForByteWithoutAShell) {
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "$HOME", "; rm -rf /", "-n",
      "",          "日本語 テキスト", "a\nb",  "*"};
  // Each argument is printed followed by a NUL, so the empty argument shows up as a lone NUL in
  // the output.
  auto result = run_process(shell("for a in \"$@\"; do printf '%s\\0' \"$a\"; done", args));
  ASSERT_TRUE(result) << result.error();
  std::string expected;
  for (const auto &arg : args)
    expected += arg + '\0';
  EXPECT_EQ(result->stdout_bytes, expected);
}

TEST(RunProcess, FeedsMegabytesThroughStdinWhileDrainingStdout) {
  ProcessOptions options;
  options.program = "cat";
  options.stdin_mode = Stdio::Pipe;
  // 8 MiB is far beyond a typical pipe buffer; the test passes only if feeding stdin and reading
  // stdout happen together.
  options.stdin_bytes = pattern(8 << 20);
  auto result = run_process(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_FALSE(result->stdin_error);
  EXPECT_EQ(result->stdout_bytes, options.stdin_bytes);
}

TEST(RunProcess, DrainsMegabytesOnBothOutputsAtOnce) {
  auto result =
      run_process(shell("head -c 6000000 /dev/zero >&2 & head -c 7000000 /dev/zero; wait"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stdout_bytes.size(), 7000000u);
  EXPECT_EQ(result->stderr_bytes.size(), 6000000u);
}

TEST(RunProcess, AChildThatIgnoresItsStdinDoesNotHangOrKillUs) {
  // SIGPIPE is left at its default here on purpose.
  ProcessOptions options;
  options.program = "true";
  options.stdin_mode = Stdio::Pipe;
  // true exits without reading, so the write hits a closed pipe and must come back as a stdin
  // error instead of killing the test.
  options.stdin_bytes = pattern(4 << 20);
  auto result = run_process(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  ASSERT_TRUE(result->stdin_error);
  EXPECT_EQ(*result->stdin_error, "Broken pipe (os error 32)");
}

TEST(RunProcess, NullStdinReadsAsEmptyAndPipesCloseAtOnce) {
  ProcessOptions options;
  options.program = "cat";
  auto result = run_process(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stdout_bytes, "");

  options.stdin_mode = Stdio::Pipe; // piped but nothing to write
  result = run_process(options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
}

TEST(RunProcess, TheChildGetsSigpipeAtItsDefaultEvenWhenWeIgnoreIt) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // If the child inherited this ignore, yes would get write errors instead of dying quietly, and
  // stderr would not be empty.
  sigaction(SIGPIPE, &ignore, &old);
  auto result = run_process(shell("yes | head -n 1 >/dev/null"));
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stderr_bytes, "");
}

// Does nothing; it exists only so SIGALRM interrupts blocking calls instead of ending the process.
extern "C" void on_alarm(int) {}

TEST(RunProcess, SurvivesSignalsInterruptingItsWaits) {
  struct sigaction action {
  }, old{};
  action.sa_handler = on_alarm; // no SA_RESTART: every wait sees EINTR
  sigaction(SIGALRM, &action, &old);
  // Fires every 2 ms, so during the 0.2 s sleep and the copy the waits are interrupted many times.
  itimerval timer{{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  ProcessOptions options = shell("sleep 0.2; cat");
  options.stdin_mode = Stdio::Pipe;
  options.stdin_bytes = pattern(1 << 20);
  auto result = run_process(options);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->stdout_bytes, options.stdin_bytes);
}

TEST(RunProcess, ConcurrentChildrenNeverInheritEachOthersPipes) {
  // A leaked stdin end of one child would keep another child's cat from ever
  // seeing the end of its input.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([i, &good] {
      for (int round = 0; round < 5; ++round) {
        ProcessOptions options;
        options.program = "cat";
        options.stdin_mode = Stdio::Pipe;
        // The thread number prefix and size differ per thread, so a crossed-over output would fail
        // the comparison.
        options.stdin_bytes = std::to_string(i) + ":" + pattern(100000 + i);
        auto result = run_process(options);
        if (result && result->success() && result->stdout_bytes == options.stdin_bytes)
          ++good;
      }
    });
  }
  for (auto &t : threads)
    t.join();
  // 16 threads times 5 rounds gives 80 runs that must all succeed.
  EXPECT_EQ(good.load(), 80);
}

} // namespace
} // namespace quorrel::util

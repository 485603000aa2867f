// Reading and writing a large board against nlohmann::json on the same text:
// config_from_json_text against nlohmann::json::parse, and the file form
// against dump(2) of the same board's tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Builds 100 pages of 60 buttons each on a 10-column grid. The text mixes non-ASCII, quotes and
// newlines that need escaping, and the actions mix four kinds with none on every fifth button.
quorrel::Config big_board() {
  quorrel::Config config = quorrel::default_config();
  // Keeps the default settings but none of the default pages.
  config.pages.clear();
  for (int p = 0; p < 100; ++p) {
    quorrel::Page page;
    page.id = "page-" + std::to_string(p);
    page.name = "ページ " + std::to_string(p);
    for (std::uint32_t b = 0; b < 60; ++b) {
      quorrel::Button button;
      button.id = page.id + "-button-" + std::to_string(b);
      // Button 37 lands at row 3, column 7 from b / 10 and b % 10.
      button.row = b / 10;
      button.col = b % 10;
      button.label =
          b % 3 == 0 ? "スクショ " + std::to_string(b) : "Label \"" + std::to_string(b) + "\"";
      button.icon = "camera";
      button.color = b % 2 ? "solid" : "muted";
      switch (b % 5) {
      case 0:
        button.action = quorrel::action::Hotkey{{"cmd", "shift", std::to_string(b % 10)}};
        break;
      case 1:
        button.action = quorrel::action::LaunchApp{"Safari"};
        break;
      case 2:
        button.action = quorrel::action::Open{"https://example.invalid/path/" + std::to_string(b)};
        break;
      case 3:
        button.action = quorrel::action::TypeText{"お疲れさまです。\nline two"};
        break;
      // When b % 5 is 4 the action stays as a fresh Button has it.
      default:
        break;
      }
      page.buttons.push_back(std::move(button));
    }
    config.pages.push_back(std::move(page));
  }
  return config;
}

// Median time of one call, from batches run alternately with the peer so
// that both see the same machine state.
template <class A, class B>
std::pair<double, double> side_by_side(A &&ours, B &&peer, int batches, int per_batch) {
  // Each batch times per_batch calls of ours, then per_batch calls of peer, and stores the
  // milliseconds per call. After sorting, the upper middle entry of each list is returned, which
  // is index 10 when there are 21 batches.
  std::vector<double> a, b;
  for (int i = 0; i < batches; ++i) {
    auto t0 = Clock::now();
    for (int k = 0; k < per_batch; ++k)
      ours();
    auto t1 = Clock::now();
    for (int k = 0; k < per_batch; ++k)
      peer();
    auto t2 = Clock::now();
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / per_batch);
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count() / per_batch);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

// Every timed result is stored in this volatile, so the compiler cannot drop the calls whose
// values go nowhere else.
volatile std::size_t sink;

} // namespace

int main(int argc, char **argv) {
  // The first argument sets the number of batches; the default of 21 gives an odd count with a
  // single middle value.
  const int batches = argc > 1 ? std::atoi(argv[1]) : 21;
  const quorrel::Config board = big_board();
  const std::string text = quorrel::config_to_file_text(board);
  // The peer's tree is built once, outside the timing, so only its dump is measured.
  const nlohmann::json tree = quorrel::config_to_value(board);
  // The read timing dereferences the parsed result without a check, so the text is proven to read
  // back before any timing starts.
  if (!quorrel::config_from_json_text(text)) {
    std::fprintf(stderr, "the board does not read back\n");
    return 1;
  }
  std::printf("board: 100 pages x 60 buttons, file form %zu bytes\n", text.size());

  auto [read_ours, read_peer] =
      side_by_side([&] { sink = quorrel::config_from_json_text(text)->pages.size(); },
                   [&] { sink = nlohmann::json::parse(text).size(); }, batches, 5);
  auto [write_ours, write_peer] =
      side_by_side([&] { sink = quorrel::config_to_file_text(board).size(); },
                   [&] { sink = tree.dump(2).size(); }, batches, 10);
  auto [command_ours, command_peer] =
      side_by_side([&] { sink = quorrel::config_to_command_text(board).size(); },
                   [&] { sink = tree.dump().size(); }, batches, 10);

  std::printf("read:  config_from_json_text %.3f ms, nlohmann::json::parse %.3f ms\n", read_ours,
              read_peer);
  // A ratio below 1 means config_from_json_text was faster than nlohmann::json::parse.
  std::printf("read ratio: %.2fx (goal <= 1.3x)\n", read_ours / read_peer);
  std::printf("write: config_to_file_text %.3f ms, nlohmann dump(2) %.3f ms\n", write_ours,
              write_peer);
  std::printf("write ratio: %.2fx (goal <= 0.5x)\n", write_ours / write_peer);
  std::printf("command form: %.3f ms, nlohmann dump() %.3f ms, ratio %.2fx\n", command_ours,
              command_peer, command_ours / command_peer);
  return 0;
}

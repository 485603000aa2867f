/*
 * Runs a Node script built on the ws package against the live server, passing it the server's port
 * and the pairing code; the test passes when the script exits successfully and prints no FAIL, and
 * where the package or node is missing it reports that it cannot run.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "support/cannot_run.hpp"
#include "util/process.hpp"

namespace quorrel::testing {
namespace {

class IndependentClient : public ServerFixture {};

// The npm "ws" package, written by nobody here, speaks to the server.
TEST_F(IndependentClient, NodeWsPairsPingsRunsAndIsRefused) {
  const std::filesystem::path source = QUORREL_SOURCE_DIR;
  if (!std::filesystem::exists(source / "web/node_modules/ws/package.json")) {
    QUORREL_CANNOT_RUN("web/node_modules/ws is not installed");
  }
  util::ProcessOptions options;
  options.program = "node";
  options.arguments = {(source / "tests/server/ws_client.mjs").string(),
                       std::to_string(server->port()), std::string(pairing_code)};
  auto result = util::run_process(options);
  if (!result)
    QUORREL_CANNOT_RUN("node cannot run: " << result.error());
  EXPECT_TRUE(result->success()) << result->stdout_bytes << result->stderr_bytes;
  EXPECT_EQ(result->stdout_bytes.find("FAIL"), std::string::npos) << result->stdout_bytes;
}

} // namespace
} // namespace quorrel::testing

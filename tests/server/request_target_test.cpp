#include "server/request_target.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorrel::server {
namespace {

TEST(RoutePath, TakesThePathOfTheOriginAndAbsoluteFormsOnly) {
  struct Case {
    std::string target;
    std::string path;
  };
  const std::vector<Case> cases = {
      // The origin form: the query is left out, nothing else is changed.
      {"/ws", "/ws"},
      {"/ws?x=1", "/ws"},
      {"/ws?", "/ws"},
      {"/ws/", "/ws/"},
      {"/%77s", "/%77s"},
      {"/ws#top", "/ws#top"},
      // The absolute form, whatever the host, in any letter case.
      {"http://127.0.0.1:47321/ws", "/ws"},
      {"http://127.0.0.1:47321/ws?x=1&y=/z", "/ws"},
      {"HTTP://Phone.Example/ws", "/ws"},
      {"http://[::1]:47321/ws", "/ws"},
      {"http://[v1.x]/ws", "/ws"},
      {"http://host:/ws", "/ws"},
      {"http://my%2Dhost/ws", "/ws"},
      {"http://127.0.0.1:47321/WS", "/WS"},
      {"http://127.0.0.1:47321//ws", "//ws"},
      {"http://127.0.0.1:47321", "/"},
      {"http://127.0.0.1:47321?ws", "/"},
      // Absolute targets that are malformed or no http URI are given whole.
      {"http:/ws", "http:/ws"},
      {"http:///ws", "http:///ws"},
      {"http://:80/ws", "http://:80/ws"},
      {"http://user@127.0.0.1/ws", "http://user@127.0.0.1/ws"},
      {"http://127.0.0.1:80x/ws", "http://127.0.0.1:80x/ws"},
      {"http://[::1/ws", "http://[::1/ws"},
      {"http://[]/ws", "http://[]/ws"},
      {"http://[::1]x/ws", "http://[::1]x/ws"},
      {"http://bad%zzhost/ws", "http://bad%zzhost/ws"},
      {"http://bad%2/ws", "http://bad%2/ws"},
      {"http://host\"/ws", "http://host\"/ws"},
      {"http://127.0.0.1/ws#top", "http://127.0.0.1/ws#top"},
      {"https://127.0.0.1/ws", "https://127.0.0.1/ws"},
      {"ws://127.0.0.1:47321/ws", "ws://127.0.0.1:47321/ws"},
      {"ftp://127.0.0.1/ws", "ftp://127.0.0.1/ws"},
      // The authority and asterisk forms name no path.
      {"127.0.0.1:47321", "127.0.0.1:47321"},
      {"*", "*"},
      {"ws?x", "ws?x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(route_path(c.target), c.path) << c.target;
  }
}

} // namespace
} // namespace quorrel::server

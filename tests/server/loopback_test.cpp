/*
 * Drives the server over real sockets: which HTTP requests get 404, 405 or 400 and with which
 * headers and bodies, how the WebSocket handshake refuses or accepts, and how a phone session
 * behaves from hello through pings, runs, saves, the remote switch and every way a connection
 * ends. Each fixture test starts a server of its own; pair() gives an upgraded client that has
 * been accepted, hello_text and board_text are a hello with the right code and the board sent back
 * for it, and save() changes the config and gives the text each phone should get. Expected JSON is
 * compared as exact text, with keys in alphabetical order.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace quorrel::testing {
namespace {

using namespace std::chrono_literals;

// Sent to a paired phone when the switch is found off, before the Close frame.
constexpr std::string_view off_message =
    R"({"message":"Mac 側で「iPhone から操作」がオフになりました","type":"error"})";

// ---------------------------------------------------------------------------
// Routing and HTTP serving.

class Routing : public ServerFixture {};

// Every row goes over one connection, so each answer must leave the connection usable for the next
// request; a wrong body length would shift every answer after it.
TEST_F(Routing, AnswersEveryRowOfTheRoutingTableOnOneKeptAliveConnection) {
  // An allow of nullopt means the answer must have no Allow header; an empty body means a
  // zero-length body.
  struct Row {
    std::string method, target, headers;
    int status;
    std::optional<std::string> allow;
    std::string body;
  };
  // Only the refusal's length is used: the HEAD answer announces it in content-length but sends no
  // body.
  const std::string refusal = "Request method must be `GET`";
  const std::vector<Row> rows = {
      {"GET", "/", "", 404, std::nullopt, ""},
      {"GET", "/index.html", "", 404, std::nullopt, ""},
      {"GET", "/ws/", "", 404, std::nullopt, ""},
      {"GET", "/WS", "", 404, std::nullopt, ""},
      {"GET", "/%77s", "", 404, std::nullopt, ""},
      {"POST", "/", "Content-Length: 3\r\n", 404, std::nullopt, ""},
      {"POST", "/ws", "Content-Length: 0\r\n", 405, "GET,HEAD", ""},
      {"PUT", "/ws", "Content-Length: 2\r\n", 405, "GET,HEAD", ""},
      {"DELETE", "/ws", "", 405, "GET,HEAD", ""},
      {"OPTIONS", "/ws", "", 405, "GET,HEAD", ""},
      {"GET", "/ws?x=1", "", 400, std::nullopt, "Connection header did not include 'upgrade'"},
      // The absolute form is routed by its path, whatever host it names.
      {"GET", "http://192.0.2.1:8080/ws?x=1", "", 400, std::nullopt,
       "Connection header did not include 'upgrade'"},
      {"PUT", "HTTP://127.0.0.1/ws", "Content-Length: 2\r\n", 405, "GET,HEAD", ""},
      {"GET", "http://127.0.0.1:47321", "", 404, std::nullopt, ""},
      {"GET", "http://user@127.0.0.1/ws", "", 404, std::nullopt, ""},
      {"GET", "ftp://127.0.0.1/ws", "", 404, std::nullopt, ""},
      // The authority and asterisk forms name no path.
      {"GET", "127.0.0.1:47321", "", 404, std::nullopt, ""},
      {"OPTIONS", "*", "", 404, std::nullopt, ""},
  };
  WireClient client = connect();
  for (const auto &row : rows) {
    std::string req = client.request(row.method, row.target, row.headers);
    // Requests that announce a body get exactly that many bytes, so the next request starts where
    // the server expects it.
    if (row.headers.find("Content-Length: 3") != std::string::npos)
      req += "abc";
    if (row.headers.find("Content-Length: 2") != std::string::npos)
      req += "{}";
    client.send_raw(req);
    auto answer = client.read_answer();
    ASSERT_TRUE(answer) << row.method << " " << row.target;
    EXPECT_EQ(answer->status, row.status) << row.method << " " << row.target;
    EXPECT_EQ(answer->header("allow"), row.allow) << row.method << " " << row.target;
    EXPECT_EQ(answer->body, row.body) << row.method << " " << row.target;
    // Every answer carries content-length, 0 when the body is empty, which is how the kept-alive
    // connection finds where the next answer starts.
    EXPECT_EQ(answer->header("content-length"), std::to_string(row.body.size()));
    // Only the 400 rows have a body, so only they may carry content-type.
    if (row.status != 400) {
      EXPECT_EQ(answer->header("content-type"), std::nullopt);
    }
  }
  // HEAD on /ws is refused by the WebSocket check, without a body.
  client.send_raw(client.request("HEAD", "/ws", WireClient::upgrade_headers()));
  // The upgrade headers do not help a HEAD request: it is refused with 405 like the other non-GET
  // methods.
  auto head = client.read_answer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head->header("content-length"), std::to_string(refusal.size()));
  // No body followed: the next answer starts right away.
  client.send_raw(client.request("GET", "/"));
  auto next = client.read_answer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 404);
}

// Without keep-alive an HTTP/1.0 request gets a 1.0 status line and the server closes; with
// Connection: keep-alive it stays open for two requests and echoes the header back.
TEST_F(Routing, ServesHttp10WithAndWithoutKeepAlive) {
  WireClient once = connect();
  once.send_raw(once.request("GET", "/", "", "HTTP/1.0"));
  auto answer = once.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->head.starts_with("HTTP/1.0 404"));
  EXPECT_TRUE(once.closed_without_data());

  WireClient kept = connect();
  for (int i = 0; i < 2; ++i) {
    kept.send_raw(kept.request("GET", "/x", "Connection: keep-alive\r\n", "HTTP/1.0"));
    auto a = kept.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(a->header("connection"), "keep-alive");
  }
}

TEST_F(Routing, ClosesAnHttp2ConnectionWithoutAnswer) {
  WireClient client = connect();
  // The HTTP/2 connection preface and further bytes; the server must close without writing
  // anything.
  client.send_raw(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(9, '\0'));
  EXPECT_TRUE(client.closed_without_data());
}

TEST_F(Routing, AnswersGarbageWithAnErrorAndKeepsServing) {
  WireClient garbage = connect();
  garbage.send_raw("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n");
  auto answer = garbage.read_answer();
  // The server may or may not get a 400 out before closing; either way the connection must end and
  // a fresh one must still be served.
  if (answer) {
    EXPECT_EQ(answer->status, 400);
  }
  EXPECT_TRUE(garbage.closed_without_data());

  WireClient client = connect();
  client.send_raw(client.request("GET", "/"));
  auto ok = client.read_answer();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 404);
}

// ---------------------------------------------------------------------------
// The WebSocket handshake.

class Handshake : public ServerFixture {};

// Each row breaks one requirement, and the body names the first check that fails, so the order is
// Connection, Upgrade, key, version, then the HTTP version (426) and the method (405); the row
// lacking both a key and version 13 gets the key's text.
TEST_F(Handshake, RefusesInTheOrderOfTheChecks) {
  struct Row {
    std::string method, version, headers;
    int status;
    std::string body;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string conn = "Connection: Upgrade\r\n";
  const std::string upg = "Upgrade: websocket\r\n";
  const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
  const std::string no_conn = "Connection header did not include 'upgrade'";
  const std::string no_upg = "`Upgrade` header did not include 'websocket'";
  const std::string no_key = "`Sec-WebSocket-Key` header missing";
  const std::string no_v13 = "`Sec-WebSocket-Version` header did not include '13'";
  // An Upgrade value naming another protocol beside websocket is refused with the same text as a
  // missing one.
  const std::vector<Row> rows = {
      {"GET", "HTTP/1.1", "Connection: close\r\n" + upg + v13 + key, 400, no_conn},
      {"GET", "HTTP/1.1", upg + v13 + key, 400, no_conn},
      {"GET", "HTTP/1.1", conn + "Upgrade: websocket, h2c\r\n" + v13 + key, 400, no_upg},
      {"GET", "HTTP/1.1", conn + v13 + key, 400, no_upg},
      {"GET", "HTTP/1.1", conn + upg + "Sec-WebSocket-Version: 8\r\n", 400, no_key},
      {"GET", "HTTP/1.1", conn + upg + "Sec-WebSocket-Version: 8\r\n" + key, 400, no_v13},
      {"GET", "HTTP/1.1", conn + upg + key, 400, no_v13},
      {"GET", "HTTP/1.0", conn + upg + v13 + key, 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
      {"POST", "HTTP/1.1", conn + upg + v13 + key + "Content-Length: 0\r\n", 405, ""},
  };
  // A fresh connection for each row, since a refused handshake may end the connection.
  for (const auto &row : rows) {
    WireClient client = connect();
    client.send_raw(client.request(row.method, "/ws", row.headers, row.version));
    auto answer = client.read_answer();
    ASSERT_TRUE(answer) << row.headers;
    EXPECT_EQ(answer->status, row.status) << row.headers;
    EXPECT_EQ(answer->body, row.body) << row.headers;
    if (!row.body.empty()) {
      EXPECT_EQ(answer->header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// A byte that cannot be part of a token makes the whole Connection header unreadable as a list,
// even though "upgrade" appears in it.
TEST_F(Handshake, RefusesAConnectionHeaderThatIsNoTokenList) {
  WireClient client = connect();
  client.send_raw(client.request("GET", "/ws",
                                 "Connection: \xff upgrade\r\nUpgrade: websocket\r\n"
                                 "Sec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

// The head must match exactly: the status line and three lowercase headers, with the accept value
// belonging to the sample key from RFC 6455.
TEST_F(Handshake, AcceptsWithExactlyThreeHeadersAndTheRfcAcceptValue) {
  const std::string expected_head = "HTTP/1.1 101 Switching Protocols\r\n"
                                    "connection: upgrade\r\n"
                                    "upgrade: websocket\r\n"
                                    "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // The second request also offers subprotocols, an extension and a foreign Origin; none changes
  // the answer, so none is echoed and the Origin is not checked.
  for (const std::string &extra : std::vector<std::string>{
           std::string(), std::string("Sec-WebSocket-Protocol: chat, superchat\r\n"
                                      "Sec-WebSocket-Extensions: permessage-deflate; "
                                      "client_max_window_bits\r\nOrigin: http://elsewhere\r\n")}) {
    WireClient client = connect();
    client.send_raw(client.request("GET", "/ws",
                                   "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                                       extra));
    auto answer = client.read_answer(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head, expected_head);
  }
}

// The key's form is not checked: any text gives a 28-character accept value, the base64 of a
// 20-byte SHA-1 digest, and the session that follows works.
TEST_F(Handshake, AcceptsKeysOfAnyFormAndTheSessionWorks) {
  for (const std::string &key :
       std::vector<std::string>{"not base64 at all!", std::string(200, 'k'), "x"}) {
    WireClient client = connect();
    client.send_raw(client.request("GET", "/ws", WireClient::upgrade_headers(key)));
    auto answer = client.read_answer(true);
    ASSERT_TRUE(answer) << key;
    EXPECT_EQ(answer->status, 101) << key;
    EXPECT_EQ(answer->header("sec-websocket-accept").value_or("").size(), 28u);
    client.send_text(hello_text);
    EXPECT_EQ(client.next_text(), board_text());
  }
}

TEST_F(Handshake, SucceedsWhileRemoteControlIsOffAndHelloIsRefused) {
  {
    // The shared config is written under config_mutex, as the server reads it.
    std::lock_guard lock(state->config_mutex);
    // Switched off directly, not through save(), so no board message is broadcast.
    state->current_config.settings.remote.enabled = false;
  }
  WireClient phone = connect();
  auto answer = phone.upgrade();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  phone.send_text(hello_text);
  // The handshake still succeeded; the refusal comes at hello as an error text, then a Close frame
  // with an empty payload.
  EXPECT_EQ(phone.next_text(),
            R"({"message":"Mac 側で「iPhone から操作」がオフになっています","type":"error"})");
  Frame close;
  ASSERT_EQ(phone.next_frame(close), WaitResult::frame);
  EXPECT_EQ(close.opcode, 8);
  EXPECT_EQ(close.payload, "");
}

TEST_F(Handshake, UpgradesAnAbsoluteFormRequest) {
  WireClient phone = connect();
  // An absolute-form target whose path is /ws is upgraded like /ws itself.
  phone.send_raw(phone.request("GET", "http://127.0.0.1:47321/ws", WireClient::upgrade_headers()));
  auto answer = phone.read_answer(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  EXPECT_EQ(answer->header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  phone.send_text(hello_text);
  EXPECT_EQ(phone.next_text(), board_text());
}

TEST_F(Handshake, TakesAFirstMessageSentTogetherWithTheRequest) {
  WireClient phone = connect();
  // The hello frame goes out in the same write as the request, so the server must keep the bytes
  // after the head for the session.
  phone.send_raw(phone.request("GET", "/ws", WireClient::upgrade_headers()) +
                 phone.frame_bytes(1, hello_text));
  auto answer = phone.read_answer(true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  EXPECT_EQ(phone.next_text(), board_text());
}

// ---------------------------------------------------------------------------
// The phone session.

class Session : public ServerFixture {};

TEST_F(Session, DropsASilentClientAfterTheDeadlineWithoutAnyFrame) {
  // Taken before the server can start its wait, so that a late test thread
  // cannot make the wait look short.
  const auto start = std::chrono::steady_clock::now();
  WireClient phone = connect();
  ASSERT_EQ(phone.upgrade()->status, 101);
  // Within 5 s the connection must end with no frame at all, not even Close, and no sooner than
  // 300 ms after the test began.
  EXPECT_TRUE(phone.closed_without_data(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// The deadline the program runs with: a drop seen well before it was no wait.
class RealDeadline : public ServerFixture {
protected:
  // The server runs with a 10 s first-message deadline, so a drop seen well before it comes from
  // the first item and not from the wait.
  void SetUp() override { start_server(std::chrono::milliseconds(10'000)); }
};

// Not even a Close frame: the connection just ends.
TEST_F(RealDeadline, DropsAClientWhoseFirstItemIsNotHelloWithoutSendingAnything) {
  struct FirstItem {
    std::string name;
    std::string bytes;
  };
  WireClient probe = connect();
  // Every item is a first frame other than a masked text hello with valid UTF-8; the last is only
  // the first 14 bytes of a frame over 16 MiB, which are 2 header bytes, 8 length bytes and the
  // 4-byte mask.
  const std::vector<FirstItem> items = {
      {"ping message", probe.frame_bytes(1, R"({"type":"ping"})")},
      {"run message", probe.frame_bytes(1, R"({"type":"run","buttonId":"x"})")},
      {"undecodable text", probe.frame_bytes(1, "hello")},
      {"binary message", probe.frame_bytes(2, hello_text)},
      {"protocol ping", probe.frame_bytes(9, "are you there")},
      {"protocol pong", probe.frame_bytes(10, "")},
      {"close frame", probe.frame_bytes(8, std::string("\x03\xe8", 2))},
      {"unmasked hello", probe.frame_bytes(1, hello_text, true, false)},
      {"hello of invalid UTF-8",
       probe.frame_bytes(1, std::string(R"({"type":"hello","code":")") + "\xc3\x28\"}")},
      {"reserved opcode", probe.frame_bytes(3, hello_text)},
      {"head of a frame over 16 MiB",
       probe.frame_bytes(1, std::string(16 * 1024 * 1024 + 1, ' ')).substr(0, 14)},
  };
  for (const auto &item : items) {
    WireClient phone = connect();
    ASSERT_EQ(phone.upgrade()->status, 101);
    phone.send_raw(item.bytes);
    // rest_until_closed gives every byte until the connection ends; empty means the server sent
    // nothing before dropping it.
    EXPECT_EQ(phone.rest_until_closed(5s), "") << item.name;
  }
}

TEST_F(Session, RefusesAWrongCodeWithErrorThenCloseWithoutStatus) {
  WireClient phone = connect();
  ASSERT_EQ(phone.upgrade()->status, 101);
  phone.send_text(R"({"type":"hello","code":"000000"})");
  EXPECT_EQ(phone.next_text(), R"({"message":"ペアリングコードが違います","type":"error"})");
  Frame close;
  ASSERT_EQ(phone.next_frame(close), WaitResult::frame);
  EXPECT_EQ(close.opcode, 8);
  // The Close frame carries no status code, and the connection then ends with nothing after it.
  EXPECT_EQ(close.payload, "");
  EXPECT_TRUE(phone.closed_without_data());
}

TEST_F(Session, SendsTheBoardInItsValueFormAfterTheRightCode) {
  WireClient phone = connect();
  ASSERT_EQ(phone.upgrade()->status, 101);
  // Leading and trailing whitespace around the code is accepted, and the code may come before the
  // type.
  phone.send_text(R"({"code":" 123456\n","type":"hello"})");
  const std::string text = phone.next_text();
  Config board;
  {
    std::lock_guard lock(state->config_mutex);
    // The board is copied under the lock; the expected message is its value form written
    // compactly, inside an object whose keys are config then type.
    board = clone_config(state->current_config);
  }
  EXPECT_EQ(text, "{\"config\":" + write_compact(config_to_value(board)) + ",\"type\":\"config\"}");
  EXPECT_TRUE(text.starts_with(R"({"config":)"));
  EXPECT_TRUE(text.ends_with(R"("type":"config"})"));
}

// After pairing, a second hello, a binary message and undecodable text each get no answer and do
// not end the session; the protocol ping is answered with a pong carrying its payload, and
// quiet_for checks that nothing else arrives before the array-form ping gets its pong.
TEST_F(Session, AnswersPingAndProtocolPingsAndIgnoresASecondHello) {
  WireClient phone = pair();
  phone.send_text(R"({"type":"hello","code":"nonsense"})");
  phone.send_frame(2, "binary");
  phone.send_text("not json");
  phone.send_frame(9, "probe");
  Frame pong_frame;
  ASSERT_EQ(phone.next_frame(pong_frame), WaitResult::frame);
  EXPECT_EQ(pong_frame.opcode, 10);
  EXPECT_EQ(pong_frame.payload, "probe");
  EXPECT_TRUE(phone.quiet_for(200ms));
  phone.send_text(R"(["ping"])");
  EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
}

TEST_F(Session, RunsAnUnknownButtonAndEchoesTheId) {
  WireClient phone = pair();
  // The id comes back as it was sent, quotes escaped again, with ok false and an error text.
  phone.send_text(R"({"type":"run","buttonId":"no such \"button\""})");
  EXPECT_EQ(
      phone.next_text(),
      R"({"buttonId":"no such \"button\"","error":"ボタンが見つかりません","ok":false,"type":"result"})");
}

// While the first run is held at the gate, the second run is not read at all, so no second waiter
// appears within 200 ms and nothing is sent; once the gate opens the answers come in order, the
// ping's last.
TEST_F(Session, ServesRunsOneAtATimeInOrder) {
  use_gated_press();
  WireClient phone = pair();
  phone.send_text(R"({"type":"run","buttonId":"fail"})");
  phone.send_text(R"({"type":"run","buttonId":"b2"})");
  phone.send_text(R"({"type":"ping"})");
  ASSERT_TRUE(gate.wait_for_waiters(1));
  // The second run is not read while the first one runs.
  EXPECT_FALSE(gate.wait_for_waiters(2, 200ms));
  EXPECT_TRUE(phone.quiet_for(100ms));
  gate.open();
  EXPECT_EQ(phone.next_text(),
            R"({"buttonId":"fail","error":"押せませんでした","ok":false,"type":"result"})");
  EXPECT_EQ(phone.next_text(), R"({"buttonId":"b2","error":null,"ok":true,"type":"result"})");
  EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
}

TEST_F(Session, AnswersWithTheRunTimeTextWhenThePressFails) {
  // The job throws; the result's error is the runtime's outcome text, which the session sends as
  // it is, escaped inside JSON.
  press = [](fw::AppHandle handle, std::string, server::PressDone done) {
    handle->runtime().spawn_blocking(
        [] { throw std::runtime_error("boom"); },
        [done](fw::Runtime::JobOutcome outcome) { done(std::unexpected(outcome.value_or("?"))); });
  };
  WireClient phone = pair();
  phone.send_text(R"({"type":"run","buttonId":"b"})");
  const std::string text = phone.next_text();
  EXPECT_TRUE(text.starts_with(R"({"buttonId":"b","error":"task )")) << text;
  EXPECT_NE(text.find(R"(panicked with message \"boom\")"), std::string::npos) << text;
  phone.send_text(R"({"type":"ping"})");
  // A failed press does not end the session.
  EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
}

// Three phones, two saves: each phone receives both, in order, byte for byte the text save() gave.
TEST_F(Session, ForwardsEverySaveByteForByteToEveryPhone) {
  std::vector<WireClient> phones;
  for (int i = 0; i < 3; ++i)
    phones.push_back(pair());
  const std::string first = save([](Config &c) { c.grid.rows = 7; });
  const std::string second = save([](Config &c) { c.pages.front().name = "ページ \"2\""; });
  for (auto &phone : phones) {
    EXPECT_EQ(phone.next_text(), first);
    EXPECT_EQ(phone.next_text(), second);
  }
}

TEST_F(Session, TellsEveryPhoneWhenRemoteControlIsSwitchedOff) {
  WireClient a = pair();
  WireClient b = pair();
  // Switching off through save() sends the board first, then the off message, then an empty Close,
  // and then the connection ends.
  const std::string board = save([](Config &c) { c.settings.remote.enabled = false; });
  for (WireClient *phone : {&a, &b}) {
    EXPECT_EQ(phone->next_text(), board);
    EXPECT_EQ(phone->next_text(), off_message);
    Frame close;
    ASSERT_EQ(phone->next_frame(close), WaitResult::frame);
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(close.payload, "");
    EXPECT_TRUE(phone->closed_without_data());
  }
}

// The switch is checked only after a handled message: a binary message changes nothing, while a
// ping is answered first and the off message follows.
TEST_F(Session, ChecksTheSwitchAfterEveryHandledMessage) {
  WireClient phone = pair();
  {
    std::lock_guard lock(state->config_mutex);
    state->current_config.settings.remote.enabled = false;
  }
  // A binary message is no handled message; a ping is, and is answered first.
  phone.send_frame(2, "x");
  EXPECT_TRUE(phone.quiet_for(150ms));
  phone.send_text(R"({"type":"ping"})");
  EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
  EXPECT_EQ(phone.next_text(), off_message);
}

TEST_F(Session, ChangingTheCodeEndsNoSession) {
  WireClient phone = pair();
  // A new code is broadcast as a board, but an already paired session goes on answering.
  const std::string board = save([](Config &c) { c.settings.remote.code = "999999"; });
  EXPECT_EQ(phone.next_text(), board);
  phone.send_text(R"({"type":"ping"})");
  EXPECT_EQ(phone.next_text(), R"({"type":"pong"})");
}

// Twenty saves pile up during the held run; after the result only indexes 4 to 19 arrive, the 16
// newest, oldest first, and the four oldest are skipped.
TEST_F(Session, SkipsWhatItMissedDuringASlowActionAndKeepsTheOldestFirst) {
  use_gated_press();
  WireClient phone = pair();
  phone.send_text(R"({"type":"run","buttonId":"slow"})");
  ASSERT_TRUE(gate.wait_for_waiters(1));
  std::vector<std::string> saved;
  for (int i = 0; i < 20; ++i) {
    saved.push_back(save([i](Config &c) { c.version = static_cast<std::uint32_t>(100 + i); }));
  }
  gate.open();
  EXPECT_EQ(phone.next_text(), R"({"buttonId":"slow","error":null,"ok":true,"type":"result"})");
  for (std::size_t i = 4; i < saved.size(); ++i)
    EXPECT_EQ(phone.next_text(), saved[i]) << i;
  // Nothing follows the kept saves.
  EXPECT_TRUE(phone.quiet_for(150ms));
}

TEST_F(Session, AnswersThePhonesCloseWithOneCloseFrameAndEnds) {
  struct Case {
    std::string name;
    std::string payload;
    std::string answer; // the layer echoes the status code (RFC 6455 section 5.5.1)
  };
  const std::vector<Case> cases = {
      {"no status", "", std::string("\x88\x02\x03\xe8", 4)},
      {"going away, with a reason",
       "\x03\xe9"
       "bye",
       std::string("\x88\x02\x03\xe9", 4)},
  };
  for (const auto &c : cases) {
    // Waits until no earlier session is listening, so each case starts after the last one's
    // session has ended.
    wait_for_no_receivers();
    WireClient phone = pair();
    phone.send_frame(8, c.payload);
    // Exactly one Close frame comes back, carrying a status code but no reason, and then the
    // connection ends.
    EXPECT_EQ(phone.rest_until_closed(), c.answer) << c.name;
  }
  wait_for_no_receivers();
}

// Whatever ends a paired phone's connection from its side, the session closes
// with a Close frame without a status code, once, and the connection ends.
TEST_F(Session, ClosesWithoutStatusAfterAReadErrorOrTheEndOfTheConnection) {
  struct Bad {
    std::string name;
    std::string bytes;       // sent after pairing
    bool half_close = false; // then the phone ends its side
    std::string expected;    // all that comes back before the connection ends
  };
  // A final Close frame with a zero length: the answer every bad case ends with.
  const std::string close_frame("\x88\x00", 2);
  WireClient probe = connect();
  const std::string ping = probe.frame_bytes(9, "probe");
  // frame_bytes takes the opcode and payload, then whether the frame is final and whether it is
  // masked, both true by default; invalid UTF-8 split across two frames must be caught on the
  // whole message, and a ping sent before the fault is still answered first.
  const std::vector<Bad> bad = {
      {"unmasked frame", probe.frame_bytes(1, R"({"type":"ping"})", true, false), false,
       close_frame},
      {"invalid UTF-8", probe.frame_bytes(1, "\xc3\x28"), false, close_frame},
      {"invalid UTF-8 over two frames",
       probe.frame_bytes(1, "\xe3\x81", false) + probe.frame_bytes(0, "x"), false, close_frame},
      {"reserved opcode", probe.frame_bytes(3, "x"), false, close_frame},
      {"fragmented ping", probe.frame_bytes(9, "x", false), false, close_frame},
      {"head of a frame over 16 MiB",
       probe.frame_bytes(2, std::string(16 * 1024 * 1024 + 1, 'a')).substr(0, 14), false,
       close_frame},
      {"the end of the connection", "", true, close_frame},
      {"a ping and the end of the connection", ping, true, "\x8a\x05probe" + close_frame},
      {"a ping, then an unmasked frame",
       ping + probe.frame_bytes(1, R"({"type":"ping"})", true, false), false,
       "\x8a\x05probe" + close_frame},
  };
  for (const auto &b : bad) {
    wait_for_no_receivers();
    WireClient phone = pair();
    phone.send_raw(b.bytes);
    if (b.half_close)
      phone.shutdown_send();
    EXPECT_EQ(phone.rest_until_closed(), b.expected) << b.name;
  }
  // A message of several frames, each within the limit, is read whole.
  wait_for_no_receivers();
  WireClient phone = pair();
  // Each frame is about 9 MiB, under the 16 MiB frame limit, and the whole message about 18 MiB,
  // under the 64 MiB message limit, so it is read whole and answered; the 20 s wait allows for the
  // transfer.
  const std::string half(9 * 1024 * 1024, ' ');
  phone.send_frame(1, R"({"type":"ping","pad":")" + half, false);
  phone.send_frame(0, half + "\"}", true);
  EXPECT_EQ(phone.next_text(std::chrono::seconds(20)), R"({"type":"pong"})");
}

TEST_F(Session, ClosesWithoutStatusAfterAMessageOver64MiB) {
  WireClient phone = pair();
  // Nine frames of 8 MiB make 72 MiB, past the 64 MiB limit; sending stops once a write fails
  // after the server closes.
  const std::string chunk(8 * 1024 * 1024, 'a');
  bool sent = true;
  for (int i = 0; i < 9 && sent; ++i) {
    sent = phone.try_send_raw(phone.frame_bytes(i == 0 ? 2 : 0, chunk, i == 8));
  }
  // All that comes back is a Close frame without a status code.
  EXPECT_EQ(phone.rest_until_closed(std::chrono::seconds(20)), std::string("\x88\x00", 2));
}

TEST_F(RealDeadline, ServesAHelloThatComesAfterNineSeconds) {
  WireClient phone = connect();
  ASSERT_EQ(phone.upgrade()->status, 101);
  // Nine seconds of silence stay under the 10 s deadline, so a hello sent then is still served.
  EXPECT_TRUE(phone.quiet_for(9s));
  phone.send_text(hello_text);
  EXPECT_EQ(phone.next_text(), board_text());
}

} // namespace
} // namespace quorrel::testing

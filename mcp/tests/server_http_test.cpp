// The endpoint over real sockets: bodies, batches, limits, connections, start and stop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "corvalen/json.hpp"
#include "inherited.hpp"
#include "server_fixture.hpp"

namespace corvalen {
namespace {

using testing::http_request;
using testing::HttpConnection;
using testing::ping;
using testing::pong;
using testing::ServerTest;
using testing::test_token;

// The id is null because none can be read from a body that does not parse. The keys stand in
// alphabetical order, as in the other expected replies.
constexpr const char* not_json =
    R"({"error":{"code":-32700,"message":"the body is not JSON"},"id":null,"jsonrpc":"2.0"})";
constexpr const char* over_limit = "Failed to buffer the request body: length limit exceeded";

using HttpTest = ServerTest;

// One chunk of a chunked body.
std::string fmt_chunk(const std::string& data) {
  // The length goes out in hexadecimal: the 40 bytes of ping give 28, and a mebibyte gives 100000.
  // A size_t of 64 bits has at most 16 digits, so 32 bytes hold it with its line end.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST_F(HttpTest, AnswersMessagesAndBatches) {
  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  // When nothing in the body calls for a reply, the status is 202 with no body. In a batch,
  // notifications, results, bare values and nested arrays drop out, and the other replies keep
  // their order. An unknown method is still an HTTP 200, with the error inside.
  const Case cases[] = {
      {ping, 200, pong},
      {"[]", 202, ""},
      {R"({"method":"notifications/initialized"})", 202, ""},
      {R"([{"method":"notifications/initialized"},{"id":9,"result":{}}])", 202, ""},
      {R"([{"id":"a","method":"ping"},{"method":"notifications/initialized"},{"id":2,"method":"ping"}])",
       200, R"([{"id":"a","jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {R"([{"id":1,"method":"nope"},7])", 200,
       R"([{"error":{"code":-32601,"message":"method not found: nope"},"id":1,"jsonrpc":"2.0"}])"},
      {R"([[{"id":1,"method":"ping"}]])", 202, ""},  // batches do not nest
      {"{", 400, not_json},
      {"", 400, not_json},
      {"  \n ", 400, not_json},
      {R"({"id":1,"method":"ping"} x)", 400, not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = send(post(c.body));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.answer);
    // An empty body must come without a content type.
    EXPECT_EQ(answer->has("content-type"), *c.answer != '\0');
    if (*c.answer != '\0') {
      EXPECT_EQ(answer->headers.at("content-type"), "application/json");
    }
  }
}

TEST_F(HttpTest, TheBodyIsReadBeforeAdmissionAndCappedAtTwoMebibytes) {
  // Exactly at the limit: white space around one message.
  std::string at_limit(server::body_limit, ' ');
  // Overwrites as many spaces as ping has characters, so the size stays exactly at the limit.
  // White space after the message is valid JSON.
  at_limit.replace(0, std::strlen(ping), ping);
  const auto admitted = send(post(at_limit));
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->status, 200);
  EXPECT_EQ(admitted->body, pong);

  // One byte over, with and without a token: refused before anything else, as plain text.
  const std::string over = at_limit + " ";
  const auto before_calls = host_->calls.load();
  // The second request has no token and the third also names a foreign host. Getting 413 for them
  // as well shows that the size is judged before either check.
  for (const auto& request : {post(over), http_request("POST", host_header(), "", over),
                              http_request("POST", "example.com", "", over)}) {
    const auto refused = send(request);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, over_limit);
    EXPECT_EQ(refused->headers.at("content-type"), "text/plain; charset=utf-8");
  }
  // The host's count of calls has not moved, so no refused body got as far as a tool.
  EXPECT_EQ(host_->calls.load(), before_calls);
}

TEST_F(HttpTest, ChunkedBodiesAreCappedAndBrokenOnesRefused) {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host_header() + "\r\n" + bearer() +
                           "Transfer-Encoding: chunked\r\n\r\n";
  // The chunk of length zero marks the end of the body.
  const std::string chunked_ping = fmt_chunk(ping) + "0\r\n\r\n";
  const auto answered = send(head + chunked_ping);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->body, pong);

  HttpConnection big(port());
  big.send(head);
  const std::string chunk = fmt_chunk(std::string(1024 * 1024, ' '));
  // The third mebibyte goes over the limit, and no closing chunk follows, so the server has to
  // refuse while the body is still open. It may close early, and then send() returns false and
  // ends the loop.
  for (int i = 0; i < 3 && big.send(chunk); ++i) {
  }
  const auto refused = big.receive();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, over_limit);

  // Not a hexadecimal length, so the body's framing is broken and its end cannot be found.
  const auto broken = send(head + "zz\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(broken->body.starts_with("Failed to buffer the request body: ")) << broken->body;
}

TEST_F(HttpTest, ExpectContinueIsAnsweredBeforeTheBody) {
  HttpConnection connection(port());
  const std::string body = ping;
  connection.send("POST /mcp HTTP/1.1\r\nHost: " + host_header() + "\r\n" + bearer() +
                  "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n");
  // receive() passes over 1xx answers unless told otherwise. The body is held back until this one
  // comes, as a client using Expect would do.
  const auto interim = connection.receive(true);
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  connection.send(body);
  const auto answer = connection.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, pong);

  // Too long a body is refused at once, without inviting it.
  HttpConnection too_long(port());
  // The announced length is 3 times 1024 times 1024, a mebibyte over the limit. No body is sent,
  // so the server has to decide from the headers.
  too_long.send("POST /mcp HTTP/1.1\r\nHost: " + host_header() +
                "\r\nExpect: 100-continue\r\nContent-Length: 3145728\r\n\r\n");
  // Asks for interim answers too, so a 100 sent before the refusal would fail the test.
  const auto refused = too_long.receive(true);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
}

TEST_F(HttpTest, OtherPathsMethodsAndBrokenRequestsGetTheHttpDefaults) {
  // The two wrong paths and the PUT carry a good host and token, so only the route or the method
  // can be what is refused. In the last case the value alone is as long as the header limit, and
  // its name takes it over.
  const std::pair<std::string, int> cases[] = {
      {http_request("POST", host_header(), bearer(), ping, "/"), 404},
      {http_request("POST", host_header(), bearer(), ping, "/mcp/"), 404},
      {http_request("PUT", host_header(), bearer(), ping), 405},
      {http_request("OPTIONS", host_header(), ""), 405},
      {"NOT HTTP\r\n\r\n", 400},
      {"GET /mcp HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET /mcp HTTP/1.1\r\nX: " + std::string(server::header_limit, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& [request, status] : cases) {
    // Cut short to keep the oversized header out of a failure's message.
    SCOPED_TRACE(request.substr(0, 40));
    const auto answer = send(request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "");
  }
  // A query does not change the route.
  const auto queried = send(http_request("POST", host_header(), bearer(), ping, "/mcp?x=1"));
  ASSERT_TRUE(queried.has_value());
  EXPECT_EQ(queried->body, pong);
}

TEST_F(HttpTest, KeepsConnectionsAliveAcrossRequestsAndRefusals) {
  HttpConnection connection(port());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(connection.send(post(ping)));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, pong);
    // This request has a body but no token. The server must take that body off the connection even
    // as it refuses, or its bytes would be read as the start of the next request.
    ASSERT_TRUE(connection.send(http_request("POST", host_header(), "", ping)));
    const auto refused = connection.receive();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
  }
  // Pipelined requests are answered in order.
  ASSERT_TRUE(
      connection.send(post(R"({"id":1,"method":"ping"})") + post(R"({"id":2,"method":"ping"})")));
  // Both answers may arrive in one read; the client keeps the surplus in its buffer for the next
  // call.
  EXPECT_EQ(connection.receive()->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(connection.receive()->body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // A client that asks for the connection to close gets that.
  ASSERT_TRUE(connection.send(post(ping, "Connection: close\r\n")));
  EXPECT_EQ(connection.receive()->body, pong);
  EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(HttpTest, SixtyFourClientsOfAThousandRequestsEachAllGetTheirAnswers) {
  constexpr int clients = 64;
  constexpr int requests = 1000;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      HttpConnection connection(port());
      for (int r = 0; r < requests; ++r) {
        // Numbers from 0 to 63999, no two alike, so an answer that went to the wrong client or
        // request does not match.
        const std::string id = std::to_string(c * requests + r);
        if (!connection.send(post(R"({"method":"ping","id":)" + id + "}"))) {
          // A client that gives up leaves its remaining requests uncounted, so the total at the
          // end falls short and the test fails.
          return;
        }
        const auto answer = connection.receive();
        if (!answer) {
          return;
        }
        if (answer->status == 200 &&
            answer->body == R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})") {
          ++right;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(right.load(), clients * requests);
}

TEST_F(HttpTest, AClientTricklingItsHeadersDelaysNoOne) {
  // The slow client holds back its last byte until the others are through, so a server that
  // waited on it would never answer them.
  std::atomic<bool> others_done{false};
  std::optional<testing::HttpAnswer> slow_answer;
  std::thread slow([&] {
    HttpConnection connection(port());
    const std::string request = post(ping);
    // Stops one byte short of the end; the last byte of the body is sent further down.
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
      connection.send(request.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (!others_done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    connection.send(request.substr(request.size() - 1));
    slow_answer = connection.receive();
  });
  for (int i = 0; i < 50; ++i) {
    // Opens a new connection each time, so the server must also go on accepting while the slow one
    // is open.
    const auto answer = send(post(ping));
    EXPECT_EQ(answer ? answer->body : "no answer", pong);
  }
  // Has to come before the join: the slow thread waits for this flag and would otherwise never
  // end.
  others_done = true;
  slow.join();
  ASSERT_TRUE(slow_answer.has_value());
  EXPECT_EQ(slow_answer->body, pong);
}

TEST_F(HttpTest, SilentConnectionsAreClosedWhileASlowSenderIsServed) {
  const auto started = std::chrono::steady_clock::now();
  // A client sending a byte at a time, over longer than the idle limit in all.
  const std::string request = post(ping);
  // Spreads the idle limit plus two seconds over the bytes. The whole request outlasts the limit
  // while each gap stays far below it, so the limit has to run from the last byte received and not
  // from the start.
  const auto pause =
      std::chrono::milliseconds(server::idle_limit + std::chrono::seconds(2)) / request.size();
  std::optional<testing::HttpAnswer> slow_answer;
  std::thread slow([&] {
    HttpConnection connection(port(), 60);
    for (const char c : request) {
      connection.send(std::string(1, c));
      std::this_thread::sleep_for(pause);
    }
    slow_answer = connection.receive();
  });
  // Three ways to go quiet: no byte sent, half a request sent, and a full exchange followed by
  // silence. Their read timeout is 60 seconds, well beyond the time allowed below.
  HttpConnection silent(port(), 60);
  HttpConnection half_sent(port(), 60);
  half_sent.send(request.substr(0, request.size() / 2));
  HttpConnection after_an_answer(port(), 60);
  after_an_answer.send(post(ping));
  ASSERT_TRUE(after_an_answer.receive().has_value());
  for (HttpConnection* connection : {&silent, &half_sent, &after_an_answer}) {
    // This is also true when the client's own read times out, so the elapsed time has to be
    // checked with it.
    EXPECT_TRUE(connection->closed_by_server());
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              server::idle_limit + std::chrono::seconds(5));  // not the read's 60 s
  }
  slow.join();
  ASSERT_TRUE(slow_answer.has_value());
  EXPECT_EQ(slow_answer->body, pong);
  // Confirms that the slow request really did last longer than the idle limit; without that, its
  // answer would prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - started, server::idle_limit);
}

TEST_F(HttpTest, ReleasingTheServerClosesIdleConnectionsAndStopsAccepting) {
  HttpConnection idle(port());
  ASSERT_TRUE(idle.send(post(ping)));
  ASSERT_TRUE(idle.receive().has_value());
  // port() asks the server object, which the next line destroys, so the number is saved first.
  const auto bound = port();
  server_.reset();
  EXPECT_TRUE(idle.closed_by_server());
  bool refused = false;
  // Allows about a second for the listener to go, trying every 10 ms until a connection is
  // refused.
  for (int i = 0; i < 100 && !refused; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(bound);
    refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    if (!refused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(refused);
}

TEST_F(HttpTest, AChildStartedMeanwhileHoldsNeitherTheListenerNorAConnection) {
  HttpConnection client(port());
  ASSERT_TRUE(client.send(post(ping)));
  ASSERT_TRUE(client.receive().has_value());  // accepted, and kept alive
  // A socket shows up in the listing as a link to "socket:" and a number. The client's socket is
  // close-on-exec and server and client share this process, so a match would point to the listener
  // or the accepted connection.
  EXPECT_EQ(testing::inherited_descriptors().find("socket:"), std::string::npos);
}

TEST(ServerStart, FallsBackToAFreePortOnlyWhenTheAddressIsInUse) {
  testing::TestRuntime runtime;
  auto host = std::make_shared<testing::TestHost>();
  auto first = server::start(runtime.io(), runtime.blocking(), test_token, host, 0);
  ASSERT_TRUE(first.has_value());
  // The first server still holds this port, so binding it fails as in use and a free one is taken
  // instead.
  auto second = server::start(runtime.io(), runtime.blocking(), test_token, host, first->port());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->port(), first->port());
  EXPECT_EQ(second->url(), "http://127.0.0.1:" + std::to_string(second->port()) + "/mcp");

  // The Host check names the bound port, not the one asked for.
  const auto asked = http_request("POST", "127.0.0.1:" + std::to_string(first->port()),
                                  "Authorization: Bearer " + test_token + "\r\n", ping);
  // The request reaches the second server but names the first one's port in its Host header, which
  // must give 403 despite the right token.
  const auto answer = testing::exchange(second->port(), asked);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 403);
}

TEST(ServerStart, ToolCallsGoToABlockingThreadAndAFailedHandOverAnswers500) {
  testing::TestRuntime runtime;
  auto host = std::make_shared<testing::TestHost>();
  std::atomic<int> jobs{0};
  const server::BlockingRunner pool = runtime.blocking();
  // Stands between the server and the real pool: it counts the hand-overs and throws on the first,
  // for which jobs++ still gives 0. It holds pool and jobs by reference, so both are declared
  // before the server and outlive it.
  server::BlockingRunner refusing_first = [&](std::function<void()> job) {
    if (jobs++ == 0) {
      throw std::runtime_error("no thread");
    }
    pool(std::move(job));
  };
  auto running = server::start(runtime.io(), refusing_first, test_token, host, 0);
  ASSERT_TRUE(running.has_value());
  const auto request = [&](const std::string& body) {
    return testing::exchange(running->port(),
                             http_request("POST", "127.0.0.1:" + std::to_string(running->port()),
                                          "Authorization: Bearer " + test_token + "\r\n", body));
  };
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"x"}})";
  const auto failed = request(call);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  // The id is null although the call had id 1: the failure is answered for the request as a whole.
  EXPECT_EQ(failed->body,
            R"({"error":{"code":-32000,"message":"the tool failed unexpectedly"},"id":null,)"
            R"("jsonrpc":"2.0"})");
  // The server has to recover from the failed hand-over. Ping and call go over as one job, so the
  // count rises by one for the batch, not by one for each message.
  const auto next = request("[" + std::string(ping) + "," + call + "]");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
  EXPECT_TRUE(next->body.starts_with(std::string("[") + pong +
                                     R"(,{"id":1,"jsonrpc":"2.0","result":{"content":)"))
      << next->body;
  EXPECT_EQ(jobs.load(), 2);
  // Quick work that never waits is answered without a hand-over.
  const auto quick = request(R"([{"id":1,"method":"initialize"},{"id":2,"method":"tools/list"}])");
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->status, 200);
  // Still the failed hand-over and the batch: neither initialize nor tools/list took a blocking
  // thread.
  EXPECT_EQ(jobs.load(), 2);
}

}  // namespace
}  // namespace corvalen

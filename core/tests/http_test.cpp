/*
 * Runs the HTTP client against a loopback server inside the test process, which picks a canned
 * reply by the request's target. Each test asks for one or more targets and checks the body, the
 * status or the error that comes back. `http::get` covers whole replies held in memory, while
 * `http::Client().send` with an `on_body` receiver covers bodies handed over in pieces. Limits on
 * size and stalling are passed per call, so the tests can use small ones and also check the
 * default.
 */
#include "corvalen/http.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "loopback_http.hpp"
#include "scoped_variable.hpp"

namespace corvalen {
namespace {

using ::testing::HasSubstr;
using testing::http_reply;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::ScopedVariable;

// 1 MiB, the 1048576 that the refusal messages quote. It is small enough to build bodies of
// exactly this size and one byte more.
constexpr std::uint64_t small_limit = 1024 * 1024;

// Targets are compared whole, and an unknown one gets an empty 404.
HttpReply route(const std::string& target) {
  if (target == "/ok") {
    return http_reply(200, "Content-Type: image/png\r\n", "png bytes");
  }
  if (target == "/no-type") {
    return http_reply(200, "", "bytes");
  }
  // The type holds a two-byte UTF-8 letter, so it is not plain ASCII.
  if (target == "/odd-type") {
    return http_reply(200, "Content-Type: image/p\xc3\xa9ng\r\n", "bytes");
  }
  if (target == "/missing") {
    return http_reply(404, "Content-Type: text/html\r\n", "<h1>gone</h1>");
  }
  if (target == "/broken") {
    return http_reply(500, "", "");
  }
  // The location is relative, so following it leads back to `/ok` on the same server.
  if (target == "/moved") {
    return http_reply(302, "Location: /ok\r\n", "");
  }
  if (target == "/to-file") {
    return http_reply(302, "Location: file:///etc/passwd\r\n", "");
  }
  if (target == "/to-ftp") {
    return http_reply(301, "Location: ftp://127.0.0.1/x\r\n", "");
  }
  if (target == "/exactly-limit") {
    return http_reply(200, "", std::string(small_limit, 'x'));
  }
  if (target == "/over-limit") {
    return http_reply(200, "", std::string(small_limit + 1, 'x'));
  }
  if (target == "/over-limit-unsized") {
    // No length: the body ends when the connection closes, so only the bytes tell.
    return HttpReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                     std::string(small_limit + 1, 'x')};
  }
  // Announces 2 GiB plus one byte but sends no body, so a refusal can rest only on the length in
  // the head.
  if (target == "/claims-huge") {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\n\r\n", true};
  }
  if (target == "/large") {
    return http_reply(200, "", std::string(8 * small_limit, 'y'));
  }
  // Promises 100 bytes and sends five, so the body stays incomplete after the status is known.
  if (target == "/stalls-in-body") {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", true};
  }
  if (target == "/stalls-before-head") {
    return HttpReply{"", true};
  }
  return http_reply(404, "", "");
}

// GoogleTest builds the fixture anew for each test, so the request count of `server_` starts at
// zero every time. `short_limits_` pairs the small body limit with one second for the stalled
// transfers.
class HttpGet : public ::testing::Test {
 protected:
  LoopbackHttp server_{route};
  http::Limits short_limits_{small_limit, std::chrono::seconds(1)};
};

TEST_F(HttpGet, ReadsStatusContentTypeAndBody) {
  const auto got = http::get(server_.url("/ok"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->content_type, "image/png");
  EXPECT_EQ(got->body, "png bytes");
}

TEST_F(HttpGet, ContentTypeIsEmptyWhenAbsentOrNotPlainAscii) {
  for (const char* target : {"/no-type", "/odd-type"}) {
    const auto got = http::get(server_.url(target));
    ASSERT_TRUE(got) << target << ": " << got.error().message;
    EXPECT_EQ(got->content_type, "") << target;
    EXPECT_EQ(got->body, "bytes") << target;
  }
}

TEST_F(HttpGet, StatusOf400OrAboveFails) {
  EXPECT_EQ(http::get(server_.url("/missing")).error().message, "http status: 404");
  EXPECT_EQ(http::get(server_.url("/broken")).error().message, "http status: 500");
}

TEST_F(HttpGet, FollowsRedirectsToHttp) {
  const auto got = http::get(server_.url("/moved"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "png bytes");
}

TEST_F(HttpGet, RefusesRedirectsToOtherSchemes) {
  for (const char* target : {"/to-file", "/to-ftp"}) {
    const auto got = http::get(server_.url(target));
    ASSERT_FALSE(got) << target << " gave " << got->body;
    EXPECT_THAT(got.error().message, HasSubstr("not supported")) << target;
  }
  // One request per redirect: the server saw the first request of each pair and nothing further.
  EXPECT_EQ(server_.requests(), 2);
}

TEST_F(HttpGet, RefusesOtherSchemesOutright) {
  EXPECT_FALSE(http::get("file:///etc/passwd"));
  EXPECT_FALSE(http::get("ftp://127.0.0.1/x"));
}

TEST_F(HttpGet, BodyLimitCountsEveryByte) {
  // A body of exactly the limit still passes; only the byte after it is refused.
  const auto at_limit = http::get(server_.url("/exactly-limit"), short_limits_);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->body.size(), small_limit);

  const std::string over = "the response body is larger than request limit: 1048576";
  // The first reply may be refused by its announced length, the second only by counting what
  // arrives. Both must give the same message.
  EXPECT_EQ(http::get(server_.url("/over-limit"), short_limits_).error().message, over);
  EXPECT_EQ(http::get(server_.url("/over-limit-unsized"), short_limits_).error().message, over);
}

TEST_F(HttpGet, DefaultLimitRefusesABodyAnnouncedLargerThan2GiB) {
  EXPECT_EQ(http::get(server_.url("/claims-huge")).error().message,
            "the response body is larger than request limit: 2147483648");
}

TEST_F(HttpGet, ReadsALargeBodyWhole) {
  const auto got = http::get(server_.url("/large"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, std::string(8 * small_limit, 'y'));
}

TEST_F(HttpGet, GivesUpOnATransferThatMovesNothing) {
  for (const char* target : {"/stalls-in-body", "/stalls-before-head"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto got = http::get(server_.url(target), short_limits_);
    ASSERT_FALSE(got) << target;
    EXPECT_THAT(got.error().message, HasSubstr("too slow")) << target;
    // The bound is far above the one-second limit, so a slow machine does not fail the test but a
    // transfer that hangs does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << target;
  }
}

TEST_F(HttpGet, ReportsTheClientsDescriptionWhenNothingListens) {
  int port = 0;
  {
    // The server lives only in this block. Once it is destroyed its port is a valid number with no
    // listener behind it.
    LoopbackHttp gone(route);
    port = gone.port();
  }
  const auto got = http::get("http://127.0.0.1:" + std::to_string(port) + "/ok");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, HasSubstr("connect"));
}

TEST_F(HttpGet, LoopbackIsNeverSentThroughAnEnvironmentProxy) {
  // Nothing listens on port 9 of the loopback interface: a request sent there would fail.
  ScopedVariable http_proxy("http_proxy", "http://127.0.0.1:9");
  ScopedVariable all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  // Exempts an unrelated host only, so these variables alone would not spare the loopback address
  // from the proxy.
  ScopedVariable no_proxy("no_proxy", "example.invalid");
  const auto got = http::get(server_.url("/ok"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "png bytes");
}

TEST_F(HttpGet, StreamsTheBodyInSmallPiecesWithItsStatus) {
  std::size_t received = 0;
  std::size_t largest = 0;
  long seen_status = 0;
  http::Request request{.url = server_.url("/large")};
  // Also checks the content as it passes: a byte other than 'y' makes the receiver answer false,
  // which stops the transfer and fails the test.
  request.on_body = [&](long status, std::string_view piece) {
    seen_status = status;
    received += piece.size();
    largest = std::max(largest, piece.size());
    return piece.find_first_not_of('y') == std::string_view::npos;
  };
  const auto got = http::Client().send(request);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(seen_status, 200);
  // The pieces went to the receiver, so the response does not hold the body a second time.
  EXPECT_EQ(got->body, "");
  EXPECT_EQ(received, 8 * small_limit);
  EXPECT_LE(largest, 8192u);
}

// Every network socket the process holds while a transfer runs, the client's connection among
// them, must be close-on-exec, so no child started meanwhile inherits it. (libcurl's own wake-up
// socket pairs are local and carry no data; it gives no way to mark them.)
TEST_F(HttpGet, TheConnectionIsCloseOnExec) {
  std::vector<int> inheritable;
  int connections = 0;
  http::Request request{.url = server_.url("/large")};
  // Looks at the open descriptors from inside the receiver, because the client's connection is
  // sure to exist at that moment.
  request.on_body = [&](long, std::string_view) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      // Descriptors that are not sockets, such as the one reading this directory, fail
      // `getsockname`. Local sockets are passed over by their address family.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
          (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
        continue;
      }
      ++connections;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
        inheritable.push_back(fd);
      }
    }
    // One look is enough. Answering false ends the transfer early, which is why its result is
    // ignored below.
    return false;
  };
  (void)http::Client().send(request);
  EXPECT_GE(connections, 3);  // the server's listener, its side and the client's side
  EXPECT_THAT(inheritable, ::testing::IsEmpty());
}

TEST_F(HttpGet, AReceiverThatSaysNoStopsTheTransfer) {
  int pieces = 0;
  http::Request request{.url = server_.url("/large")};
  // Answers true for the first and second piece and false for the third. A final count of three
  // therefore shows that no piece was delivered after the refusal.
  request.on_body = [&](long, std::string_view) { return ++pieces < 3; };
  const auto got = http::Client().send(request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, http::HttpError::Kind::stopped);
  EXPECT_EQ(got.error().status, 200);
  EXPECT_EQ(pieces, 3);
}

TEST_F(HttpGet, AFailureAfterTheHeadKeepsTheStatus) {
  const auto in_body = http::get(server_.url("/stalls-in-body"), short_limits_);
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error().kind, http::HttpError::Kind::transfer);
  EXPECT_EQ(in_body.error().status, 200);
  const auto before_head = http::get(server_.url("/stalls-before-head"), short_limits_);
  ASSERT_FALSE(before_head);
  // Zero stands for a transfer that failed before any status arrived.
  EXPECT_EQ(before_head.error().status, 0);
}

TEST(HttpStatusText, NamesTheStandardReason) {
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  // 599 has no standard reason, so the text is the number alone, without a trailing space.
  EXPECT_EQ(http::status_text(599), "599");
}

}  // namespace
}  // namespace corvalen

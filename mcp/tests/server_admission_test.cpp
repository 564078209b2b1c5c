// The admission checks over real sockets: Host, then Origin, then the bearer token.

#include <gtest/gtest.h>

#include <filesystem>

#include "corvalen/process.hpp"
#include "server_fixture.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

using testing::http_request;
using testing::ping;
using testing::pong;
using testing::ServerTest;
using testing::test_token;

// The refusals carry a null id. A GET, which has no body to take an id from, gets the token
// refusal in the same form.
constexpr const char* wrong_host =
    R"({"error":{"code":-32000,"message":"this server only answers requests addressed to )"
    R"(127.0.0.1"},"id":null,"jsonrpc":"2.0"})";
constexpr const char* web_page =
    R"({"error":{"code":-32000,"message":"requests from web pages are refused"},"id":null,)"
    R"("jsonrpc":"2.0"})";
constexpr const char* wrong_token =
    R"({"error":{"code":-32000,"message":"missing or wrong bearer token; copy the connection )"
    R"(settings from Corvalen"},"id":null,"jsonrpc":"2.0"})";

struct Case {
  std::string name;
  std::string host;     // "" leaves the Host header out
  // Each line brings its own \r\n, so lines can be joined by plain concatenation, as in
  // origin(value) + token.
  std::string headers;  // whole lines
  int status;
  const char* body;
};

class AdmissionTest : public ServerTest {
 protected:
  // Sends the same ping for each case and varies only the Host and the other headers, so a
  // different outcome can only come from the admission checks. Refusals have to be JSON as well,
  // which the content type check covers.
  void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto answer = send(http_request("POST", c.host, c.headers, ping));
      // Leaves the function on failure, so one lost answer ends the whole table.
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, c.status);
      EXPECT_EQ(answer->body, c.body);
      EXPECT_EQ(answer->headers.at("content-type"), "application/json");
    }
  }

  [[nodiscard]] std::string port_text() const { return std::to_string(port()); }
};

TEST_F(AdmissionTest, HostMustNameThisServerExactly) {
  const std::string token = bearer();
  // Any port but the server's own: 47130, or 47131 if the server happens to have 47130.
  const std::string other_port = std::to_string(port() == 47130 ? 47131 : 47130);
  // The row with a longer value adds a 0 to the port, so 47130 would become 471300; a comparison
  // of the beginning alone would let it through.
  expect_cases({
      {"127.0.0.1 with the port", "127.0.0.1:" + port_text(), token, 200, pong},
      {"localhost with the port", "localhost:" + port_text(), token, 200, pong},
      {"no Host", "", token, 403, wrong_host},
      {"no port", "127.0.0.1", token, 403, wrong_host},
      {"another port", "127.0.0.1:" + other_port, token, 403, wrong_host},
      {"upper-case localhost", "LOCALHOST:" + port_text(), token, 403, wrong_host},
      {"IPv6 loopback", "[::1]:" + port_text(), token, 403, wrong_host},
      {"another host", "example.com:" + port_text(), token, 403, wrong_host},
      {"a longer value", "127.0.0.1:" + port_text() + "0", token, 403, wrong_host},
      {"not text", "127.0.0.1:" + port_text() + "\xff", token, 403, wrong_host},
      {"wrong host and wrong token", "127.0.0.2:" + port_text(), bearer("x"), 403, wrong_host},
  });
}

TEST_F(AdmissionTest, OnlyLocalOriginsPass) {
  const std::string host = "127.0.0.1:" + port_text();
  const std::string token = bearer();
  const auto origin = [](const std::string& value) { return "Origin: " + value + "\r\n"; };
  std::vector<Case> cases = {
      {"no Origin", host, token, 200, pong},
      {"the window's own", host, origin("corvalen://localhost") + token, 200, pong}};
  for (const char* passes :
       {"http://localhost", "http://127.0.0.1", "https://localhost:3000", "http://127.0.0.1:8080/x",
        "https://127.0.0.1/path", "corvalen://127.0.0.1", "http://localhost/"}) {
    cases.push_back({passes, host, origin(passes) + token, 200, pong});
  }
  for (const char* refused :
       {"null", "http://127.0.0.1.example.com", "http://user@localhost", "http://example.com",
        "ftp://localhost", "HTTP://localhost", "http://LOCALHOST", "file://", "localhost",
        "corvalen://example.com", "http://[::1]"}) {
    cases.push_back({refused, host, origin(refused) + token, 403, web_page});
  }
  // A header that is present but empty is refused, unlike one that is absent.
  cases.push_back({"empty", host, "Origin:\r\n" + token, 403, web_page});
  cases.push_back(
      {"not text is not judged", host, origin("http://\xe9vil.com") + token, 200, pong});
  // The 403 in place of a 401 shows that Origin is checked before the token.
  cases.push_back({"wrong origin and wrong token", host, origin("http://evil.com") + bearer("x"),
                   403, web_page});
  expect_cases(cases);
}

// Spaces and tabs around the token are dropped, but the scheme must be written Bearer and the
// token must match from its first character to its last.
TEST_F(AdmissionTest, BearerTokenMustMatchWhole) {
  const std::string host = "127.0.0.1:" + port_text();
  const auto authorization = [](const std::string& value) {
    return "Authorization: " + value + "\r\n";
  };
  // The row with a different last character keeps 63 characters and adds a 0. It tests what it
  // says only while test_token has 64 characters and does not end in 0; otherwise it would send a
  // wrong length or the token itself.
  expect_cases({
      {"the token", host, authorization("Bearer " + test_token), 200, pong},
      {"extra spaces", host, authorization("Bearer    " + test_token + "   "), 200, pong},
      {"a tab after", host, authorization("Bearer " + test_token + "\t"), 200, pong},
      {"no header", host, "", 401, wrong_token},
      {"lower-case scheme", host, authorization("bearer " + test_token), 401, wrong_token},
      {"no space", host, authorization("Bearer" + test_token), 401, wrong_token},
      {"another scheme", host, authorization("Basic " + test_token), 401, wrong_token},
      {"one character short", host, authorization("Bearer " + test_token.substr(1)), 401,
       wrong_token},
      {"one character more", host, authorization("Bearer " + test_token + "0"), 401, wrong_token},
      {"last character differs", host, authorization("Bearer " + test_token.substr(0, 63) + "0"),
       401, wrong_token},
      {"not text", host, authorization("Bearer " + test_token + "\xff"), 401, wrong_token},
      {"empty", host, authorization(""), 401, wrong_token},
  });
}

// Repeated headers are not merged or searched for a good one: a wrong first token is refused even
// if the right one follows, and a wrong second one does no harm.
TEST_F(AdmissionTest, TheFirstValueOfEachHeaderCounts) {
  const std::string host = "127.0.0.1:" + port_text();
  expect_cases({
      {"second Host wrong", host, "Host: example.com\r\n" + bearer(), 200, pong},
      {"second token wrong", host, bearer() + bearer("x"), 200, pong},
      {"first token wrong", host, bearer("x") + bearer(), 401, wrong_token},
  });
}

// GET and DELETE pass the same admission checks as POST before the method is looked at. Only an
// admitted request learns that the method is not offered, with 405 and an empty body; the others
// get 401 or 403.
TEST_F(AdmissionTest, StreamsAreRefusedOrNotOffered) {
  const std::string host = "127.0.0.1:" + port_text();
  for (const char* method : {"GET", "DELETE"}) {
    SCOPED_TRACE(method);
    const auto admitted = send(http_request(method, host, bearer()));
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->status, 405);
    EXPECT_EQ(admitted->body, "");
    EXPECT_FALSE(admitted->has("allow"));
    EXPECT_FALSE(admitted->has("content-type"));

    const auto no_token = send(http_request(method, host, ""));
    ASSERT_TRUE(no_token.has_value());
    EXPECT_EQ(no_token->status, 401);
    EXPECT_EQ(no_token->body, wrong_token);

    // The token is right here, so the 403 comes from the port in Host alone.
    const auto elsewhere = send(http_request(method, "localhost:1", bearer()));
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->status, 403);
  }
}

TEST_F(AdmissionTest, APreflightNeverSucceedsAndNoAnswerAllowsOtherOrigins) {
  const std::string host = "127.0.0.1:" + port_text();
  const std::string preflight_headers =
      "Origin: http://localhost\r\nAccess-Control-Request-Method: POST\r\n"
      "Access-Control-Request-Headers: authorization, content-type\r\n";
  // A browser sends a preflight without the token, so this request has none. Any error status will
  // do, since a browser goes on only after a successful answer.
  const auto preflight = send(http_request("OPTIONS", host, preflight_headers));
  ASSERT_TRUE(preflight.has_value());
  EXPECT_GE(preflight->status, 400);
  // An OPTIONS with the token, an admitted POST and a refused POST: no kind of answer may carry a
  // header that opens it to other origins.
  for (const auto& request :
       {http_request("OPTIONS", host, preflight_headers + bearer()),
        http_request("POST", host, "Origin: http://localhost\r\n" + bearer(), ping),
        http_request("POST", host, "Origin: http://evil.com\r\n", ping)}) {
    const auto answer = send(request);
    ASSERT_TRUE(answer.has_value());
    for (const auto& [name, value] : answer->headers) {
      EXPECT_FALSE(name.starts_with("access-control-")) << name;
    }
  }
}

// curl, a real client, over the same table's corners.
TEST_F(AdmissionTest, CurlSeesTheRefusals) {
  const testing::TempFolder folder;
  const auto big_body = folder.path() / "big.json";
  {
    // An opening bracket, spaces and a closing bracket form a valid JSON array, so only the size
    // can be the reason for the refusal. It is sent without a token and gets 413, not 401, so the
    // size limit acts before the token check.
    std::string three_mib(3 * 1024 * 1024, ' ');
    three_mib.front() = '[';
    three_mib.back() = ']';
    testing::put_file(big_body, three_mib);
  }
  const auto ping_body = folder.path() / "ping.json";
  testing::put_file(ping_body, ping);
  struct CurlCase {
    const char* name;
    std::vector<std::string> args;
    std::string status;
    std::string body;
  };
  const std::string url = server_->url();
  // The @ makes curl read the body from the file. With --data-binary curl sends a POST with the
  // bytes unchanged; the cases without it are GET requests.
  const std::string data = "@" + ping_body.string();
  // The case with an empty Expect header stops curl from asking for a 100-continue first, so the
  // body is sent without waiting for the server's consent.
  const std::vector<CurlCase> cases = {
      {"admitted",
       {"-H", "Authorization: Bearer " + test_token, "--data-binary", data},
       "200",
       pong},
      {"lower-case bearer",
       {"-H", "Authorization: bearer " + test_token, "--data-binary", data},
       "401",
       wrong_token},
      {"a web page",
       {"-H", "Origin: https://evil.example", "--data-binary", data},
       "403",
       web_page},
      {"3 MiB without a token",
       {"--data-binary", "@" + big_body.string()},
       "413",
       "Failed to buffer the request body: length limit exceeded"},
      {"3 MiB without a token, no 100-continue",
       {"-H", "Expect:", "--data-binary", "@" + big_body.string()},
       "413",
       "Failed to buffer the request body: length limit exceeded"},
      {"GET without a token", {}, "401", wrong_token},
      {"GET with the token", {"-H", "Authorization: Bearer " + test_token}, "405", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process::Command command;
    command.program = "/usr/bin/curl";
    // The body goes to standard output and -w adds a newline and the status, so the GET with the
    // token, which has an empty body, prints "\n405".
    command.args = {
        "-sS", "-o", "-", "-w", "\n%{http_code}", "-H", "Content-Type: application/json"};
    command.args.insert(command.args.end(), c.args.begin(), c.args.end());
    command.args.push_back(url);
    const auto ran = process::run(command);
    ASSERT_TRUE(ran.has_value());
    // Without -f curl also exits with 0 for a 4xx status, so this checks that the transfer worked,
    // not that the request was admitted.
    EXPECT_TRUE(ran->status.success()) << ran->error;
    EXPECT_EQ(ran->output, c.body + "\n" + c.status);
  }
}

}  // namespace
}  // namespace corvalen

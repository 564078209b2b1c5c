#pragma once

// A server on a port the system picks, with a test Host, on a run time of its own, and the
// requests the tests send it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "corvalen/server.hpp"
#include "http_client.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace corvalen::testing {

// A ping and the reply it gets.
inline constexpr const char* ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
inline constexpr const char* pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

inline const std::string test_token =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server::start(runtime_.io(), runtime_.blocking(), test_token, host_, 0);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_.emplace(std::move(*started));
  }

  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  [[nodiscard]] std::string host_header() const { return "127.0.0.1:" + std::to_string(port()); }
  [[nodiscard]] static std::string bearer(const std::string& token = test_token) {
    return "Authorization: Bearer " + token + "\r\n";
  }
  // A POST to /mcp with the right Host and token and the given body.
  [[nodiscard]] std::string post(const std::string& body, const std::string& headers = {}) const {
    return http_request("POST", host_header(), bearer() + headers, body);
  }
  std::optional<HttpAnswer> send(const std::string& request) { return exchange(port(), request); }

  TestRuntime runtime_;
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
  std::optional<server::RunningServer> server_;
};

}  // namespace corvalen::testing

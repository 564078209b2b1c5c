// Whole HTTP requests, as bytes, sent to a running server over loopback: the HTTP parsing, the
// body limits, admission and the JSON-RPC layer must answer (or close) without a crash, a hang
// or a sanitizer report. In the input, "$H" stands for the server's own Host value and "$T" for
// its token, which the fuzzer could not guess.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/fd.hpp"
#include "corvalen/server.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace {

const std::string token = "fuzz-token-0123456789abcdef0123456789abcdef";

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

struct Fixture {
  corvalen::testing::TestRuntime runtime{2};
  corvalen::server::RunningServer server =
      corvalen::server::start(runtime.io(), runtime.blocking(), token,
                              std::make_shared<corvalen::testing::TestHost>(), 0)
          .value();
};

Fixture& fixture() {
  static Fixture running;
  return running;
}

std::string expand(std::string_view input, const std::string& host) {
  std::string out;
  out.reserve(input.size() + 64);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '$' && i + 1 < input.size() && (input[i + 1] == 'H' || input[i + 1] == 'T')) {
      out += input[i + 1] == 'H' ? host : token;
      ++i;
    } else {
      out += input[i];
    }
  }
  return out;
}

// Sends the request, ends our side, and reads until the server closes; a server that neither
// answers nor closes within the time is a hang.
std::string exchange(std::uint16_t port, const std::string& request) {
  const corvalen::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  require(fd.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  require(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;  // refused early and closed: allowed
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char chunk[8192];
  for (;;) {
    pollfd waiting{fd.get(), POLLIN, 0};
    require(::poll(&waiting, 1, 10000) == 1);
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      break;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& running = fixture();
  const std::uint16_t port = running.server.port();
  const std::string request = expand(std::string_view(reinterpret_cast<const char*>(data), size),
                                     "127.0.0.1:" + std::to_string(port));
  const std::string answer = exchange(port, request);
  require(answer.empty() || answer.starts_with("HTTP/1."));
  return 0;
}

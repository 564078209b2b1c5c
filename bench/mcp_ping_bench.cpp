// ping round trips over keep-alive connections on loopback, against the MCP endpoint and against
// a plain Beast echo server on the same kind of run time: the echo server is what this HTTP
// stack can do on this machine, so the endpoint's figures are read beside it. Each run has C
// clients, one connection and one thread each, sending requests one after another; it reports
// requests per second and the median and 99th-percentile latency in microseconds.

#include <utility>  // Boost 1.74 needs it before its own headers

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvalen/server.hpp"
#include "http_client.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace corvalen {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Drives HTTP servers with blocking client threads and turns their timings into counters. A
// benchmark starts its server on a run time of its own, calls round_trips with a body and the
// exact answer expected, and hands the Figures to report. The two endpoint benchmarks share
// endpoint_round_trips; the echo one sends ping and expects ping back. On the echo side,
// EchoServer accepts sockets and gives each to an EchoSession, which alternates between read and
// answer until an error ends it.
const std::string token = "bench-token-0123456789abcdef0123456789abcdef";
constexpr std::string_view ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Answers are compared byte for byte, so key order and spacing matter: the reply has id before
// jsonrpc, unlike the request.
constexpr std::string_view pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// The expected answer says that tool "x" does not exist, so this measures the path of a call up to
// an error result, not a tool's own work.
constexpr std::string_view call =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})";
constexpr std::string_view no_tool =
    R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"there is no tool called \"x\"",)"
    R"("type":"text"}],"isError":true}})";

// Answers every request with its own body, keep-alive, nothing else.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket socket) : stream_(std::move(socket)) {}
  // The handler's shared_ptr keeps the session alive while an operation is pending. After an error
  // nothing new is started, the last reference goes and the socket closes with it.
  // shared_from_this needs a shared_ptr owner, so a session must be made with make_shared.
  void read() {
    // The message is emptied before it is read into again, but buffer_ is kept, since it may
    // already hold bytes of the next request.
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) {
                         self->answer();
                       }
                     });
  }

 private:
  void answer() {
    response_ = {http::status::ok, request_.version()};
    response_.set(http::field::content_type, "application/json");
    // Moving the body out is fine because read() resets request_ before using it again. The
    // response is a member because it must outlive the asynchronous write.
    response_.body() = std::move(request_.body());
    response_.keep_alive(request_.keep_alive());
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) {
                          self->read();
                        }
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

class EchoServer {
 public:
  explicit EchoServer(net::io_context& io) : io_(io), acceptor_(net::make_strand(io)) {
    // Port 0 lets the system pick a free port, which port() reads back.
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    accept();
  }
  ~EchoServer() {
    std::promise<void> closed;
    // The close runs on the acceptor's strand, where the accept handlers run too, so the two
    // cannot touch the acceptor at once. The wait keeps `closed` alive for the lambda that refers
    // to it, and needs a thread still running the io_context.
    net::post(acceptor_.get_executor(), [&] {
      acceptor_.close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    // Each connection gets a strand of its own, so one session's handlers do not overlap while
    // different sessions can run in parallel.
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        return;
      }
      std::make_shared<EchoSession>(std::move(s))->read();
      accept();
    });
  }

  net::io_context& io_;
  tcp::acceptor acceptor_;
};

struct Figures {
  double per_second = 0;
  double median_us = 0;
  double p99_us = 0;
};

// `clients` threads with a connection each send `requests` requests one after another.
Figures round_trips(std::uint16_t port, int clients, int requests, std::string_view body,
                    std::string_view expected) {
  const std::string request =
      testing::http_request("POST", "127.0.0.1:" + std::to_string(port),
                            "Authorization: Bearer " + token + "\r\n", std::string(body));
  // Sized before any thread starts, so the inner vectors stay put while each thread fills its own
  // without a lock.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  // The rate includes starting the threads and connecting; the latencies start after the
  // connection is made.
  const auto began = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      testing::HttpConnection connection(port);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(requests));
      for (int r = 0; r < requests; ++r) {
        const auto sent = std::chrono::steady_clock::now();
        connection.send(request);
        const auto answer = connection.receive();
        // The latency is taken before the answer is checked, so comparing the body does not count
        // towards it.
        mine.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent)
                .count());
        // A bad answer ends this client and sets a flag. Throwing here would leave the thread's
        // function and terminate the process, so the exception waits until the threads are joined.
        if (!answer || answer->body != expected) {
          wrong = true;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (wrong) {
    throw std::runtime_error("a wrong answer");
  }
  std::vector<double> all;
  for (const auto& mine : latencies) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  // The samples of all clients are pooled. With 64 clients and 500 requests each, the 32,000
  // sorted values give the median at index 16,000 and the 99th percentile at 31,680. At least one
  // sample is required.
  return Figures{static_cast<double>(all.size()) / seconds, all[all.size() / 2],
                 all[std::min(all.size() - 1, all.size() * 99 / 100)]};
}

int requests_for(int clients) {
  // The totals come to 4,000, 16,000 and 32,000 requests for 1, 8 and 64 clients.
  return clients == 1 ? 4000 : clients == 8 ? 2000 : 500;
}

void report(benchmark::State& state, const Figures& figures) {
  state.counters["req_per_s"] = figures.per_second;
  state.counters["p50_us"] = figures.median_us;
  state.counters["p99_us"] = figures.p99_us;
}

void endpoint_round_trips(benchmark::State& state, std::string_view body,
                          std::string_view expected) {
  const int clients = static_cast<int>(state.range(0));
  testing::TestRuntime runtime(4);
  auto server = server::start(runtime.io(), runtime.blocking(), token,
                              std::make_shared<testing::TestHost>(), 0);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  Figures figures;
  for (auto _ : state) {
    figures = round_trips(server->port(), clients, requests_for(clients), body, expected);
  }
  report(state, figures);
}

void BM_McpPing(benchmark::State& state) {
  endpoint_round_trips(state, ping, pong);
}

void BM_McpToolCall(benchmark::State& state) {
  endpoint_round_trips(state, call, no_tool);
}

void BM_BeastEcho(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  testing::TestRuntime runtime(4);
  Figures figures;
  {
    // The inner block destroys the server while the run time still works, which its destructor
    // needs for the posted close.
    EchoServer echo(runtime.io());
    for (auto _ : state) {
      figures = round_trips(echo.port(), clients, requests_for(clients), ping, ping);
    }
  }
  report(state, figures);
}

// One, eight and 64 clients, one timed run each: the run itself repeats thousands of requests.
void concurrencies(benchmark::internal::Benchmark* b) {
  // Real time is used because the work happens in other threads while the benchmark's own thread
  // mostly waits in join.
  b->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BeastEcho)->Apply(concurrencies);
BENCHMARK(BM_McpPing)->Apply(concurrencies);
BENCHMARK(BM_McpToolCall)->Apply(concurrencies);

}  // namespace
}  // namespace corvalen

// The media server against real sockets: what it answers, and that no number of connections
// brings the program down when it may start no more threads.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/asset_scheme.hpp"
#include "corvalen/media_server.hpp"
#include "corvalen/runtime.hpp"
#include "http_client.hpp"
#include "inherited.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

using testing::HttpConnection;
using testing::TempFolder;

// While it lives, this process may start no thread or process: a pids cgroup of its own with no
// room when we are root (whom the limit on processes does not bind), else that limit at zero.
class NoMoreThreads {
 public:
  NoMoreThreads() {
    if (::geteuid() != 0) {
      ::getrlimit(RLIMIT_NPROC, &saved_);
      rlimit none{0, saved_.rlim_max};
      active_ = ::setrlimit(RLIMIT_NPROC, &none) == 0;
      return;
    }
    const auto own = own_pids_group();
    if (!own) {
      return;
    }
    group_ = *own / ("corvalen-test-" + std::to_string(::getpid()));
    std::error_code ec;
    if (!std::filesystem::create_directory(group_, ec)) {
      group_.clear();
      return;
    }
    active_ =
        put(group_ / "cgroup.procs", std::to_string(::getpid())) && put(group_ / "pids.max", "0");
  }
  NoMoreThreads(const NoMoreThreads&) = delete;
  NoMoreThreads& operator=(const NoMoreThreads&) = delete;
  ~NoMoreThreads() {
    if (::geteuid() != 0) {
      ::setrlimit(RLIMIT_NPROC, &saved_);
    } else if (!group_.empty()) {
      put(group_.parent_path() / "cgroup.procs", std::to_string(::getpid()));
      std::error_code ec;
      std::filesystem::remove(group_, ec);
    }
  }

  [[nodiscard]] bool active() const { return active_; }

 private:
  // The pids cgroup (version 1) this process is in, when there is one.
  static std::optional<std::filesystem::path> own_pids_group() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      const auto at = line.find(":pids:");
      if (at != std::string::npos) {
        return std::filesystem::path("/sys/fs/cgroup/pids") / line.substr(at + 7);
      }
    }
    return std::nullopt;
  }

  static bool put(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  std::filesystem::path group_;
  rlimit saved_{};
  bool active_ = false;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::put_file(project_.path() / "clip.mp4", "0123456789");
    auto started =
        shell::MediaServer::start(runtime_.context(), [this] { return project_.path(); });
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
    port_ = static_cast<std::uint16_t>(std::stoi(server_->origin().substr(17)));
  }

  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The clip's path on the server: the secret, then the clip's asset URL without its prefix.
  [[nodiscard]] std::string clip_target() const {
    return server_->base().substr(server_->origin().size()) +
           asset::url_of((project_.path() / "clip.mp4").string()).substr(asset::url_prefix.size());
  }

  TempFolder project_;
  Runtime runtime_{Runtime::Options{.workers = 2}};
  std::unique_ptr<shell::MediaServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(MediaServerTest, AnswersOnlyItsOwnPageWithTheBytesAsked) {
  struct Case {
    std::string method;
    std::string target;
    std::string host;
    std::string headers;
    int status;
    std::string body;
  };
  const std::string clip = clip_target();
  const std::vector<Case> cases = {
      {"GET", clip, host(), "", 200, "0123456789"},
      {"GET", clip, host(), "Range: bytes=2-4\r\n", 206, "234"},
      {"GET", clip, host(), "Range: bytes=20-\r\n", 416, ""},
      {"GET", clip, "localhost:" + std::to_string(port_), "", 403, ""},
      {"GET", clip.substr(clip.find('/', 1)), host(), "", 403, ""},
      {"POST", clip, host(), "", 405, ""},
      {"GET", server_->base().substr(server_->origin().size()) + "%2Fetc%2Fpasswd", host(), "", 403,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.host + " " + c.headers);
    const auto answer =
        testing::exchange(port_, c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                     "\r\n" + c.headers + "\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }
}

TEST_F(MediaServerTest, AChildStartedMeanwhileHoldsNeitherTheListenerNorAConnection) {
  HttpConnection client(port_);
  ASSERT_TRUE(client.send("GET " + clip_target() + " HTTP/1.1\r\nHost: " + host() + "\r\n"));
  // Accepted (the head is not whole yet, so it stays open) before the child starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::inherited_descriptors().find("socket:"), std::string::npos);
  ASSERT_TRUE(client.send("\r\n"));
  const auto answer = client.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "0123456789");
}

TEST_F(MediaServerTest, IdleConnectionsCannotEndTheProgramWhenNoThreadCanStart) {
  const NoMoreThreads limit;
  if (!limit.active()) {
    GTEST_SKIP() << "neither a pids cgroup nor the limit on processes can be set here";
  }
  // Idle connections that send nothing, as a hostile process needs no secret to open them.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 120; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_));
  }
  const auto answer =
      testing::exchange(port_, "GET " + clip_target() + " HTTP/1.1\r\nHost: " + host() +
                                   "\r\nRange: bytes=7-\r\n\r\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body, "789");
  // A connection that stays silent is closed after the idle limit (a read that times out ends
  // after 20 s).
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.front()->closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - waited,
            shell::MediaServer::idle_limit + std::chrono::seconds(5));
}

TEST_F(MediaServerTest, ConnectionsBeyondTheBoundWaitTheirTurn) {
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (std::size_t i = 0; i < shell::MediaServer::most_connections; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_));
  }
  // Accepted only once the idle ones are closed, and answered then.
  const auto answer = testing::exchange(
      port_, "GET " + clip_target() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "0123456789");
}

}  // namespace
}  // namespace corvalen

// The server task with real files: the token file, the endpoint file and the published status.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "corvalen/serve_mcp.hpp"
#include "http_client.hpp"
#include "temp_folder.hpp"
#include "test_host.hpp"
#include "test_runtime.hpp"

namespace corvalen {
namespace {

using testing::file_text;
using testing::put_file;

constexpr const char* ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Long enough to be kept, but not of the form made_token accepts: its 13th character is c where a
// 4 is needed. A kept token thus cannot be mistaken for a new one.
const std::string kept_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the test is marked failed and the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// One UUID is 12 digits, the version digit 4, 3 digits, a variant digit from 8 to b and 15 more:
// 32 in all, so a token has 64. regex_match covers the whole string, so even a trailing newline is
// refused.
bool made_token(const std::string& token) {
  // Two version-4 UUIDs in simple form.
  static const std::regex form(
      "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
      "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  return std::regex_match(token, form);
}

// A socket listening on a port the system picked, held for the test.
class TakenPort {
 public:
  // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
  // then tells which it was.
  TakenPort() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_.get(), 1), 0);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // port() keeps its number after this. A test can so ask the server for a port that was free a
  // moment ago and knows where to look when serve() returns nothing.
  void release() { fd_.reset(); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// No answer at all counts as false, the same as a status other than 200.
bool answers_ping(std::uint16_t port, const std::string& token) {
  const auto answer = testing::exchange(
      port, testing::http_request("POST", "127.0.0.1:" + std::to_string(port),
                                  "Authorization: Bearer " + token + "\r\n", ping));
  return answer && answer->status == 200;
}

// Tries for about a second, 100 times 10 ms, because a stopping server may need a moment to close
// its listener. One failed connect is enough for true.
bool refuses_connections(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ServeMcpTest : public ::testing::Test {
 protected:
  // The server lives as long as the returned object. Tests look at published_ as soon as this
  // returns, so the status has to be published by then.
  std::optional<server::RunningServer> serve(std::uint16_t port = 0) {
    return serve_mcp(McpSetup{.io = runtime_.io(),
                              .blocking = runtime_.blocking(),
                              .config_dir = dir_,
                              .host = std::make_shared<testing::TestHost>(),
                              .publish = [this](const McpStatus& s) { published_.push_back(s); },
                              .port = port});
  }

  // The first status published, so a test that serves more than once clears published_ in between.
  // at() throws when nothing was published.
  [[nodiscard]] const McpStatus& status() const { return published_.at(0); }

  testing::TempFolder folder_;
  // Built from folder_, which must stay declared above it. Neither of the two inner folders exists
  // yet, so a first run has to make them.
  std::filesystem::path dir_ = folder_.path() / "config" / "com.corvalen.studio";
  testing::TestRuntime runtime_;
  std::vector<McpStatus> published_;
};

TEST_F(ServeMcpTest, AFirstRunMakesTheTokenAndWritesBothFilesOwnerOnly) {
  const auto running = serve();
  ASSERT_TRUE(running.has_value());
  ASSERT_EQ(published_.size(), 1u);
  const std::string token = file_text(dir_ / "mcp-token");
  EXPECT_TRUE(made_token(token)) << token;
  const std::string url = "http://127.0.0.1:" + std::to_string(running->port()) + "/mcp";
  EXPECT_EQ(running->url(), url);
  // The file is compared byte for byte, and it ends at the brace without a newline.
  EXPECT_EQ(file_text(dir_ / "mcp.json"),
            "{\n  \"url\": \"" + url + "\",\n  \"token\": \"" + token + "\"\n}");
  EXPECT_EQ(mode_of(dir_ / "mcp-token"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "mcp.json"), 0600u);
  EXPECT_EQ(status(), (McpStatus{.listening = true,
                                 .url = url,
                                 .token = token,
                                 .executable = std::filesystem::read_symlink("/proc/self/exe")}));
  EXPECT_TRUE(answers_ping(running->port(), token));
}

TEST_F(ServeMcpTest, AGoodTokenFileIsKeptUntouched) {
  std::filesystem::create_directories(dir_);
  put_file(dir_ / "mcp-token", kept_token + "\n");
  ::chmod((dir_ / "mcp-token").c_str(), 0600);
  const auto before = std::filesystem::last_write_time(dir_ / "mcp-token");
  // Lets the clock move on, so that a rewrite with the same text would still show in the
  // modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto running = serve();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(file_text(dir_ / "mcp-token"), kept_token + "\n");
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "mcp-token"), before);
  EXPECT_EQ(status().token, kept_token);
  EXPECT_NE(file_text(dir_ / "mcp.json").find("\"token\": \"" + kept_token + "\""),
            std::string::npos);
  EXPECT_TRUE(answers_ping(running->port(), kept_token));
}

// The token comes back in the Authorization header, so the server's header limit must leave room
// for the longest token it keeps. A shorter limit would lock out clients that present the right
// token.
TEST_F(ServeMcpTest, EveryTokenLongEnoughToKeepCanBePresented) {
  for (const std::size_t length : {std::size_t{20'000}, server::most_token_bytes}) {
    SCOPED_TRACE(length);
    const std::string token(length, 'k');
    std::filesystem::create_directories(dir_);
    put_file(dir_ / "mcp-token", token);
    published_.clear();
    const auto running = serve();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(status().token, token);
    EXPECT_TRUE(answers_ping(running->port(), token));
  }
  // One byte more is not kept: a new token takes its place.
  put_file(dir_ / "mcp-token", std::string(server::most_token_bytes + 1, 'k'));
  published_.clear();
  // The returned server is a temporary and stops at the end of this statement; the published
  // status outlives it.
  ASSERT_TRUE(serve().has_value());
  EXPECT_TRUE(made_token(status().token.value_or("")));
}

TEST_F(ServeMcpTest, AKeptTokenFileReadableByOthersBecomesOwnerOnly) {
  std::filesystem::create_directories(dir_);
  put_file(dir_ / "mcp-token", "  " + kept_token + " ");
  ::chmod((dir_ / "mcp-token").c_str(), 0644);
  ASSERT_TRUE(serve().has_value());
  EXPECT_EQ(status().token, kept_token);
  // The spaces are trimmed from the token in use but stay in the file: just the mode changes, from
  // 0644 to 0600.
  EXPECT_EQ(file_text(dir_ / "mcp-token"), "  " + kept_token + " ");
  EXPECT_EQ(mode_of(dir_ / "mcp-token"), 0600u);
}

TEST_F(ServeMcpTest, ATokenFileWithoutAUsableTokenIsReplaced) {
  // The first three fail on length, the second one after its white space is taken off. The last
  // three have 41 or 42 bytes, so what rules them out is their content.
  const std::pair<const char*, std::string> cases[] = {
      {"31 characters", std::string(31, 'a')},
      {"31 after trimming", "\n  " + std::string(31, 'a') + "\t\n"},
      {"empty", ""},
      {"not UTF-8", std::string(40, 'a') + "\xff"},
      {"not sendable in a header", std::string(20, 'a') + "\xc3\xa9" + std::string(20, 'a')},
      {"a control character inside", std::string(20, 'a') + "\x01" + std::string(20, 'a')},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(dir_);
    put_file(dir_ / "mcp-token", content);
    ::chmod((dir_ / "mcp-token").c_str(), 0644);
    // An endpoint file that others can write to must not lend its mode to its replacement.
    put_file(dir_ / "mcp.json", "old");
    ::chmod((dir_ / "mcp.json").c_str(), 0666);
    published_.clear();
    const auto running = serve();
    ASSERT_TRUE(running.has_value());
    const std::string token = file_text(dir_ / "mcp-token");
    EXPECT_TRUE(made_token(token)) << token;
    EXPECT_EQ(status().token, token);
    EXPECT_EQ(mode_of(dir_ / "mcp-token"), 0600u);
    EXPECT_EQ(mode_of(dir_ / "mcp.json"), 0600u);
    EXPECT_TRUE(file_text(dir_ / "mcp.json").starts_with("{\n  \"url\": \"http://127.0.0.1:"));
  }
}

TEST_F(ServeMcpTest, ATakenPortFallsBackAndTheEndpointFileNamesTheBoundOne) {
  // Held to the end of the test, so the port stays taken while the server looks for another.
  const TakenPort taken;
  const auto running = serve(taken.port());
  ASSERT_TRUE(running.has_value());
  EXPECT_NE(running->port(), taken.port());
  const std::string url = "http://127.0.0.1:" + std::to_string(running->port()) + "/mcp";
  EXPECT_TRUE(status().listening);
  EXPECT_EQ(status().url, url);
  EXPECT_TRUE(file_text(dir_ / "mcp.json").starts_with("{\n  \"url\": \"" + url + "\",\n"));
}

TEST_F(ServeMcpTest, AFolderThatCannotBeWrittenPublishesTheSystemsError) {
  std::filesystem::create_directories(dir_.parent_path());
  // A regular file at the folder's own path makes it impossible to create or use the folder, for
  // root as well, which mere permission bits would not.
  put_file(dir_, "a file where the folder belongs");
  EXPECT_FALSE(serve().has_value());
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_FALSE(status().listening);
  EXPECT_EQ(status().url, std::nullopt);
  EXPECT_EQ(status().token, std::nullopt);
  // The executable's path does not depend on the folder, so it is published even when serving
  // fails.
  EXPECT_TRUE(status().executable.has_value());
  EXPECT_EQ(status().error, "Not a directory (os error 20)");
}

TEST_F(ServeMcpTest, AnEndpointFileThatCannotBeWrittenStopsTheServer) {
  // A folder under the endpoint file's name lets the token be written but not the endpoint file.
  std::filesystem::create_directories(dir_ / "mcp.json");
  TakenPort probe;
  const auto port = probe.port();
  probe.release();
  EXPECT_FALSE(serve(port).has_value());
  EXPECT_FALSE(status().listening);
  EXPECT_EQ(status().error, "Is a directory (os error 21)");
  // The token was written before the endpoint file failed, and it stays for the next run.
  EXPECT_TRUE(made_token(file_text(dir_ / "mcp-token")));
  // Clients could not find a server without its endpoint file, so the port must not stay open.
  EXPECT_TRUE(refuses_connections(port));
}

TEST_F(ServeMcpTest, APipeInPlaceOfEitherFileFailsAtOnceAndNothingListens) {
  for (const char* name : {"mcp-token", "mcp.json"}) {
    SCOPED_TRACE(name);
    // Clears what the round before left, so that just one of the two names is a pipe.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto pipe = dir_ / name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TakenPort probe;
    const auto port = probe.port();
    probe.release();
    published_.clear();
    // Opening a pipe can block until its other end is opened. On a thread of its own, a blocked
    // task costs ten seconds and a failure instead of hanging the whole run.
    auto serving = std::async(std::launch::async, [this, port] { return serve(port); });
    if (serving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Blocked on the pipe: its other end lets the task go before the test fails.
      ::close(::open(pipe.c_str(), O_RDWR | O_NONBLOCK));
      ADD_FAILURE() << "the task blocked on the pipe";
    }
    EXPECT_FALSE(serving.get().has_value());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_FALSE(status().listening);
    EXPECT_EQ(status().error, pipe.string() + " is not a regular file");
    EXPECT_TRUE(refuses_connections(port));
  }
}

TEST(McpToken, MadeTokensDiffer) {
  const auto first = mcp_files::make_token();
  const auto second = mcp_files::make_token();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(made_token(*first));
  EXPECT_NE(*first, *second);
}

TEST(EndpointFile, IsFourLinesWithEscapedTexts) {
  // The text a"b\c must come out as a\"b\\c, or the file would not parse as JSON.
  EXPECT_EQ((Endpoint{"http://127.0.0.1:1/mcp", "a\"b\\c"}).serialize(),
            "{\n  \"url\": \"http://127.0.0.1:1/mcp\",\n  \"token\": \"a\\\"b\\\\c\"\n}");
}

}  // namespace
}  // namespace corvalen

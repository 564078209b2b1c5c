/*
 * Checks the path a release takes to the updater: the JSON entry is read into a Manifest, its
 * values are judged by `checked`, and a downloaded file is compared with it by `verify`. The
 * release tests then read a whole latest.json, first from text and later through `find` against a
 * loopback server whose routes each play one kind of answer. `entry` builds the Windows entry for
 * both halves, so a change to it reaches the manifest, release and channel tests alike. Refusals
 * are compared by their message text, so rewording an error in the updater means changing the
 * tables here.
 */
#include "corvalen/update/release.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "corvalen/json.hpp"
#include "loopback_http.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::http_reply;
using testing::HttpReceived;
using testing::HttpReply;
using testing::LoopbackHttp;
using testing::put_file;
using testing::TempFolder;
using update::Manifest;

// SHA-256 of "installer bytes".
constexpr std::string_view bytes_digest =
    "e34210a6de4f653edf588301431c3d69a633638cbf587345cc50a7fed9f38f4c";

// Has the form of a hash, 64 hex digits, which is enough where a test needs a well-formed manifest
// and no file is hashed against it.
const std::string good_sha(64, 'a');

// `members` is spliced in straight after the closing quote of the hash, so it must be empty or
// begin with a comma: `,"commit":"c1"` adds a fourth member, and "" leaves just the three required
// ones.
std::string entry(const std::string& members) {
  return R"({"asset":"Corvalen-windows-x64-setup.exe","size":15,"sha256":")" + good_sha + "\"" +
         members + "}";
}

json::Read<Manifest> read_manifest(const std::string& text) {
  // The parse result is dereferenced unchecked, so `text` must be valid JSON; the failures tested
  // through this helper come from reading the value as a Manifest.
  return Manifest::read(*json::parse(text));
}

TEST(UpdateManifest, ReadsItsFieldsAndRefusesMissingTwiceGivenAndMistypedOnes) {
  // The unknown member `x` is ignored, and a null `builtAt` reads the same as an absent one.
  auto full = read_manifest(entry(R"(,"version":"1.2.0","commit":"abc","builtAt":null,"x":1)"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Manifest{.version = "1.2.0",
                             .asset = "Corvalen-windows-x64-setup.exe",
                             .sha256 = good_sha,
                             .size = 15,
                             .commit = "abc",
                             .built_at = std::nullopt}));

  // These rows fail on shape alone. Values such as the asset "a" and the hash "x" pass here, as
  // the row with `commit` 4 shows: its complaint is about the type of `commit`, because judging
  // names and hashes is left to `checked`.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {R"({"asset":"a","size":1})", "missing field `sha256`"},
      {R"({"asset":"a","asset":"b","size":1,"sha256":"x"})", "duplicate field `asset`"},
      {R"({"asset":"a","size":-1,"sha256":"x"})", "invalid value: integer `-1`, expected u64"},
      {R"({"asset":"a","size":1,"sha256":"x","commit":4})",
       "invalid type: integer `4`, expected a string"},
      {R"(["a"])", "invalid type: sequence, expected struct Manifest"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_manifest(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(UpdateManifest, AcceptsOnlyTheInstallerASizeUpToOneGibibyteAndAHash) {
  const Manifest good{.asset = std::string(update::installer_name), .sha256 = good_sha, .size = 1};
  // Each call changes a fresh copy of `good`, so one case can't leak into the next and a refusal
  // comes from the change just made.
  const auto with = [&](auto change) {
    Manifest manifest = good;
    change(manifest);
    return manifest.checked();
  };
  EXPECT_TRUE(good.checked().has_value());
  // 1024 x 1024 x 1024 = 1073741824 is the largest size accepted; the table below refuses one byte
  // more, and also 0.
  EXPECT_TRUE(with([](Manifest& m) { m.size = 1073741824; }).has_value());
  EXPECT_TRUE(with([](Manifest& m) { m.sha256 = std::string(64, 'F'); }).has_value());

  const struct {
    // A plain function pointer is enough because the lambdas capture nothing, and it lets rows
    // with different lambdas share one type.
    void (*change)(Manifest&);
    std::string message;
  } refused[] = {
      {[](Manifest& m) { m.asset = "setup.exe"; },
       "the build's installer is called setup.exe, not Corvalen-windows-x64-setup.exe"},
      {[](Manifest& m) { m.size = 0; }, "the build says its installer is 0 bytes"},
      {[](Manifest& m) { m.size = 1073741825; },
       "the build says its installer is 1073741825 bytes"},
      {[](Manifest& m) { m.sha256 = std::string(63, 'a'); }, "the build's SHA-256 is not a hash"},
      {[](Manifest& m) { m.sha256 = std::string(63, 'a') + "g"; },
       "the build's SHA-256 is not a hash"},
      // The first rule that fails answers.
      {[](Manifest& m) {
         m.asset = "x";
         m.size = 0;
       },
       "the build's installer is called x, not Corvalen-windows-x64-setup.exe"},
  };
  // The two bad hashes fail for different reasons: 63 digits are too short, while 63 digits and a
  // "g" have the right length but a character that is not hexadecimal.
  for (const auto& [change, message] : refused) {
    auto checked = with(change);
    ASSERT_FALSE(checked.has_value()) << message;
    EXPECT_EQ(checked.error(), message);
  }
}

class UpdateVerify : public ::testing::Test {
 protected:
  // The text is 15 bytes long (9 + 1 + 5), the size the passing manifest gives; changing it means
  // changing `bytes_digest` and the expected sizes too.
  void SetUp() override { put_file(installer_, "installer bytes"); }

  // The asset name is fixed to the accepted one, so the tests vary just the size and the digest.
  [[nodiscard]] Manifest manifest(std::uint64_t size, std::string sha256) const {
    return Manifest{
        .asset = std::string(update::installer_name), .sha256 = std::move(sha256), .size = size};
  }

  // Must stay declared before `installer_`, whose initialiser asks this folder for its path;
  // members are initialised in declaration order.
  TempFolder folder_;
  fs::path installer_ = folder_.path() / "Corvalen-windows-x64-setup.exe";
};

TEST_F(UpdateVerify, PassesTheDigestInEitherCase) {
  std::string upper(bytes_digest);
  for (char& c : upper) {
    // The cast to unsigned char keeps the argument in the range std::toupper accepts, since a
    // negative char would be undefined behaviour. Digits pass through unchanged.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const std::string& sha : {std::string(bytes_digest), upper}) {
    auto verified = update::verify(installer_, manifest(15, sha));
    EXPECT_TRUE(verified.has_value()) << verified.error();
  }
}

TEST_F(UpdateVerify, RefusesAnotherDigestNamingBothAsWritten) {
  // 6 + 58 = 64 characters make a well-formed hash, and the size is right, so the digest
  // comparison has to be what refuses. The capitals must come back unchanged in the message.
  const std::string other = "ABCDEF" + std::string(58, '0');
  auto refused = update::verify(installer_, manifest(15, other));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the downloaded installer's SHA-256 is " + std::string(bytes_digest) +
                                 ", not the " + other + " its build recorded");
}

TEST_F(UpdateVerify, RefusesAnotherLength) {
  // One byte either side of the true 15, with the correct digest, so the length alone is the
  // reason to refuse.
  for (const std::uint64_t size : {14u, 16u}) {
    auto refused = update::verify(installer_, manifest(size, std::string(bytes_digest)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the downloaded installer is 15 bytes, but its build made one of " +
                                   std::to_string(size) + " bytes");
  }
}

TEST_F(UpdateVerify, RefusesAMissingFileWithTheSystemsWords) {
  auto refused = update::verify(folder_.path() / "gone.exe", manifest(15, good_sha));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "cannot read the downloaded installer: No such file or directory (os error 2)");
}

constexpr std::string_view base = "https://corvalen.example";

// In the first case the Windows entry's own commit, build time and version win over the top-level
// ones. In the second the entry has none, so they fall back to the top-level `commit`,
// `publishedAt` and `version`. In the third a number and an array at the top count as absent
// rather than as errors.
TEST(ReleaseManifest, MakesTheCandidateWithItsFallbacks) {
  const struct {
    std::string text;
    Candidate candidate;
  } cases[] = {
      {R"({"platforms":{"windows":)" +
           entry(R"(,"commit":"c1","builtAt":"2026-03-01T10:00:00Z","version":"2.0")") +
           R"(,"macos":{}},"commit":"top","publishedAt":"2026-03-02T00:00:00Z","version":"1.0"})",
       {.source = UpdateSource::release,
        .commit = "c1",
        .branch = "release",
        .run = std::nullopt,
        .url = "https://corvalen.example/releases/latest.json",
        .built_at = "2026-03-01T10:00:00Z",
        .version = "2.0"}},
      {R"({"platforms":{"windows":)" + entry("") +
           R"(},"commit":"top","publishedAt":"2026-03-02T00:00:00Z","version":"1.0"})",
       {.source = UpdateSource::release,
        .commit = "top",
        .branch = "release",
        .run = std::nullopt,
        .url = "https://corvalen.example/releases/latest.json",
        .built_at = "2026-03-02T00:00:00Z",
        .version = "1.0"}},
      // Top-level values count only as texts.
      {R"({"platforms":{"windows":)" + entry(R"(,"commit":"c1")") +
           R"(},"publishedAt":5,"version":["1"]})",
       {.source = UpdateSource::release,
        .commit = "c1",
        .branch = "release",
        .run = std::nullopt,
        .url = "https://corvalen.example/releases/latest.json",
        .built_at = std::nullopt,
        .version = std::nullopt}},
  };
  for (const auto& [text, candidate] : cases) {
    auto release = update::release::read(base, text);
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->candidate, candidate) << text;
    // The size comes from `entry`, so this shows that the Windows entry is handed on along with
    // the candidate made from it.
    EXPECT_EQ(release->manifest.size, 15u);
    EXPECT_EQ(release->base, base);
  }
}

TEST(ReleaseManifest, RefusesWithTheMessageOfTheFirstFault) {
  // Some rows hold several faults to pin the order of the checks. The entry named Xorvalen also
  // has a bad hash and there is no commit anywhere, yet the name is what is reported; a missing
  // commit is reported once the entry itself has passed.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {"{", "the release's latest.json is not JSON: "},
      {R"({"platforms":{"windows":null},"commit":"c"})",
       "the published release has no Windows installer"},
      {R"({"platforms":[{"windows":{}}],"commit":"c"})",
       "the published release has no Windows installer"},
      {R"({"platforms":{"linux":{}}})", "the published release has no Windows installer"},
      {R"({"platforms":{"windows":{"asset":"Corvalen-windows-x64-setup.exe","size":1}}})",
       "the release's Windows entry is not what the release workflow writes: missing field "
       "`sha256`"},
      {R"({"platforms":{"windows":{"asset":"Xorvalen-windows-x64-setup.exe","size":1,"sha256":"x"}}})",
       "the build's installer is called Xorvalen-windows-x64-setup.exe, not "
       "Corvalen-windows-x64-setup.exe"},
      {R"({"platforms":{"windows":)" + entry("") + R"(},"commit":7})",
       "the release does not say which commit it is"},
  };
  for (const auto& [text, message] : refused) {
    auto release = update::release::read(base, text);
    ASSERT_FALSE(release.has_value()) << text;
    // Compared as a prefix because the message for text that is not JSON goes on with the parser's
    // own detail.
    EXPECT_TRUE(release.error().starts_with(message)) << release.error();
  }
}

TEST(ReleaseChannelOffline, IsClosedWithoutABase) {
  auto closed = update::release::find(std::nullopt);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(),
            "this build has no release channel to update from (it is a development build); use "
            "source ci");
}

// A manifest padded with spaces to exactly `length` bytes.
std::string manifest_of_length(std::size_t length) {
  std::string text = R"({"platforms":{"windows":)" + entry(R"(,"commit":"c1")") + "}}";
  // Spaces after the closing brace are legal JSON whitespace, so the padded text still parses.
  // `length` must not be below the unpadded size, or resize would cut the JSON short.
  text.resize(length, ' ');
  return text;
}

class ReleaseChannel : public ::testing::Test {
 protected:
  static HttpReply route(const HttpReceived& request) {
    const std::string& target = request.target;
    // Runs before the routes, so a request without this exact header line gets 400 whatever its
    // path, and every test that expects another answer checks the header as well. The line breaks
    // on both sides stop a longer value from matching.
    if (request.head.find("\r\nUser-Agent: Corvalen/0.1.0\r\n") == std::string::npos) {
      return http_reply(400, "", "");
    }
    if (target == "/full/releases/latest.json") {
      return http_reply(200, "", manifest_of_length(update::max_release_manifest_size));
    }
    if (target == "/over/releases/latest.json") {
      return http_reply(200, "", manifest_of_length(update::max_release_manifest_size + 1));
    }
    // Written by hand with no Content-Length: the body ends when the connection closes, so the
    // client can't learn from a header that it is one byte too long and has to notice while
    // reading.
    if (target == "/unsized-over/releases/latest.json") {
      return HttpReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                       manifest_of_length(update::max_release_manifest_size + 1)};
    }
    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the body is not
    // valid UTF-8.
    if (target == "/latin1/releases/latest.json") {
      return http_reply(200, "", "{\"x\":\"\xe9\"}");
    }
    if (target == "/moved/releases/latest.json") {
      return http_reply(302, "Location: /full/releases/latest.json\r\n", "");
    }
    if (target == "/down/releases/latest.json") {
      return http_reply(503, "", "busy");
    }
    // An unusual status in the success range: its body is still read, and the refusal the test
    // expects is about the missing installer, not about the status.
    if (target == "/odd/releases/latest.json") {
      return http_reply(299, "", "{}");
    }
    return http_reply(404, "", "not here");
  }

  // Naming FullHandler chooses the kind of handler that receives the whole request, which `route`
  // needs to look at the headers.
  LoopbackHttp server_{LoopbackHttp::FullHandler(route)};
};

TEST_F(ReleaseChannel, ReadsAManifestOfExactlyOneMebibyteWithItsUserAgentAndRedirects) {
  for (const std::string folder : {"/full", "/moved"}) {
    auto release = update::release::find(server_.url(folder));
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->candidate.commit, "c1");
    // For "/moved" the candidate keeps the address that was asked for, not the one the redirect
    // led to.
    EXPECT_EQ(release->candidate.url, server_.url(folder) + "/releases/latest.json");
  }
}

TEST_F(ReleaseChannel, RefusesAnswersItCannotUse) {
  const auto url = [&](const std::string& folder) {
    return server_.url(folder) + "/releases/latest.json";
  };
  // The limit in these messages is 1024 x 1024 = 1048576 bytes. A body of exactly that length is
  // accepted by the test above, and one byte more is refused whether or not its length was
  // announced.
  const struct {
    std::string folder;
    std::string message;
  } refused[] = {
      // A missing manifest names the base, other statuses the manifest with the reason.
      {"/none", server_.url("/none") + " has no release published yet"},
      {"/down", url("/down") + " answered 503 Service Unavailable"},
      {"/over",
       "cannot read " + url("/over") + ": the response body is larger than request limit: 1048576"},
      {"/unsized-over", "cannot read " + url("/unsized-over") +
                            ": the response body is larger than request limit: 1048576"},
      {"/latin1", "cannot read " + url("/latin1") + ": the answer is not UTF-8 text"},
      {"/odd", "the published release has no Windows installer"},
  };
  for (const auto& [folder, message] : refused) {
    auto release = update::release::find(server_.url(folder));
    ASSERT_FALSE(release.has_value()) << folder;
    EXPECT_EQ(release.error(), message);
  }
}

TEST(ReleaseChannelOffline, SaysItCannotReachAServerThatIsNotThere) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    // The inner block destroys the server before `find` runs, so the port number has to be copied
    // out first.
    LoopbackHttp gone{[](const std::string&) { return http_reply(200, "", ""); }};
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto release = update::release::find(base);
  ASSERT_FALSE(release.has_value());
  // Checked as a prefix, since the reason for the failed connection follows the colon.
  EXPECT_TRUE(release.error().starts_with("cannot reach " + base + "/releases/latest.json: "))
      << release.error();
}

}  // namespace
}  // namespace corvalen

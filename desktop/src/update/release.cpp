/*
 * Finds the published Windows release and checks a downloaded installer against it. release::find
 * fetches latest.json below the base address, judges the HTTP status and hands the body to
 * release::read. That parses the Windows entry, puts it through Manifest::checked and takes the
 * commit, build time and version from the top level where the entry lacks them. verify compares a
 * file on disk with the size and SHA-256 of such a manifest. These steps report failure as a
 * message to show, while Agent passes on the HTTP client's own error.
 */
#include "corvalen/update/release.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "corvalen/fd.hpp"
#include "corvalen/io_error.hpp"
#include "corvalen/text.hpp"

namespace corvalen::update {

namespace {

using json::into;

// Bytes read per round; the size affects memory and the number of reads, not the digest.
constexpr std::size_t hash_block = 8192;

// Lets unique_ptr free the OpenSSL context on each return path of sha256_of.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of everything `fd` reads, as 64 lower-case hexadecimal digits, or the operating
// system's message of a failed read.
std::expected<std::string, std::string> sha256_of(int fd) {
  const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  // OpenSSL does not report through errno, so its failures here and below are given the
  // out-of-memory message; only a failed read uses errno itself.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(os_error_message(ENOMEM));
  }
  std::array<char, hash_block> block{};
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered any bytes, so repeating it neither skips
      // nor hashes anything twice.
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_message(errno));
    }
    if (got == 0) {
      break;
    }
    // Only the first `got` bytes are hashed, because after a short read the rest of the block
    // still holds bytes from an earlier round.
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(os_error_message(ENOMEM));
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    return std::unexpected(os_error_message(ENOMEM));
  }
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  // Each byte gives two digits, high half first: 0xa7 becomes "a7", and the 32 bytes of a SHA-256
  // become 64 digits.
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0f];
  }
  return hex;
}

// Judges the form only, 64 hexadecimal digits for 32 bytes; whether the hash fits the installer is
// decided in verify.
bool is_sha256(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (text::hex_digit(c) < 0) {
      return false;
    }
  }
  return true;
}

// A member of the release manifest's top level, when it is text.
std::optional<std::string> top_level_text(const json::Value& document, std::string_view key) {
  const json::Object* object = document.if_object();
  if (object == nullptr) {
    return std::nullopt;
  }
  // A missing key and a value of another kind are treated alike, so a commit given as a number
  // counts as absent.
  const json::Value* value = object->find(key);
  if (value == nullptr || value->if_string() == nullptr) {
    return std::nullopt;
  }
  return *value->if_string();
}

// platforms → windows, when both are there.
const json::Value* windows_entry(const json::Value& document) {
  // Each step hands a null pointer on, so a document that is no object and a "platforms" that is
  // missing or no object end the same way. The result points into `document`, which must outlive
  // it.
  const json::Object* object = document.if_object();
  const json::Value* platforms = object != nullptr ? object->find("platforms") : nullptr;
  const json::Object* by_platform = platforms != nullptr ? platforms->if_object() : nullptr;
  return by_platform != nullptr ? by_platform->find("windows") : nullptr;
}

}  // namespace

// Only the asset, hash and size are required; release::read can fill the other three from the top
// level. The values are not judged here, which is why checked() has to follow.
json::Read<Manifest> Manifest::read(const json::Value& value) {
  Manifest manifest;
  const std::array fields = {
      into("version", false, manifest.version, json::read_optional_string),
      into("asset", true, manifest.asset, json::read_string),
      into("sha256", true, manifest.sha256, json::read_string),
      into("size", true, manifest.size, json::read_u64),
      into("commit", false, manifest.commit, json::read_optional_string),
      into("builtAt", false, manifest.built_at, json::read_optional_string),
  };
  return json::read_as<Manifest>(value, "struct Manifest", fields, manifest, nullptr,
                                 json::Duplicates::refuse);
}

// Returns a copy of the manifest once its name, size and hash form have passed. The size range
// includes both ends: 0 is refused, while 1 and max_installer_size itself are accepted.
std::expected<Manifest, std::string> Manifest::checked() const {
  if (asset != installer_name) {
    return std::unexpected(
        fmt::format("the build's installer is called {}, not {}", asset, installer_name));
  }
  if (size < 1 || size > max_installer_size) {
    return std::unexpected(fmt::format("the build says its installer is {} bytes", size));
  }
  if (!is_sha256(sha256)) {
    return std::unexpected(std::string("the build's SHA-256 is not a hash"));
  }
  return *this;
}

std::expected<void, std::string> verify(const std::filesystem::path& installer,
                                        const Manifest& manifest) {
  struct stat st {};
  if (::stat(installer.c_str(), &st) != 0) {
    return std::unexpected(
        fmt::format("cannot read the downloaded installer: {}", os_error_message(errno)));
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // The length is compared first because it is cheap: a download cut short at 900 of 1000 bytes is
  // reported by its lengths without being hashed.
  if (length != manifest.size) {
    return std::unexpected(
        fmt::format("the downloaded installer is {} bytes, but its build made one of {} bytes",
                    length, manifest.size));
  }
  const Fd file(::open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::unexpected(os_error_message(errno));
  }
  auto digest = sha256_of(file.get());
  if (!digest) {
    return std::unexpected(std::move(digest.error()));
  }
  // Case is ignored because sha256_of writes lower-case digits while the manifest's hash is kept
  // as it was spelled.
  if (!text::ascii_iequals(*digest, manifest.sha256)) {
    return std::unexpected(
        fmt::format("the downloaded installer's SHA-256 is {}, not the {} its build recorded",
                    *digest, manifest.sha256));
  }
  return {};
}

// Error statuses are not turned into failures here, so that find can see a 404 or a 500 and choose
// its own message.
http::Request Agent::request(const std::string& url, std::uint64_t body_limit) const {
  return http::Request{
      .url = url,
      // One limit for the whole exchange: a slow but moving download may use all of it.
      .limits = {.body = body_limit, .stall = limit_, .total = limit_},
      .follow_redirects = true,
      .fail_on_error_status = false,
      .use_proxy = true,
      .user_agent = std::string(user_agent),
  };
}

std::expected<http::Response, http::HttpError> Agent::get(const std::string& url,
                                                          std::uint64_t body_limit) {
  return client_.send(request(url, body_limit));
}

std::expected<http::Response, http::HttpError> Agent::stream(
    const std::string& url, std::uint64_t body_limit,
    std::function<bool(long status, std::string_view piece)> receive) {
  // Only on_body differs from get, so both kinds of request share the same limits, redirects and
  // proxy setting.
  http::Request streamed = request(url, body_limit);
  streamed.on_body = std::move(receive);
  return client_.send(streamed);
}

namespace release {

// The base must not end in a slash, since one is added here and in installer_url.
std::string manifest_url(std::string_view base) {
  return fmt::format("{}/releases/latest.json", base);
}

std::string installer_url(std::string_view base, std::string_view asset) {
  return fmt::format("{}/releases/{}", base, asset);
}

std::expected<Release, std::string> find(const std::optional<std::string>& base) {
  if (!base) {
    return std::unexpected(std::string(
        "this build has no release channel to update from (it is a development build); use "
        "source ci"));
  }
  const std::string url = manifest_url(*base);
  Agent agent = agent_with(time_limit);
  auto answer = agent.get(url, max_release_manifest_size);
  // A failure after the head arrived is judged by its status first, like a whole answer.
  long status = 0;
  if (answer) {
    status = answer->status;
  } else if (answer.error().status != 0) {
    // A status of 0 means that no head arrived; only that case is reported as an address that
    // cannot be reached.
    status = answer.error().status;
  } else {
    return std::unexpected(fmt::format("cannot reach {}: {}", url, answer.error().message));
  }
  // Tested before the general status check, because a 404 here is taken to mean that nothing has
  // been published yet.
  if (status == 404) {
    return std::unexpected(fmt::format("{} has no release published yet", *base));
  }
  if (!http::is_success(status)) {
    return std::unexpected(fmt::format("{} answered {}", url, http::status_text(status)));
  }
  // The status was a success but the body did not arrive whole, as when a 200 breaks off midway.
  // This must come before the first use of answer->body.
  if (!answer) {
    return std::unexpected(fmt::format("cannot read {}: {}", url, answer.error().message));
  }
  if (!text::is_utf8(answer->body)) {
    return std::unexpected(fmt::format("cannot read {}: the answer is not UTF-8 text", url));
  }
  return read(*base, answer->body);
}

std::expected<Release, std::string> read(std::string_view base, std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return std::unexpected(
        fmt::format("the release's latest.json is not JSON: {}", document.error()));
  }
  const json::Value* entry = windows_entry(*document);
  // The entry may be missing or be an explicit null; both mean that there is no Windows installer.
  if (entry == nullptr || entry->is_null()) {
    return std::unexpected(std::string("the published release has no Windows installer"));
  }
  auto manifest = Manifest::read(*entry);
  if (!manifest) {
    return std::unexpected(
        fmt::format("the release's Windows entry is not what the release workflow writes: {}",
                    manifest.error()));
  }
  auto accepted = manifest->checked();
  if (!accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  // The entry's own commit wins over the top level's. One of them must be there, because settle
  // later compares the candidate's commit with the running build's.
  std::optional<std::string> commit = accepted->commit;
  if (!commit) {
    commit = top_level_text(*document, "commit");
  }
  if (!commit) {
    return std::unexpected(std::string("the release does not say which commit it is"));
  }
  // `url` is the address of the manifest, not of the installer. A missing build time falls back to
  // the top level's "publishedAt", and either optional stays empty when neither place has text.
  // `accepted` is still read here, so it is moved only in the return below.
  Candidate candidate{
      .source = UpdateSource::release,
      .commit = std::move(*commit),
      .branch = "release",
      .run = std::nullopt,
      .url = manifest_url(base),
      .built_at =
          accepted->built_at ? accepted->built_at : top_level_text(*document, "publishedAt"),
      .version = accepted->version ? accepted->version : top_level_text(*document, "version"),
  };
  return Release{std::move(candidate), std::move(*accepted), std::string(base)};
}

}  // namespace release

}  // namespace corvalen::update

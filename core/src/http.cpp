/*
 * Sends HTTP requests through libcurl and returns either a whole response or an error that says
 * what kind of failure ended it. A client keeps one easy handle, and each send resets it, sets
 * every option again and runs the transfer on the calling thread. During the transfer libcurl
 * passes body pieces to write_body, which collects them or hands them to the request's receiver.
 * The two sides share a Sink on the stack of send: the callback records there why it refused a
 * piece, and send reads that before libcurl's own result.
 */
#include "corvalen/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "corvalen/text.hpp"

namespace corvalen::http {

namespace {

// Hosts that are never reached through a proxy, whatever the environment says: a proxy cannot
// serve this machine's own loopback services.
constexpr std::string_view loopback_hosts = "localhost,127.0.0.0/8,::1";

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// State of one transfer, shared by send and write_body. `received` never exceeds `limit`, and at
// most one of the three flags is set, since the piece that sets it also ends the transfer.
struct Sink {
  CURL* curl = nullptr;
  std::string body;
  const std::function<bool(long, std::string_view)>* receiver = nullptr;
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  bool over_limit = false;
  bool out_of_memory = false;
  bool stopped = false;
};

// A streamed body is read in pieces of this size, so memory use stays flat whatever its length.
constexpr long streamed_piece = 8192;

// libcurl's global set-up is not safe to race with itself on every build, so it runs once.
bool global_init() {
  // The outcome is kept for the life of the process: a failed set-up is not tried again, and every
  // later client is left without an easy handle.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Gives 0 while no response status has arrived, for instance when the connection failed.
long status_of(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Returning anything but the full length makes libcurl abort the transfer with a write error, so
// each refusal sets its flag first.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t length = size * count;
  // Compared by subtraction, which cannot wrap because `received` stays within `limit`, whereas a
  // sum could overflow. With a limit of 10 and 8 received, a piece of 3 is more than the 2 left
  // and is refused whole.
  if (length > sink->limit - sink->received) {
    sink->over_limit = true;
    return 0;
  }
  sink->received += length;
  if (sink->receiver != nullptr) {
    if (!(*sink->receiver)(status_of(sink->curl), std::string_view(data, length))) {
      sink->stopped = true;
      return 0;
    }
    return length;
  }
  // An exception must not unwind through libcurl's C frames, so a failed allocation becomes a
  // flag.
  try {
    sink->body.append(data, length);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  return length;
}

// The user's own no-proxy list, as libcurl would read it from the environment, with the loopback
// hosts added: setting the option replaces the environment's list.
std::string no_proxy_list() {
  // The lower-case name wins, and a variable that is set but empty counts as unset.
  const char* own = std::getenv("no_proxy");
  if (own == nullptr || *own == '\0') {
    own = std::getenv("NO_PROXY");
  }
  if (own == nullptr || *own == '\0') {
    return std::string(loopback_hosts);
  }
  // libcurl takes the asterisk as "every host" only when it is the whole list, so adding the
  // loopback hosts would undo it.
  if (std::string_view(own) == "*") {
    return "*";
  }
  return fmt::format("{},{}", own, loopback_hosts);
}

// The -1 asks for the last request of the transfer, so after redirects this is the type of the
// final answer. A missing header, or a value that is not header text, gives an empty string.
std::string content_type_of(CURL* curl) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, "Content-Type", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return {};
  }
  std::string_view value = header->value;
  return text::is_header_text(value) ? std::string(value) : std::string();
}

// libcurl opens its sockets without close-on-exec; a child started meanwhile (the web processes
// among them) would hold the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int made = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return made < 0 ? CURL_SOCKET_BAD : made;
}

}  // namespace

std::string body_limit_message(std::uint64_t limit) {
  return fmt::format("the response body is larger than request limit: {}", limit);
}

// An unlisted status gives an empty view; the others point to static text and stay valid.
std::string_view reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases) {
    if (code == status) {
      return phrase;
    }
  }
  return {};
}

// For example 404 gives "404 Not Found", and the unlisted 299 gives just "299".
std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

// The easy handle lives as long as the client, which lets successive sends reuse open connections.
// libcurl forbids using one handle from two threads at once.
struct Client::Handle {
  Easy easy;
};

// A constructor has no result to return, so failure leaves the handle empty and send reports it.
Client::Client() : handle_(std::make_unique<Handle>()) {
  if (global_init()) {
    handle_->easy.reset(curl_easy_init());
  }
}

Client::~Client() = default;

std::expected<Response, HttpError> Client::send(const Request& request) {
  // The URL is passed on as a C string, which would end at an embedded NUL and name another
  // address.
  if (request.url.find('\0') != std::string::npos) {
    return std::unexpected(HttpError{curl_easy_strerror(CURLE_URL_MALFORMAT)});
  }
  if (!handle_->easy) {
    return std::unexpected(HttpError{curl_easy_strerror(CURLE_FAILED_INIT)});
  }
  CURL* curl = handle_->easy.get();
  // Options of an earlier request must not carry over; the connection cache does.
  curl_easy_reset(curl);

  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& header : request.headers) {
    // A line break inside a header would start a further header, and a NUL would cut it short. The
    // explicit length of 3 keeps the NUL in the searched set.
    if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected(HttpError{curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT)});
    }
    // On failure the old list is untouched and `headers` still frees it. On success the returned
    // head is usually the same pointer, so ownership is released before the reset, which would
    // otherwise free the list just extended.
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (longer == nullptr) {
      return std::unexpected(HttpError{curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
    }
    (void)headers.release();
    headers.reset(longer);
  }

  // libcurl keeps plain pointers to the sink, the error buffer and the header list, so these
  // locals must last until the transfer has ended.
  Sink sink;
  sink.curl = curl;
  sink.limit = request.limits.body;
  if (request.on_body) {
    sink.receiver = &request.on_body;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  // An asterisk exempts every host, which turns off proxies named in the environment too.
  const std::string no_proxy = request.use_proxy ? no_proxy_list() : std::string("*");
  const auto stall_seconds = static_cast<long>(request.limits.stall.count());

  CURLcode set = CURLE_OK;
  // The first failure sticks and later options are skipped, so one check after the last suffices.
  // curl_easy_setopt is variadic and converts nothing, so each value must already have the exact
  // type its option expects, hence 1L and the casts.
  const auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) {
      set = curl_easy_setopt(curl, name, value);
    }
  };
  option(CURLOPT_ERRORBUFFER, error_text);
  option(CURLOPT_URL, request.url.c_str());
  if (request.method == Request::Method::post) {
    option(CURLOPT_POST, 1L);
    // With the size given, the body may contain NUL bytes; otherwise libcurl would measure it with
    // strlen. The body is not copied and must stay unchanged during the transfer.
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    option(CURLOPT_POSTFIELDS, request.body.data());
  } else {
    option(CURLOPT_HTTPGET, 1L);
  }
  option(CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  option(CURLOPT_MAXREDIRS, 10L);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  option(CURLOPT_NOPROXY, no_proxy.c_str());
  if (!request.user_agent.empty()) {
    option(CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  // Stop at the first status of 400 or above instead of reading an error page whole.
  option(CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
  // Together these end a transfer that stays below one byte per second for the stall time, so a
  // slow but moving download may continue.
  option(CURLOPT_LOW_SPEED_LIMIT, 1L);
  option(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  if (request.limits.total) {
    option(CURLOPT_TIMEOUT, static_cast<long>(request.limits.total->count()));
  }
  // Refuses a body by its announced length; write_body counts the bytes that arrive, which covers
  // answers that announce none.
  option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.body));
  if (request.on_body) {
    option(CURLOPT_BUFFERSIZE, streamed_piece);
  }
  option(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  option(CURLOPT_WRITEFUNCTION, &write_body);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  if (set != CURLE_OK) {
    return std::unexpected(HttpError{curl_easy_strerror(set)});
  }

  const CURLcode done = curl_easy_perform(curl);
  // The flags come before `done`, because a refusal by write_body would otherwise look like a
  // plain write error.
  if (sink.stopped) {
    return std::unexpected(
        HttpError{"the receiver stopped the transfer", HttpError::Kind::stopped, status_of(curl)});
  }
  if (sink.over_limit || done == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(HttpError{body_limit_message(request.limits.body),
                                     HttpError::Kind::too_large, status_of(curl)});
  }
  if (sink.out_of_memory) {
    return std::unexpected(HttpError{curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
  }
  if (done == CURLE_HTTP_RETURNED_ERROR) {
    return std::unexpected(
        HttpError{fmt::format("http status: {}", status_of(curl)), HttpError::Kind::status});
  }
  // libcurl does not fill the buffer for every failure, so the general text of the code stands in
  // when it is empty.
  if (done != CURLE_OK) {
    return std::unexpected(
        HttpError{error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(done),
                  HttpError::Kind::transfer, status_of(curl)});
  }
  Response response;
  response.status = status_of(curl);
  // Failing on error statuses is not watertight in libcurl (authentication answers can pass).
  if (request.fail_on_error_status && response.status >= 400) {
    return std::unexpected(
        HttpError{fmt::format("http status: {}", response.status), HttpError::Kind::status});
  }
  response.content_type = content_type_of(curl);
  response.body = std::move(sink.body);
  return response;
}

// Uses a client of its own, so no connection is kept for a later call.
std::expected<Response, HttpError> get(const std::string& url, const Limits& limits) {
  return Client().send(Request{.url = url, .limits = limits});
}

}  // namespace corvalen::http

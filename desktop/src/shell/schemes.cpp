/*
 * Answers the window's two URI schemes. For each request WebKit calls serve_front_end or
 * serve_asset with the registered SchemeSources; the handler collects headers, finds the content
 * and ends in finish, directly or through refuse. Front-end files are sent from memory. Project
 * files go out through a CorvalenSpanStream, a GInputStream that owns a descriptor and reads
 * between two offsets, so whole files and Range answers share one path. The sources are kept by
 * address and read anew for each request, so a change of project folder shows in the next answer.
 */
#include "schemes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "corvalen/asset_scheme.hpp"

// A stream over a span of a file read with pread, so that a large file is never read whole into
// memory and a Range answer ends where its span ends.
struct CorvalenSpanStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent, and the casts in this stream's functions rely on it.
  GInputStream parent;
  int fd;
  // Offset of the next byte to read; `end` is one past the last, so next <= end holds and their
  // difference is what is left.
  std::uint64_t next;
  std::uint64_t end;
};
struct CorvalenSpanStreamClass {
  GInputStreamClass parent_class;
};

static void corvalen_span_stream_pollable_init(GPollableInputStreamInterface* iface);

// Pollable and always readable (a regular file never blocks), so WebKit's asynchronous reads run
// on the main loop instead of passing every chunk through a worker thread.
G_DEFINE_TYPE_WITH_CODE(CorvalenSpanStream, corvalen_span_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              corvalen_span_stream_pollable_init))

namespace {

// Reads at most what is left of the span. With next 100, end 150 and a count of 4096 it asks for
// 50 bytes; the following call finds nothing left and returns 0, which GIO takes as the end of the
// stream.
gssize span_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
  auto* self = reinterpret_cast<CorvalenSpanStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
    return -1;
  }
  const std::uint64_t left = self->end - self->next;
  const gsize wanted = left < count ? static_cast<gsize>(left) : count;
  if (wanted == 0) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::pread(self->fd, buffer, wanted, static_cast<off_t>(self->next));
    if (n >= 0) {
      // Moves on by what was really read, since pread may return less than it was asked for.
      self->next += static_cast<std::uint64_t>(n);
      return n;
    }
    // A signal that interrupts the read is no failure, so the loop tries again; any other error
    // goes to the caller as a GIO error.
    if (errno != EINTR) {
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
  }
}

// May run twice, once for an explicit close and again from span_finalize. Setting fd to -1 makes
// the second run do nothing, where it could otherwise close a descriptor number that has been
// reused since.
gboolean span_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<CorvalenSpanStream*>(stream);
  if (self->fd >= 0) {
    ::close(self->fd);
    self->fd = -1;
  }
  return TRUE;
}

void span_finalize(GObject* object) {
  span_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(corvalen_span_stream_parent_class)->finalize(object);
}

gboolean span_readable(GPollableInputStream*) {
  return TRUE;
}

// A zero timeout is ready at once, so the reader is woken on the next turn of the main loop. The
// pollable source keeps its own reference to the timeout, hence the unref.
GSource* span_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize span_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                             GError** error) {
  return span_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

}  // namespace

static void corvalen_span_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = span_readable;
  iface->create_source = span_source;
  iface->read_nonblocking = span_read_nonblocking;
}

static void corvalen_span_stream_class_init(CorvalenSpanStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = span_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = span_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = span_close;
}

static void corvalen_span_stream_init(CorvalenSpanStream* self) {
  // Zero is a valid descriptor, so -1 marks a stream that has not been given a file yet and that
  // closing must leave alone.
  self->fd = -1;
  self->next = 0;
  self->end = 0;
}

namespace corvalen::shell {

namespace {

// Owns what the GLib calls below take over.
struct Headers {
  // Passed on to the response in finish, and not freed here, so each Headers must reach finish
  // exactly once.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  void add(const char* name, std::string_view value) {
    soup_message_headers_append(headers, name, std::string(value).c_str());
  }
};

// Takes over `body` and the headers. The response holds its own reference to the body, so both
// local references are dropped once the request has been answered.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
            const char* reason, const char* content_type, Headers& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (content_type != nullptr) {
    // The headers given below replace the response's own, so they carry the type too.
    headers.add("Content-Type", content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers.headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// Only 403 has wording of its own; any other status goes out as "Not Found".
void refuse(WebKitURISchemeRequest* request, int status, Headers& headers) {
  GInputStream* empty = g_memory_input_stream_new();
  finish(request, empty, 0, status, status == 403 ? "Forbidden" : "Not Found", nullptr, headers);
}

// Checks the whole URI, because the path used for the lookup no longer shows the host. The slash
// after the host keeps a longer one, such as localhost.example, from matching.
bool on_localhost(WebKitURISchemeRequest* request, const char* scheme) {
  const std::string prefix = std::string(scheme) + "://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

void serve_front_end(WebKitURISchemeRequest* request, gpointer data) {
  const auto& sources = *static_cast<const SchemeSources*>(data);
  Headers headers;
  // Added before the lookup, so refusals carry the policy too.
  headers.add("Content-Security-Policy", front_end::content_security_policy(sources.media_origin));
  headers.add("X-Content-Type-Options", "nosniff");
  const front_end::File* file =
      on_localhost(request, front_end_scheme)
          ? front_end::find(sources.front_end, webkit_uri_scheme_request_get_path(request))
          : nullptr;
  if (file == nullptr) {
    refuse(request, 404, headers);
    return;
  }
  auto content = front_end::content(*file);
  if (!content) {
    refuse(request, 404, headers);
    return;
  }
  // The bytes point into this heap string instead of copying it; the free function deletes the
  // string when the last reference to the bytes goes.
  auto* owned = new std::string(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  // The stream has its own reference by now; the size has to be read before this one is dropped.
  g_bytes_unref(bytes);
  const std::string type(front_end::mime_type(file->path));
  finish(request, body, length, 200, "OK", type.c_str(), headers);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& sources = *static_cast<const SchemeSources*>(data);
  Headers headers;
  headers.add("Content-Security-Policy", asset::content_security_policy);
  headers.add("X-Content-Type-Options", "nosniff");
  headers.add("Access-Control-Allow-Origin", front_end_origin);
  headers.add("Accept-Ranges", "bytes");
  const auto path = asset::path_of(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    refuse(request, 404, headers);
    return;
  }
  // Asked once per request, so the check and the open below use the same folder even if the
  // project changes meanwhile.
  const std::filesystem::path root = sources.asset_root();
  if (root.empty()) {
    refuse(request, 403, headers);
    return;
  }
  auto opened = asset::open(root, *path);
  if (!opened) {
    refuse(request, asset::status(opened.error()), headers);
    return;
  }
  std::optional<std::string_view> range_header;
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_text = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
  if (range_text != nullptr) {
    range_header = range_text;
  }
  const asset::Range range = asset::parse_range(range_header, opened->size);
  if (range.answer == asset::RangeAnswer::unsatisfiable) {
    headers.add("Content-Range", "bytes */" + std::to_string(opened->size));
    GInputStream* empty = g_memory_input_stream_new();
    finish(request, empty, 0, 416, "Range Not Satisfiable", nullptr, headers);
    return;
  }
  auto* stream =
      static_cast<CorvalenSpanStream*>(g_object_new(corvalen_span_stream_get_type(), nullptr));
  // The descriptor moves to the stream only here, after the last early return; from now on the
  // stream closes it.
  stream->fd = opened->fd.release();
  int status = 200;
  const char* reason = "OK";
  if (range.answer == asset::RangeAnswer::partial) {
    stream->next = range.span.first;
    // span.last is inclusive and `end` is not. First 0 and last 499 of 1000 bytes give end 500, a
    // length of 500 and "bytes 0-499/1000".
    stream->end = range.span.last + 1;
    status = 206;
    reason = "Partial Content";
    headers.add("Content-Range", "bytes " + std::to_string(range.span.first) + "-" +
                                     std::to_string(range.span.last) + "/" +
                                     std::to_string(opened->size));
  } else {
    // `next` is still 0 from the stream's init, so the span is the whole file.
    stream->end = opened->size;
  }
  const auto length = static_cast<gint64>(stream->end - stream->next);
  headers.add("Content-Length", std::to_string(length));
  const std::string type(opened->mime_type);
  finish(request, G_INPUT_STREAM(stream), length, status, reason, type.c_str(), headers);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const SchemeSources& sources) {
  // WebKit's user data is a non-const pointer; the handlers cast it back to const and only read
  // it.
  auto* data = const_cast<SchemeSources*>(&sources);
  webkit_web_context_register_uri_scheme(context, front_end_scheme, serve_front_end, data, nullptr);
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve_asset, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {front_end_scheme, asset_scheme}) {
    // Secure keeps WebKit from treating these loads as mixed content, and CORS-enabled lets
    // cross-origin requests be made to them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace corvalen::shell

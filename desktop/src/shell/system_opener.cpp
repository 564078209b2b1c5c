/*
 * Hands links and files to the desktop. open_url lets a link through only if its scheme is on a
 * short list, then starts the default application for it. reveal first asks the file manager over
 * D-Bus to select the file and, if that fails, opens the folder that holds it. Failures come back
 * as text.
 */
#include "corvalen/system_opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "corvalen/paths.hpp"

namespace corvalen {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

std::expected<void, std::string> launch(const char* uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw) == FALSE) {
    // Owns the GError from here, so it is freed on return, after its message has been copied.
    const Error error(raw);
    return std::unexpected(std::string(error ? error->message : "the link could not be opened"));
  }
  return {};
}

// Empty on failure; GLib refuses a relative path, for one.
std::string file_uri(const std::filesystem::path& path) {
  const std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

// Each failure is a plain false, because reveal has another way to go on.
bool show_in_file_manager(const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  if (uri.empty()) {
    return false;
  }
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  const Error bus_error(raw);
  if (bus == nullptr) {
    return false;
  }
  // GVariant's ^as format reads strings up to a null pointer, hence the second element.
  const std::array<const char*, 2> uris = {uri.c_str(), nullptr};
  raw = nullptr;
  // Blocks the calling thread until the answer comes, for at most 5000 ms.
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris.data(), ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  const Error call_error(raw);
  g_object_unref(bus);
  if (answer == nullptr) {
    return false;
  }
  g_variant_unref(answer);
  return true;
}

}  // namespace

namespace opener {

bool openable(std::string_view url) {
  static constexpr std::array<std::string_view, 4> schemes = {"http", "https", "mailto", "tel"};
  const auto scheme = paths::link_scheme(url);
  return scheme && std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end();
}

}  // namespace opener

std::expected<void, std::string> SystemOpener::open_url(const std::string& url) {
  if (!opener::openable(url)) {
    return std::unexpected(fmt::format("{} is not a web, mail or phone link", url));
  }
  return launch(url.c_str());
}

std::expected<void, std::string> SystemOpener::reveal(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone can still be revealed.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return std::unexpected(fmt::format("{} does not exist", path.string()));
  }
  if (show_in_file_manager(path)) {
    return {};
  }
  const std::string folder = file_uri(path.has_parent_path() ? path.parent_path() : path);
  if (folder.empty()) {
    return std::unexpected(fmt::format("{} cannot be shown", path.string()));
  }
  return launch(folder.c_str());
}

}  // namespace corvalen

#pragma once

// The two seams between the application state and the window system, so that everything above
// them runs and is tested without a display.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen {

// What the application asks of the window shell.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Broadcasts an event with its payload as JSON text; the caller ignores a failure.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload) = 0;
  // Makes `root` (canonical) the only folder the asset scheme serves from.
  virtual std::expected<void, std::string> set_asset_root(const std::filesystem::path& root) = 0;
  // Un-minimises and focuses the main window, when there is one.
  virtual void focus() = 0;
  // Ends the application through its normal exit.
  virtual void quit() = 0;
};

// Hands links and files to the desktop: never runs anything itself.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the item in the file manager without launching it.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace corvalen

#pragma once

// The link opener over GIO: URLs go to the desktop's default handler, items to the file manager.
// No shell and no helper script run, and an item is never launched itself.

#include <string_view>

#include "corvalen/shell.hpp"

namespace corvalen {

class SystemOpener final : public Opener {
 public:
  // Opens http, https, mailto and tel links only, so no URL can start a program or open a file.
  std::expected<void, std::string> open_url(const std::string& url) override;
  // Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the item
  // selected; without one, opens the folder that holds it.
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
};

namespace opener {
// Whether the desktop may be handed `url`: its scheme is http, https, mailto or tel.
bool openable(std::string_view url);
}  // namespace opener

}  // namespace corvalen

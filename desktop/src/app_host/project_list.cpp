// The project list as the remembered roots give it, by name and root.

#include <system_error>

#include "corvalen/app_host.hpp"
#include "corvalen/listing.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

namespace {

// The root's last component, or the whole root when it has no normal last component.
std::string name_of(const std::string& root) {
  std::filesystem::path last = std::filesystem::path(root).filename();
  if (last.empty() || last == "." || last == "..") {
    return root;
  }
  return text::lossy_utf8(last.native());
}

}  // namespace

std::vector<ProjectInfo> AppHost::projects() {
  std::vector<ProjectInfo> list;
  for (const std::string& root : roots()) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
      continue;  // gone or moved: left out, but still remembered
    }
    ProjectInfo info;
    info.name = name_of(root);
    info.root = root;
    list.push_back(std::move(info));
  }
  listing::list_order(list);
  return list;
}

}  // namespace corvalen

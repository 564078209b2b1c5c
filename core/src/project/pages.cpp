/*
 * Picks a page name that neither the pages' folder nor the caller's claimed names hold yet, trying
 * `Notes`, then `Notes 2`, `Notes 3` and so on.
 */
#include <fmt/format.h>

#include "corvalen/project.hpp"
#include "corvalen/text.hpp"

namespace corvalen {

std::string Project::free_page_name(std::string_view stem, std::set<std::string>& claimed) const {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = n == 1 ? std::string(stem) : fmt::format("{} {}", stem, n);
    const std::string file = candidate + ".md";
    std::string lower = text::to_lower(file);
    if (claimed.contains(lower) || store_->kind("corvalen/" + file)) {
      continue;
    }
    // Claimed in lower case, so a later call with the same set avoids `notes` after `Notes`.
    claimed.insert(std::move(lower));
    return candidate;
  }
}

}  // namespace corvalen

// Normalises a path and resolves a page link (after the first NUL) against a folder: a normal
// path normalises to itself, and a link names only paths in normal form.

#include "corvalen/page.hpp"
#include "corvalen/paths.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [path, link] = fuzzing::split_at_nul(fuzzing::text_of(data, size));
  if (auto normal = paths::normalize(path)) {
    auto again = paths::normalize(*normal);
    fuzzing::require(again && *again == *normal);
  } else {
    (void)normal.error().message();
  }
  (void)paths::validate_name(path);
  for (const std::string_view folder : {std::string_view(), std::string_view("a/b")}) {
    if (auto resolved = page::resolve(folder, link)) {
      auto normal = paths::normalize(*resolved);
      fuzzing::require(normal && *normal == *resolved);
    }
  }
  return 0;
}

// Cuts a page into segments, and the component block lines of it (after the first NUL) into
// blocks, with links resolved against a folder.

#include <string>
#include <vector>

#include "corvalen/components.hpp"
#include "corvalen/page.hpp"
#include "fuzz_input.hpp"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [page_text, block_text] = fuzzing::split_at_nul(fuzzing::text_of(data, size));
  (void)page::segments(page_text, "notes/drafts");
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at <= block_text.size()) {
    const auto end = block_text.find('\n', at);
    const auto stop = end == std::string_view::npos ? block_text.size() : end;
    lines.push_back(block_text.substr(at, stop - at));
    at = stop + 1;
  }
  (void)components::parse(lines, "notes");
  for (const auto line : lines) {
    (void)page::fence(line);
    (void)components::row(line);
  }
  return 0;
}

/*
 * Splits a page's text into Markdown and component blocks, and turns links into normalized paths.
 * segments goes through the text line by line and asks fence about each line; Markdown gathers
 * behind a moving mark until a component block closes, and that block's lines go to
 * components::parse. Fences of other kinds are followed too, so that a component fence quoted
 * inside one stays Markdown. resolve stands apart from this: it joins a folder and a link part by
 * part and leaves the last word to paths::normalize.
 */
#include "corvalen/page.hpp"

#include <algorithm>

#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::page {

namespace {

// The first word of a fence's info text that makes its block a component block.
constexpr std::string_view component_word = "corvalen";

// The info text is trimmed already, so its first word is the component word exactly when the
// word is followed by nothing or by white space.
bool opens_component(std::string_view info) {
  // "Corvalen chart" passes; "corvalens" does not, because the byte after the eighth is not white
  // space.
  return info.size() >= component_word.size() &&
         text::ascii_iequals(info.substr(0, component_word.size()), component_word) &&
         (info.size() == component_word.size() ||
          text::starts_with_white_space(info.substr(component_word.size())));
}

// Calls `each` with every part of `path` split at "/", empty ones included.
template <typename Each>
void for_each_part(std::string_view path, Each&& each) {
  std::size_t at = 0;
  // The bound includes the end of the path, so "a/b/" gives "a", "b" and "", and an empty path
  // gives one empty part. Without a further slash, `at` becomes size + 1 and the loop ends.
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    each(path.substr(at, slash - at));
    at = slash + 1;
  }
}

}  // namespace

// Reads opening and closing lines alike; segments decides which one it is. "  ~~~~ corvalen" gives
// a run of 4, the character "~" and the info text "corvalen".
std::optional<Fence> fence(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') {
    ++indent;
  }
  // A blank line ends here too, which keeps line[indent] below in range.
  if (indent > 3 || indent == line.size()) {
    return std::nullopt;
  }
  const char character = line[indent];
  if (character != '`' && character != '~') {
    return std::nullopt;
  }
  std::size_t run = 0;
  while (indent + run < line.size() && line[indent + run] == character) {
    ++run;
  }
  if (run < 3) {
    return std::nullopt;
  }
  return Fence{run, character, text::trim_white_space(line.substr(indent + run))};
}

std::vector<Segment> segments(std::string_view page_text, std::string_view folder) {
  struct OpenBlock {
    char character;
    std::size_t run;
    std::size_t start;  // offset of the opening line
    bool component;
    // Views into page_text, gathered for component blocks only.
    std::vector<std::string_view> lines{};
  };

  std::vector<Segment> out;
  // Start of the text not yet given to a segment. It moves only when a component block closes, so
  // other fenced blocks stay inside the Markdown around them.
  std::size_t mark = 0;
  std::optional<OpenBlock> open;

  const auto markdown = [&](std::size_t from, std::size_t to) {
    if (from >= to) {
      return;
    }
    const std::string_view piece = page_text.substr(from, to - from);
    if (!text::trim_white_space(piece).empty()) {
      out.emplace_back(Segment::Markdown{std::string(piece)});
    }
  };
  const auto close_component = [&](const OpenBlock& block, std::size_t end) {
    markdown(mark, block.start);
    auto blocks = components::parse(block.lines, folder);
    if (!blocks.empty()) {
      out.emplace_back(Segment::Blocks{std::move(blocks)});
    }
    // Moves on even if the block parsed to nothing, so its source never shows up as Markdown.
    mark = end;
  };

  std::size_t at = 0;
  while (at < page_text.size()) {
    const std::size_t feed = page_text.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? page_text.size() : feed + 1;
    std::string_view line = page_text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    const auto found = fence(line);
    if (!open) {
      if (found) {
        open = OpenBlock{found->character, found->run, at, opens_component(found->info)};
      }
    } else if (found && found->character == open->character && found->run >= open->run &&
               found->info.empty()) {
      // Only the same character, in a run at least as long and with no info text, closes a block:
      // one opened with four backticks keeps a line of three as content.
      if (open->component) {
        close_component(*open, end);
      }
      open.reset();
    } else if (open->component) {
      open->lines.push_back(line);
    }
    at = end;
  }

  // An unclosed component block runs to the end of the text.
  if (open && open->component) {
    close_component(*open, page_text.size());
  } else {
    markdown(mark, page_text.size());
  }
  return out;
}

// From folder "notes/old", the link "../a%20b.md?x#y" loses its query and fragment, drops "old"
// and gives "notes/a b.md". A link with a leading slash ignores the folder.
std::optional<std::string> resolve(std::string_view folder, std::string_view link) {
  const std::string trimmed = text::trim_white_space(link);
  std::string_view rest = trimmed;
  if (rest.empty()) {
    return std::nullopt;
  }
  if (rest.size() >= 2 && rest.front() == '<' && rest.back() == '>') {
    rest = rest.substr(1, rest.size() - 2);
    if (rest.empty()) {
      return std::nullopt;
    }
  }
  if (rest.starts_with('#') || paths::link_scheme(rest)) {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::vector<std::string> parts;
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  } else {
    for_each_part(folder, [&](std::string_view part) {
      if (!part.empty()) {
        parts.emplace_back(part);
      }
    });
  }

  bool usable = true;
  for_each_part(rest, [&](std::string_view part) {
    if (!usable || part.empty() || part == ".") {
      return;
    }
    if (part == "..") {
      // A ".." with nothing left to drop would leave the root, so the link resolves to nothing.
      if (parts.empty()) {
        usable = false;
      } else {
        parts.pop_back();
      }
      return;
    }
    // Decoded after the split and the dot tests, so "%2E%2E" drops no part here.
    auto decoded = text::percent_decode(part);
    if (!decoded) {
      usable = false;
      return;
    }
    parts.push_back(std::move(*decoded));
  });
  if (!usable) {
    return std::nullopt;
  }

  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) {
      joined.push_back('/');
    }
    joined += part;
  }
  // A decoded part may still hold "..", a separator or NUL: the gate decides.
  auto path = paths::normalize(joined);
  if (!path) {
    return std::nullopt;
  }
  return std::move(*path);
}

}  // namespace corvalen::page

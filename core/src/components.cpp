/*
 * Turns lines of text into a list of blocks. The parse function keeps at most one component open,
 * gathers indented rows and dashed items into it, and passes it to finish when the next unindented
 * "key: value" line or the end of the input comes. There the key decides which builder makes the
 * block, with paths resolved against the given folder. Items that the spec, links and gallery
 * builders cannot read come back through a shared list and follow the block as plain text.
 */
#include "corvalen/components.hpp"

#include "corvalen/page.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::components {

namespace {

using text::trim_white_space;

bool is_web_address(std::string_view target) {
  const auto scheme = paths::link_scheme(target);
  return scheme && (*scheme == "http" || *scheme == "https");
}

// The row with `key` nearest to the end of the block; earlier ones are never looked at.
const OpenComponent::KeyLine* last_row(const OpenComponent& component, std::string_view key) {
  // Walking backwards lets a later row override an earlier one with the same key.
  for (auto it = component.rows.rbegin(); it != component.rows.rend(); ++it) {
    if (it->key == key) {
      return &*it;
    }
  }
  return nullptr;
}

// An item cut at its first "|" into its two trimmed sides; `second` is empty without a bar.
struct Halves {
  std::string first;
  std::string second;
};

Halves split_at_bar(std::string_view item) {
  const std::string trimmed = trim_white_space(item);
  // Later bars stay in the second half: "a | b | c" gives "a" and "b | c".
  const auto bar = trimmed.find('|');
  if (bar == std::string::npos) {
    return {trimmed, {}};
  }
  return {trim_white_space(std::string_view(trimmed).substr(0, bar)),
          trim_white_space(std::string_view(trimmed).substr(bar + 1))};
}

Block spec(const OpenComponent& component, std::vector<std::string>& unreadable) {
  Block::Spec block{trim_white_space(component.value), {}};
  // Rows go in before items, whatever order they were written in. The whole line is read again
  // here because the stored key is in lower case and would lose the label's spelling.
  for (const auto& key_line : component.rows) {
    if (auto read = row(key_line.line)) {
      block.rows.push_back(std::move(*read));
    }
  }
  for (const auto& item : component.items) {
    if (auto read = row(item)) {
      block.rows.push_back(std::move(*read));
    } else {
      unreadable.push_back(trim_white_space(item));
    }
  }
  return block;
}

Block links(const OpenComponent& component, std::string_view folder,
            std::vector<std::string>& unreadable) {
  Block::Links block{trim_white_space(component.value), {}};
  for (const auto& item : component.items) {
    auto [label, target] = split_at_bar(item);
    // Without a label the target serves as both, so "- notes.md" links to notes.md under that same
    // text.
    if (target.empty()) {
      target = label;
    }
    // A target without a scheme is tried as a path in the project, one with http or https is kept
    // as written, and one with another scheme falls through to the unreadable items, as does a
    // path that does not resolve.
    if (!paths::link_scheme(target)) {
      if (auto path = page::resolve(folder, target)) {
        block.links.push_back(Link{std::move(*path), std::move(label), true});
        continue;
      }
    } else if (is_web_address(target)) {
      block.links.push_back(Link{std::move(target), std::move(label), false});
      continue;
    }
    unreadable.push_back(trim_white_space(item));
  }
  return block;
}

Block upload(const OpenComponent& component, std::string_view folder) {
  Block::Upload block;
  block.state = trim_white_space(component.value);
  if (block.state.empty()) {
    block.state = "Not uploaded";
  }
  if (const auto* link = last_row(component, "link")) {
    std::string address = trim_white_space(link->value);
    // An address that is not http or https leaves the link unset; it is neither shown as text nor
    // replaced by an earlier row.
    if (is_web_address(address)) {
      block.link = std::move(address);
    }
  }
  if (const auto* thumbnail = last_row(component, "thumbnail")) {
    block.thumbnail = page::resolve(folder, thumbnail->value);
  }
  // Titles are the one repeatable key here: each non-empty one is kept, in written order, whereas
  // link and thumbnail take the last row.
  for (const auto& key_line : component.rows) {
    if (key_line.key == "title") {
      if (std::string title = trim_white_space(key_line.value); !title.empty()) {
        block.titles.push_back(std::move(title));
      }
    }
  }
  return block;
}

Block gallery(const OpenComponent& component, std::string_view folder,
              std::vector<std::string>& unreadable) {
  std::optional<std::string> chosen;
  if (const auto* row = last_row(component, "chosen")) {
    // Resolved in the same way as the pictures, so that the comparison below is between two
    // resolved paths and not two spellings.
    chosen = page::resolve(folder, row->value);
  }
  Block::Gallery block{trim_white_space(component.value), {}};
  for (const auto& item : component.items) {
    auto [path_text, label] = split_at_bar(item);
    auto path = page::resolve(folder, path_text);
    if (!path) {
      unreadable.push_back(trim_white_space(item));
      continue;
    }
    // Has to be worked out before the path is moved into the picture. A picture listed twice is
    // marked both times, and a chosen path that matches none marks nothing.
    const bool is_chosen = chosen && *path == *chosen;
    block.pictures.push_back(Picture{std::move(*path), std::move(label), is_chosen});
  }
  return block;
}

Block needs_you(const OpenComponent& component) {
  Block::NeedsYou block;
  // Text on the key's own line counts as the first item, ahead of the dashed ones; empty entries
  // are skipped.
  if (std::string first = trim_white_space(component.value); !first.empty()) {
    block.items.push_back(std::move(first));
  }
  for (const auto& item : component.items) {
    if (std::string trimmed = trim_white_space(item); !trimmed.empty()) {
      block.items.push_back(std::move(trimmed));
    }
  }
  return block;
}

}  // namespace

std::vector<Block> parse(std::span<const std::string_view> lines, std::string_view folder) {
  std::vector<Block> out;
  std::optional<OpenComponent> open;
  // Emptying open after finish makes a second call harmless, so the one after the loop is right
  // whether or not a component is left.
  const auto close = [&] {
    if (open) {
      finish(*open, folder, out);
      open.reset();
    }
  };

  for (const std::string_view raw : lines) {
    std::string line = trim_white_space(raw);
    // Blank lines and "#" lines do not close a component, so its rows and items may continue after
    // them.
    if (line.empty() || line.starts_with('#')) {
      continue;
    }
    // Tested before the colon, so "- Size: 10" is an item and not a new key. The space is
    // required: "-5: cold" is not an item.
    if (line == "-" || line.starts_with("- ")) {
      if (open) {
        open->items.push_back(line.size() > 2 ? line.substr(2) : std::string());
      } else {
        out.emplace_back(Block::Text{std::move(line)});
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      // Shown at once: a component still open keeps collecting and comes after it.
      out.emplace_back(Block::Text{std::move(line)});
      continue;
    }
    // Lower case lets "Video:" match the names that finish compares with. The value is cut from
    // the raw line and keeps its outer white space, which the builders trim where they need to.
    std::string key = text::ascii_lower(trim_white_space(std::string_view(line).substr(0, colon)));
    // Leading white space holds no colon, so the raw line's first colon is the same one.
    std::string value(raw.substr(raw.find(':') + 1));
    // Looks at the raw line, since trimming has already removed the indent. The call to front is
    // sound because a line that reaches this point contains a colon.
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (indented) {
      if (open) {
        open->rows.push_back({std::move(key), std::move(value), std::string(raw)});
      } else {
        out.emplace_back(Block::Text{std::move(line)});
      }
      continue;
    }
    // The previous component must be finished before open is overwritten, or its block would be
    // lost.
    close();
    open = OpenComponent{std::move(key), std::move(value), std::string(raw), {}, {}};
  }
  close();
  return out;
}

void finish(const OpenComponent& component, std::string_view folder, std::vector<Block>& out) {
  const auto& key = component.key;
  // Falls back to the component's opening line as written, with the original case of its key.
  const auto as_text = [&] { out.emplace_back(Block::Text{trim_white_space(component.line)}); };
  std::vector<std::string> unreadable;

  if (key == "spec") {
    out.push_back(spec(component, unreadable));
  } else if (key == "video" || key == "scenes") {
    auto path = page::resolve(folder, component.value);
    if (!path) {
      as_text();
    } else if (key == "video") {
      // Repeating is off unless a repeat row says yes; with several such rows the last one
      // decides.
      const auto* repeat = last_row(component, "repeat");
      out.emplace_back(Block::Video{std::move(*path), repeat && yes(repeat->value)});
    } else {
      out.emplace_back(Block::Scenes{std::move(*path)});
    }
  } else if (key == "links") {
    out.push_back(links(component, folder, unreadable));
  } else if (key == "status") {
    if (std::string status = trim_white_space(component.value); !status.empty()) {
      out.emplace_back(Block::Status{std::move(status)});
    } else {
      as_text();
    }
  } else if (key == "upload") {
    out.push_back(upload(component, folder));
  } else if (key == "gallery") {
    out.push_back(gallery(component, folder, unreadable));
  } else if (key == "include") {
    auto path = page::resolve(folder, component.value);
    // An unresolved path gives an empty extension, which fails the test below, so the path is
    // dereferenced only when it exists.
    const auto extension = path ? paths::extension(*path) : std::string();
    if (extension == "md" || extension == "markdown") {
      out.emplace_back(Block::Include{std::move(*path)});
    } else {
      as_text();
    }
  } else if (key == "needs-you") {
    out.push_back(needs_you(component));
  } else {
    // Ordinary prose with a colon lands here: "Note: call at 5:30" is read as the key "note" and
    // comes out as the full line. Gathered items follow without their dashes, then the rows, so a
    // mixture of the two loses its written order.
    as_text();
    for (const auto& item : component.items) {
      out.emplace_back(Block::Text{trim_white_space(item)});
    }
    for (const auto& key_line : component.rows) {
      out.emplace_back(Block::Text{trim_white_space(key_line.line)});
    }
  }

  for (auto& item : unreadable) {
    out.emplace_back(Block::Text{std::move(item)});
  }
}

std::optional<Row> row(std::string_view written) {
  // Cuts at the first colon only, so "Ratio: 16:9" gives "Ratio" and "16:9". An empty value is
  // allowed, an empty label is not.
  const auto colon = written.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string label = trim_white_space(written.substr(0, colon));
  if (label.empty()) {
    return std::nullopt;
  }
  return Row{std::move(label), trim_white_space(written.substr(colon + 1))};
}

bool yes(std::string_view written) {
  // Case and outer white space do not matter, so " Yes " counts; a word outside the four below, or
  // none, means no.
  const std::string word = text::ascii_lower(trim_white_space(written));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

}  // namespace corvalen::components

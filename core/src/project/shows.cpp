// What a listed page shows: a Markdown page its own text and the timelines its video and scenes
// blocks play, a timeline folder its timeline. Included pages are never followed, so a page that
// includes itself, or pages that include each other, cost one read each.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/page.hpp"
#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"
#include "corvalen/text.hpp"
#include "page_files.hpp"
#include "project/internal.hpp"
#include "storage.hpp"

namespace corvalen {

namespace {

PageOutline outline_of(std::string_view text, std::string_view folder) {
  PageOutline outline;
  auto add = [&](const std::string& path) {
    if (std::find(outline.timelines.begin(), outline.timelines.end(), path) ==
        outline.timelines.end()) {
      outline.timelines.push_back(path);
    }
  };
  for (const Segment& segment : page::segments(text, folder)) {
    const auto* blocks = segment.get_if<Segment::Blocks>();
    if (blocks == nullptr) {
      continue;
    }
    for (const Block& block : blocks->blocks) {
      if (const auto* video = block.get_if<Block::Video>()) {
        add(video->path);
      } else if (const auto* scenes = block.get_if<Block::Scenes>()) {
        add(scenes->path);
      } else if (const auto* status = block.get_if<Block::Status>()) {
        if (!outline.status && !text::trim_white_space(status->text).empty()) {
          outline.status = status->text;
        }
      }
    }
  }
  return outline;
}

// Without `kept`, the page is outlined afresh.
std::shared_ptr<const PageOutline> kept_outline(std::string_view text, std::string_view folder,
                                                PageOutlines* kept) {
  if (kept == nullptr) {
    return std::make_shared<const PageOutline>(outline_of(text, folder));
  }
  std::string key;
  key.reserve(folder.size() + 1 + text.size());
  key.append(folder).push_back('\0');
  key.append(text);
  if (auto known = kept->find(key)) {
    return known;
  }
  auto outline = std::make_shared<const PageOutline>(outline_of(text, folder));
  kept->keep(std::move(key), outline);
  return outline;
}

}  // namespace

std::vector<Shown> Project::shown(const Entry& entry) const {
  ShownItems read;
  (void)shown(entry, read);
  return std::move(read.items);
}

std::vector<std::size_t> Project::shown(const Entry& entry, ShownItems& read,
                                        ShownTimelines* timelines, PageOutlines* outlines) const {
  std::vector<std::size_t> items;
  ShownTimelines none(0);
  ShownTimelines& kept = timelines != nullptr ? *timelines : none;
  // A folder that is missing, is no timeline or does not read as one shows nothing, unnoticed.
  auto add_timeline = [&](const std::string& path) {
    auto known = read.timelines.find(path);
    if (known == read.timelines.end()) {
      std::optional<std::size_t> at;
      if (auto timeline = load_shown_timeline(path, kept)) {
        at = read.items.size();
        read.items.push_back(Shown{path, (*timeline)->text, (*timeline)->timeline});
        read.modified.push_back(store_->modified(path));
        read.outlines.push_back(nullptr);
      }
      known = read.timelines.emplace(path, at).first;
    }
    if (known->second) {
      items.push_back(*known->second);
    }
  };
  if (entry.kind == EntryKind::Timeline) {
    add_timeline(entry.path);
    return items;
  }
  if (entry.kind != EntryKind::File || !page_files::is_markdown(entry.name)) {
    return items;
  }
  // The entry was listed as a file: read as `read_text` reads it, without asking again.
  auto file = project_detail::read_timed_within_limit(*store_, entry.path);
  if (!file) {
    return items;
  }
  std::string text = storage::as_text(std::move(file->bytes));
  const std::shared_ptr<const PageOutline> outline =
      kept_outline(text, paths::parent(entry.path), outlines);
  items.push_back(read.items.size());
  read.items.push_back(Shown{entry.path, std::move(text), std::nullopt});
  read.modified.push_back(file->modified);
  read.outlines.push_back(outline);
  for (const std::string& path : outline->timelines) {
    add_timeline(path);
  }
  return items;
}

}  // namespace corvalen

// Setting up a new project: the starting pages written from fixed templates into the metadata
// folder, a first timeline when the project has none, and the manifest that orders the pages.
// Nothing that is there already is overwritten: every page takes a free name.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/manifest.hpp"
#include "corvalen/page_kind.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "page_files.hpp"

namespace corvalen {

namespace {

using page_files::is_markdown;
constexpr std::string_view pages_folder = page_files::folder;
constexpr std::string_view open_fence = "```corvalen\n";
constexpr std::string_view close_fence = "```\n";

// The link from a page in the metadata folder to a timeline folder. Only the characters that
// would end the path part of a link are escaped; blanks stay as they are.
std::string timeline_link(std::string_view folder) {
  // The single "../" climbs out of the metadata folder, so the link holds only while that folder
  // lies directly inside the project folder.
  std::string link = "../";
  for (const char c : folder) {
    // Each character is looked at once, so the "%" of an added escape is not escaped again:
    // "media/Take #1" becomes "../media/Take %231".
    switch (c) {
      case '%':
        link += "%25";
        break;
      case '#':
        link += "%23";
        break;
      case '?':
        link += "%3F";
        break;
      default:
        link += c;
    }
  }
  return link;
}

// `lines` must end with a line break, or the closing fence would land on its last line and leave
// the block open.
std::string block(std::string_view lines) {
  std::string out(open_fence);
  out += lines;
  out += close_fence;
  return out;
}

std::string overview_page(std::string_view title, page::Kind kind) {
  std::string out = "# ";
  out += title;
  out += "\n\n";
  out += block("status: Just set up\n");
  out += "\n## Needs you\n\n";
  out += block("needs-you:\n- Nothing yet\n");
  out += "\n## Where it stands\n\nYour agent writes where the video is up to here.\n\n## Spec\n\n";
  // Only History gets the script and narration fields; any other kind gets the scene and loop
  // ones.
  out += block(kind == page::Kind::History
                   ? "spec: The video\n  Length: \n  Script: \n  Narration: \n"
                   : "spec: The video\n  Scene: \n  Loop length: \n  Final length: \n  Sound: \n");
  return out;
}

// `link` goes in as it comes, so it must already be escaped by timeline_link. Both blocks take the
// same link and so name the same timeline.
std::string timeline_page(std::string_view name, std::string_view link, bool repeat) {
  std::string out = "# ";
  out += name;
  out +=
      "\n\nThe whole video, then every scene to choose in. Your agent rewrites this page as the "
      "project needs.\n\n";
  std::string video = "video: ";
  video += link;
  video += '\n';
  if (repeat) {
    video += "  repeat: on\n";
  }
  out += block(video);
  out += "\n## Scenes\n\n";
  std::string scenes = "scenes: ";
  scenes += link;
  scenes += '\n';
  out += block(scenes);
  return out;
}

std::string script_page(std::string_view title) {
  std::string out = "# ";
  out += title;
  out += "\n\nThe script goes here. Your agent writes it, and you keep or revert each change.\n";
  return out;
}

std::string packaging_page() {
  std::string out = "# Packaging\n\n## Upload\n\n";
  out += block("upload: Not uploaded\n");
  out += "\n## Thumbnails\n\n";
  out += block("gallery: Thumbnail options\n");
  return out;
}

// True only strictly below one of the folders. The slash test keeps "media/Video2/a.md" out of
// "media/Video", and the length test before it keeps the index in range.
bool lies_in(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
  });
}

}  // namespace

// Looks at the project first, then makes folders, then pages, then the manifest. Nothing is rolled
// back: a failure part way leaves the folders and pages made so far, with the manifest not yet
// given their names.
ProjectResult<Pages> Project::set_up(std::optional<std::string_view> title,
                                     std::optional<std::string_view> group,
                                     std::optional<page::Kind> kind) {
  // On a project already set up only the title and group are passed on; `kind` is ignored and no
  // page is written.
  if (is_set_up()) {
    if (auto changed = set_manifest(title, group, std::nullopt); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    return pages();
  }

  auto entries = walk("", whole_tree, false, false);
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  // Drops the metadata folder and all below it, so its own pages do not count as the user's
  // Markdown. The literal prefix must stay in step with `pages_folder`.
  std::erase_if(*entries, [](const Entry& entry) {
    return entry.path == pages_folder || entry.path.starts_with("corvalen/");
  });
  std::vector<std::string> timelines;
  std::vector<std::string> own_folders;  // timelines and recordings: their files are theirs
  for (const Entry& entry : *entries) {
    if (entry.kind == EntryKind::Timeline) {
      timelines.push_back(entry.path);
    }
    if (entry.kind == EntryKind::Timeline || entry.kind == EntryKind::Recording) {
      own_folders.push_back(entry.path);
    }
  }
  // Markdown inside a timeline or recording does not count, so `own_folders` must be complete
  // before this runs.
  const bool has_markdown = std::any_of(entries->begin(), entries->end(), [&](const Entry& e) {
    return e.kind == EntryKind::File && is_markdown(e.name) && !lies_in(e.path, own_folders);
  });

  // A manifest that would refuse the last step refuses the set-up before anything is written.
  auto stored = page_files::stored_manifest(*store_);
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // The given title wins, then the stored one, then the project's name. An empty title still
  // counts as given.
  std::string heading;
  if (title) {
    heading = std::string(*title);
  } else if (stored->title) {
    heading = *stored->title;
  } else {
    heading = name_;
  }

  if (timelines.empty()) {
    if (auto made = create_folders("media"); !made) {
      return std::unexpected(std::move(made.error()));
    }
    // Reached only when the walk listed no timeline, so this catches one at that path that the
    // walk left out or that appeared since.
    if (folder_kind(*store_, "media/Video") == EntryKind::Timeline) {
      timelines.emplace_back("media/Video");
    } else {
      auto created = create_timeline("media", "Video");
      if (!created) {
        return std::unexpected(std::move(created.error()));
      }
      timelines.push_back(std::move(*created));
    }
  }
  if (auto made = create_folders(pages_folder); !made) {
    return std::unexpected(std::move(made.error()));
  }

  // Passed to each free_page_name call, so that a name picked but not yet written, as the script's
  // is for a while, is not handed out twice.
  std::set<std::string> claimed;
  std::vector<std::string> written;
  // A file name joins `written` only after its text is saved, so the order of these calls becomes
  // the page order given to the manifest.
  auto write_page = [&](const std::string& page_name,
                        const std::string& text) -> ProjectResult<void> {
    std::string file = page_name + ".md";
    if (auto done = write_text(paths::join(pages_folder, file), text); !done) {
      return std::unexpected(std::move(done.error()));
    }
    written.push_back(std::move(file));
    return {};
  };

  if (kind) {
    if (auto done = write_page(free_page_name("Overview", claimed), overview_page(heading, *kind));
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // The script's name is taken before the timeline pages are named, so a timeline folder called
  // Script gets the numbered page.
  const bool script = kind ? *kind == page::Kind::History : !has_markdown;
  // With a kind, only History gets a script page; without one, a project gets it only if it has no
  // Markdown of its own. The name stays empty when there is no such page.
  const std::string script_name = script ? free_page_name("Script", claimed) : std::string();
  const bool repeat = kind && *kind == page::Kind::Ambient;
  for (const std::string& timeline : timelines) {
    // A lone timeline's page asks for "Video" whatever its folder is called; with several,
    // "a/Intro" and "b/Intro" both ask for "Intro" and free_page_name has to tell them apart.
    const std::string wanted = timelines.size() == 1 ? "Video" : paths::file_name(timeline);
    const std::string page_name = free_page_name(wanted, claimed);
    if (auto done =
            write_page(page_name, timeline_page(page_name, timeline_link(timeline), repeat));
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (script) {
    if (auto done = write_page(script_name, script_page(heading)); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (kind) {
    if (auto done = write_page(free_page_name("Packaging", claimed), packaging_page()); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }

  // Last, so that the list names only pages already saved. It passes `heading` rather than
  // `title`, so a title that fell back to the project's name is handed over too.
  if (auto changed = set_manifest(heading, group, std::move(written)); !changed) {
    return std::unexpected(std::move(changed.error()));
  }
  return pages();
}

}  // namespace corvalen

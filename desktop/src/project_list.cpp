/*
 * Builds the list of projects with each one's title, state and time of last activity. compute()
 * reads the stored marks, has describe() fill one entry per existing folder, and writes the marks
 * back when they changed. A mark pairs a fingerprint of what a project shows with a time, and
 * next_mark() decides whether that time moves. The caller's Memo is passed through, so digests
 * worked out once can be used again.
 */
#include "corvalen/project_list.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "corvalen/config.hpp"
#include "corvalen/files.hpp"
#include "corvalen/listing.hpp"
#include "corvalen/manifest.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/text.hpp"

namespace corvalen::project_list {

namespace {

bool is_markdown(std::string_view path) {
  const std::string extension = paths::extension(path);
  return extension == "md" || extension == "markdown";
}

// FNV-1a over 64 bits; each text is followed by a 0xff byte so that neighbours cannot merge.
class Hash {
 public:
  void text(std::string_view bytes) {
    for (const char c : bytes) {
      byte(static_cast<unsigned char>(c));
    }
    byte(0xff);
  }
  [[nodiscard]] std::string hex() const {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value_));
    return digits;
  }

 private:
  void byte(unsigned char b) {
    value_ ^= b;
    value_ *= 0x100000001b3ULL;
  }
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

void take_newest(std::optional<std::uint64_t>& newest, std::optional<std::uint64_t> time) {
  if (time && (!newest || *time > *newest)) {
    newest = time;
  }
}

std::filesystem::path reviews_folder(const std::filesystem::path& config_dir) {
  return config_dir / "reviews";
}

std::string last_component(const std::string& root) {
  const std::filesystem::path path(root);
  const std::filesystem::path name = path.filename();
  // A root such as "/work/film/" or "/" has an empty last component, and then the whole root
  // serves as the name.
  if (name.empty() || name == "." || name == "..") {
    return root;
  }
  return text::lossy_utf8(name.native());
}

}  // namespace

// Hashes the pages and what they show, in page order, and gathers the newest modification time
// beside the hash. Times never enter the hash itself, so touching a file without changing it keeps
// the fingerprint.
Fingerprint fingerprint(const Listing& listing, const Store& store,
                        BytesCache<std::string>& digests) {
  Hash hash;
  Fingerprint out;
  // Many pages show the same timeline: its content is hashed once, and each page that shows it
  // adds that digest, so a list of many pages costs one pass over each timeline.
  struct Seen {
    std::string text;
    std::optional<std::uint64_t> modified;
  };
  const std::vector<Shown>& items = listing.shown_items.items;
  std::vector<std::optional<Seen>> timelines(items.size());
  hash.text(listing.pages.set_up ? "set up" : "found");
  for (std::size_t i = 0; i < listing.pages.pages.size(); ++i) {
    const Entry& entry = listing.pages.pages[i].entry;
    hash.text(entry.path);
    // Files other than Markdown count by path and size, without their content being read here. The
    // text of a Markdown page can enter only through the shown items below.
    if (entry.kind == EntryKind::File && !is_markdown(entry.path)) {
      hash.text(std::to_string(entry.size.value_or(0)));
      take_newest(out.newest, store.modified(entry.path));
    }
    if (i >= listing.shown.size()) {
      continue;
    }
    for (const std::size_t at : listing.shown[i]) {
      const Shown& item = items[at];
      hash.text(item.path);
      if (!item.timeline) {
        hash.text(item.text);
        take_newest(out.newest, listing.shown_items.modified[at]);
        continue;
      }
      // Indexed by item, so a timeline that several pages show is looked up once in this call,
      // while `digests` can spare the hashing in later calls.
      std::optional<Seen>& known = timelines[at];
      if (!known) {
        // The text is the timeline as `Timeline::to_json` writes it whole, so it decides what
        // the timeline's content is.
        std::shared_ptr<const std::string> digest = digests.find(item.text);
        if (!digest) {
          Hash content;
          content.text(shown::content_json(*item.timeline));
          digest = std::make_shared<const std::string>(content.hex());
          digests.keep(item.text, digest);
        }
        known = Seen{*digest, listing.shown_items.modified[at]};
      }
      hash.text(known->text);
      take_newest(out.newest, known->modified);
    }
  }
  out.text = hash.hex();
  return out;
}

// The first status in page order wins. It must come from a Markdown page's own outline; the
// outline of another item shown on that page does not count.
std::optional<std::string> status(const Listing& listing) {
  for (std::size_t i = 0; i < listing.pages.pages.size() && i < listing.shown.size(); ++i) {
    const Entry& entry = listing.pages.pages[i].entry;
    if (entry.kind != EntryKind::File || !is_markdown(entry.path)) {
      continue;
    }
    for (const std::size_t at : listing.shown[i]) {
      const PageOutline* outline = listing.shown_items.outlines[at].get();
      if (listing.shown_items.items[at].path == entry.path && outline != nullptr &&
          outline->status) {
        return outline->status;
      }
    }
  }
  return std::nullopt;
}

// With `now` at 1000, a project seen for the first time is marked 700 when its newest file is from
// 700, and 1000 when that file claims 1500. When the fingerprint changed and the newest file is
// from 700, a stored mark at 500 moves to 700, but one at 800 moves to 1000.
Mark next_mark(const Mark* stored, const Fingerprint& print, std::uint64_t now) {
  const std::uint64_t earliest = print.newest ? std::min(now, *print.newest) : now;
  if (stored == nullptr) {
    return Mark{print.text, earliest};
  }
  if (stored->fingerprint == print.text) {
    return *stored;
  }
  // A change whose newest file is no later than the last mark (a deletion, say) happened now.
  const bool newer = print.newest && stored->at < earliest;
  return Mark{print.text, newer ? earliest : now};
}

ProjectInfo describe(const std::string& root, const std::optional<OpenProject>& open,
                     const std::filesystem::path& config_dir, Activity& marks, std::uint64_t now,
                     Memo& memo) {
  ProjectInfo info;
  info.name = last_component(root);
  info.root = root;

  // The open project is reused when its root is the same string; otherwise the project is opened
  // for this call. If that fails, the entry carries only its name and root.
  const IoResult<OpenProject> opened =
      open && open->info().root == root
          ? IoResult<OpenProject>(*open)
          : OpenProject::open_keeping_reviews(root, reviews_folder(config_dir));
  if (!opened) {
    return info;
  }
  const Project& project = *opened->project;

  const page::Manifest manifest = project.manifest();
  info.title = manifest.title;
  info.group = manifest.group;
  // A project that is done is not reported as pinned, even when its manifest says both.
  info.pinned = manifest.pinned && !manifest.done;
  info.done = manifest.done;

  auto listing = project.listing(manifest, &memo.timelines, &memo.outlines);
  if (!listing) {
    // Without a listing there is no fingerprint to compare, so the stored time is shown and the
    // mark stays as it is.
    if (auto stored = marks.projects.find(root); stored != marks.projects.end()) {
      info.activity = stored->second.at;
    }
    return info;
  }
  info.set_up = listing->pages.set_up;
  for (const Page& page : listing->pages.pages) {
    info.updated = info.updated || page.updated;
  }
  info.status = status(*listing);

  const Fingerprint print = fingerprint(*listing, project.store(), memo.digests);
  auto stored = marks.projects.find(root);
  const Mark mark =
      next_mark(stored == marks.projects.end() ? nullptr : &stored->second, print, now);
  marks.projects.insert_or_assign(root, mark);
  info.activity = mark.at;
  return info;
}

std::vector<ProjectInfo> compute(const std::vector<std::string>& roots,
                                 const std::optional<OpenProject>& open,
                                 const std::filesystem::path& config_dir, std::uint64_t now,
                                 Memo& memo) {
  const std::filesystem::path activity_file = config_dir / "activity.json";
  // Kept as the file had it, so that the comparison after the loop tells whether anything needs
  // writing. A missing or unparsable file leaves it empty, and projects are then marked as if seen
  // for the first time.
  Activity as_read;
  if (auto bytes = files::read(activity_file); bytes && *bytes) {
    if (auto parsed = Activity::parse(**bytes)) {
      as_read = std::move(*parsed);
    }
  }
  Activity marks = as_read;

  std::vector<ProjectInfo> list;
  for (const std::string& root : roots) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
      // A folder that is missing now drops out of the list, but its mark stays in `marks` and is
      // there again when the folder returns.
      continue;
    }
    list.push_back(describe(root, open, config_dir, marks, now, memo));
  }
  if (marks != as_read) {
    (void)config::write_private_atomically(activity_file, marks.to_json());
  }
  listing::list_order(list);
  return list;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace corvalen::project_list

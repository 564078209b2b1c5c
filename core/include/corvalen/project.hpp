#pragma once

// One open project folder: its store, its name, the timelines' undo histories behind the edits
// lock, the recordings lock and the two review baseline sets. Every operation takes paths in
// whatever form callers wrote them and passes them through `paths::normalize` first; failures are
// `ProjectError` values. A `Project` is shared between threads: reading operations take no
// project lock, and the operations that move items hold the edits lock while they carry the
// histories along.
//
// Lock order: the edits lock and the recordings lock are never held together; the edits lock is
// released before a baseline set's lock is taken; no operation holds both baseline sets.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/errors.hpp"
#include "corvalen/json.hpp"
#include "corvalen/paths.hpp"
#include "corvalen/review.hpp"
#include "corvalen/store.hpp"
#include "corvalen/timeline.hpp"

namespace corvalen {

// What a listed item is. A timeline or recording is a folder whose "metadata.json" says so.
class EntryKind {
 public:
  enum Value : std::uint8_t { Folder, Timeline, Recording, File };

  constexpr EntryKind(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // "folder", "timeline", "recording" or "file".
  [[nodiscard]] std::string_view name() const;

 private:
  Value value_;
};

// One listed file or folder.
struct Entry {
  std::string name{};  // as the store listed it
  std::string path{};  // the listed folder joined with the name
  EntryKind kind = EntryKind::File;
  MediaKind media = MediaKind::Other;   // by extension for files; other for every folder
  std::optional<std::uint64_t> size{};  // files whose size the store knows
  bool hidden = false;                  // the name begins with "."
  bool review = false;  // an agent change waits for review at the path (or below a folder)

  // An object with keys in byte order; "size" only when known, "review" only when set.
  [[nodiscard]] json::Value to_json() const;
  static json::Value to_json(std::span<const Entry> entries);

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The undo history of one timeline: whole earlier states, oldest first, and the states undo took
// back, newest last. Held in memory only.
struct History {
  std::vector<Timeline> undo{};
  std::vector<Timeline> redo{};

  friend bool operator==(const History&, const History&) = default;
};

// Histories keyed by their timeline's folder path.
using Histories = std::map<std::string, History, std::less<>>;

// Defined in manifest.hpp, page_kind.hpp, page_list.hpp, shown.hpp and agent_changes.hpp.
namespace page {
struct Manifest;
class Kind;
}  // namespace page
struct Pages;
struct Listing;
struct Shown;
struct ShownItems;
struct ShownTimeline;
struct PageOutline;
template <typename Value>
class BytesCache;
struct Proposed;
struct SeenPage;

class Project {
 public:
  // Text files larger than this are not read.
  static constexpr std::uint64_t text_limit = 2097152;
  // A folder's "metadata.json" larger than this names no type and is never read whole.
  static constexpr std::uint64_t metadata_limit = 16777216;
  // Walks this deep reach everything.
  static constexpr std::uint64_t whole_tree = std::numeric_limits<std::uint64_t>::max();

  // A project over `store`, with both baseline sets in memory until others are attached.
  Project(std::shared_ptr<Store> store, std::string name);
  Project(std::shared_ptr<Store> store, std::string name, Reviews reviews);

  Project(Project&&) noexcept;
  Project& operator=(Project&&) noexcept;
  ~Project();

  // The same project with its seen baselines replaced.
  [[nodiscard]] Project with_seen(Reviews seen) &&;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] Store& store() const { return *store_; }
  [[nodiscard]] const std::shared_ptr<Store>& shared_store() const { return store_; }
  // The pending-review baselines (agent changes) and the seen baselines.
  [[nodiscard]] const Reviews& reviews() const { return reviews_; }
  [[nodiscard]] const Reviews& seen() const { return seen_; }

  // ---- Reading -------------------------------------------------------------------------------

  // The entries of one folder: folders, timelines and recordings before files, each group by
  // lower-cased name, ".archive" last in the project folder. A timeline's or recording's own
  // "metadata.json" is left out.
  [[nodiscard]] ProjectResult<std::vector<Entry>> list(std::string_view path) const;
  // Every entry below a folder down to `depth` levels (1 is the folder's own entries), sorted by
  // path. Hidden items need `include_hidden`; ".archive" and what lies in it need
  // `include_archive` (hidden items in it need both).
  [[nodiscard]] ProjectResult<std::vector<Entry>> walk(std::string_view path, std::uint64_t depth,
                                                       bool include_hidden,
                                                       bool include_archive) const;
  // Entries of the whole project whose lower-cased name contains the trimmed, lower-cased query:
  // names that begin with it first, then by path; at most 200.
  [[nodiscard]] ProjectResult<std::vector<Entry>> search(std::string_view query,
                                                         bool include_hidden,
                                                         bool include_archive) const;
  // Files and folders at and below a path; the project folder and ".archive" do not count
  // themselves.
  [[nodiscard]] ProjectResult<std::uint64_t> count(std::string_view path) const;
  // A file's content as text (invalid UTF-8 replaced), refused above `text_limit` bytes.
  [[nodiscard]] ProjectResult<std::string> read_text(std::string_view path) const;

  // The "type" text of a folder's "metadata.json", or nothing for anything else.
  static std::optional<std::string> folder_type(const Store& store, std::string_view folder);
  // Timeline, recording or folder; never file.
  static EntryKind folder_kind(const Store& store, std::string_view folder);

  // The locked pending-review baselines, without those whose file is gone.
  [[nodiscard]] Pending pending_reviews() const;
  // The text a file had before the agent changes that wait for review, if any.
  [[nodiscard]] ProjectResult<std::optional<std::string>> review(std::string_view path) const;

  // The edits lock with access to the histories, held until the guard is dropped.
  class EditsGuard {
   public:
    [[nodiscard]] Histories& histories() const { return *histories_; }
    Histories* operator->() const { return histories_; }

   private:
    friend class Project;
    EditsGuard(std::unique_lock<std::mutex> lock, Histories* histories)
        : lock_(std::move(lock)), histories_(histories) {}
    std::unique_lock<std::mutex> lock_;
    Histories* histories_;
  };
  [[nodiscard]] EditsGuard lock_edits() const;
  // The recordings lock, held while a recording is edited or a take is added.
  [[nodiscard]] std::unique_lock<std::mutex> lock_recordings() const;

  // ---- Changing the tree -------------------------------------------------------------------
  // Every refusal is tested before the first change, so a refused operation changes nothing.
  // Where an item gets a free name, the name is claimed by the creation itself (the store never
  // replaces an item when it creates, moves or copies), so callers on other threads, or another
  // project object over the same folder, always end up with different names.

  // A new folder named by the trimmed name in an existing folder; a taken name is numbered.
  ProjectResult<std::string> create_folder(std::string_view parent, std::string_view name);
  // The folder and its missing parents; an existing folder is fine.
  ProjectResult<std::string> create_folders(std::string_view path);
  // Renames an item in its folder, carrying histories and pending baselines along.
  ProjectResult<std::string> rename(std::string_view path, std::string_view new_name);
  // Moves an item into another folder under a free name, carrying histories and baselines.
  ProjectResult<std::string> move_into(std::string_view path, std::string_view folder);
  // Moves an item to its own path below ".archive", merging into what is there; its histories
  // and pending baselines are dropped.
  ProjectResult<std::string> archive(std::string_view path);
  // Copies an item beside itself as "name copy", "name copy 2", and so on.
  ProjectResult<std::string> duplicate(std::string_view path);
  // Replaces a file whole (atomically), refusing the project's own timeline and recording files.
  ProjectResult<std::string> write_file(std::string_view path, std::string_view bytes);
  // `write_file` of the text; a text equal to the file's pending baseline ends its review.
  ProjectResult<std::string> write_text(std::string_view path, std::string_view text);
  // A path for a new item of that name in the folder (created when missing), numbered when
  // taken. Nothing is created at the path, so a caller that then creates the item may meet one
  // made meanwhile: `create_file` claims the name and creates the file in one step.
  ProjectResult<std::string> free_path(std::string_view folder, std::string_view name);
  // A new file with the bytes under the first free name for `name` in the folder (created when
  // missing), with the checks of `free_path`. Parallel callers get different names and nothing
  // is replaced. Empty bytes reserve the name for a caller that fills the file later.
  ProjectResult<std::string> create_file(std::string_view folder, std::string_view name,
                                         std::string_view bytes);

  // A new item under the first free name for `name` in the folder (created when missing), with
  // the checks of `free_path`: `make` creates it whole at the hidden scratch path it is given,
  // which is then renamed to the free name without replacing anything, or removed again when
  // `make` fails. After a crash only the hidden scratch item can remain.
  ProjectResult<std::string> create_through(
      std::string_view folder, std::string_view name,
      const std::function<IoResult<void>(const std::string&)>& make);

  // ---- Building blocks ---------------------------------------------------------------------

  // Refuses names reserved for the archive: ".archive" itself in any letter case, and a first
  // component that equals ".archive" ignoring ASCII case without being exactly ".archive".
  static ProjectResult<void> not_the_archive(std::string_view path);
  // The first name not taken in the folder: the name, then stem, " ", N, extension from N = 2.
  [[nodiscard]] std::string free_name(std::string_view folder, std::string_view name) const;
  // A page name for the stem not taken in the pages folder nor in `claimed` (lower-cased file
  // names, to which the chosen one is added); without ".md".
  std::string free_page_name(std::string_view stem, std::set<std::string>& claimed) const;
  // Moves `from` to `to`, merging folders into folders and numbering clashes. The caller holds
  // the edits lock. Paths are used as given.
  ProjectResult<std::string> merge_into(std::string_view from, std::string_view to);
  // Removes emptied folders inside the archive from `path` upwards, never ".archive" itself.
  ProjectResult<void> prune_archive(std::string_view path);
  // Drops the histories at or below `path` whose folder is no longer a timeline. The caller holds
  // the edits lock and passes its map.
  void forget_departed_histories(Histories& histories, std::string_view path) const;
  // Re-keys the histories at or below `from` to `to`, dropping stale ones at `to`.
  static void follow_histories(Histories& histories, std::string_view from, std::string_view to);

  // ---- Pages, the manifest, set-up, agent changes and seen pages ---------------------------
  // (page_listing.cpp, shows.cpp, setup.cpp and agent_changes.cpp)

  // corvalen/project.json; the default manifest when it is missing or unreadable.
  static page::Manifest manifest(const Store& store);
  [[nodiscard]] page::Manifest manifest() const;
  // The manifest as stored: the default when the file cannot be read, a refusal (invalid JSON,
  // naming the file) when it can be read but is no manifest.
  [[nodiscard]] ProjectResult<page::Manifest> stored_manifest() const;
  // Title and group when given (trimmed; blank removes), the page order when given. Refuses a
  // manifest file that exists and does not read as one, leaving it as it is.
  ProjectResult<page::Manifest> set_manifest(std::optional<std::string_view> title,
                                             std::optional<std::string_view> group,
                                             std::optional<std::vector<std::string>> order);
  // The metadata folder holds at least one page.
  [[nodiscard]] bool is_set_up() const;
  // The pages directly in the metadata folder, and the pages a bounded scan finds without one.
  [[nodiscard]] ProjectResult<std::vector<Entry>> page_entries() const;
  [[nodiscard]] ProjectResult<std::vector<Entry>> found_entries() const;
  // The pages in order with titles and change marks, and what each one shows; the timelines
  // they show, and the outlines of the pages, are taken from `timelines` and `outlines` where
  // they kept what the files hold, and kept there.
  [[nodiscard]] ProjectResult<Listing> listing(const page::Manifest& manifest,
                                               BytesCache<ShownTimeline>* timelines = nullptr,
                                               BytesCache<PageOutline>* outlines = nullptr) const;
  [[nodiscard]] ProjectResult<Pages> pages() const;
  // What a listed page shows; nothing when it cannot be read or shows nothing.
  [[nodiscard]] std::vector<Shown> shown(const Entry& entry) const;
  // The same as positions in `read`, which gains the items not there yet: each timeline is read
  // once for all the pages that show it, and taken from `timelines` and `outlines` as
  // `listing` takes them.
  [[nodiscard]] std::vector<std::size_t> shown(const Entry& entry, ShownItems& read,
                                               BytesCache<ShownTimeline>* timelines = nullptr,
                                               BytesCache<PageOutline>* outlines = nullptr) const;
  // Gives a new project its pages, a first timeline and the manifest; a project set up already
  // only gets its title and group.
  ProjectResult<Pages> set_up(std::optional<std::string_view> title,
                              std::optional<std::string_view> group,
                              std::optional<page::Kind> kind);
  // An agent's write of a text file, kept for review against the text before its first change.
  ProjectResult<Proposed> propose_text(std::string_view path, std::string_view text);
  // Ends a pending review, keeping the agent's text or writing the baseline back.
  ProjectResult<void> keep_changes(std::string_view path);
  ProjectResult<void> revert_changes(std::string_view path);
  // Records what a page shows now as seen and answers what was seen before.
  ProjectResult<SeenPage> see_page(std::string_view path);
  // Records what every listed page shows as seen.
  ProjectResult<void> see_all();

  // ---- Timeline storage --------------------------------------------------------------------
  // A timeline is a folder whose "metadata.json" has the type "timeline", named by its folder
  // path; "<folder>/metadata.json" names the same timeline. Edits, undo and redo run one at a
  // time under the edits lock and keep each timeline's history there; reading takes no lock.

  // What an edit made: the timeline as saved and what the operation created or chose.
  struct EditedTimeline {
    Timeline timeline;
    Applied applied;
  };

  // Undo reaches back at most this many changes of one timeline.
  static constexpr std::size_t max_undo = 100;

  // The timeline folder behind a folder path or its "metadata.json".
  [[nodiscard]] ProjectResult<std::string> timeline_folder(std::string_view path) const;
  [[nodiscard]] ProjectResult<Timeline> load_timeline(std::string_view path) const;
  // The same with its `Timeline::to_json` text, from `kept` when it holds the file's bytes.
  [[nodiscard]] ProjectResult<std::shared_ptr<const ShownTimeline>> load_shown_timeline(
      std::string_view path, BytesCache<ShownTimeline>& kept) const;
  // Replaces the timeline file of a timeline folder (a project path) atomically.
  static ProjectResult<void> save_timeline(Store& store, std::string_view folder,
                                           const Timeline& timeline);
  // Applies one operation and saves the result, also when it changed nothing; a change keeps
  // the previous state for undo and ends what redo could bring back.
  ProjectResult<EditedTimeline> edit_timeline(std::string_view path, TimelineOp op);
  // One step back (`undo`) or forward again; answers the timeline as it now is.
  ProjectResult<Timeline> step_timeline(std::string_view path, bool undo);
  // A new empty timeline in a new folder of the trimmed name (numbered when taken).
  ProjectResult<std::string> create_timeline(std::string_view parent, std::string_view name);
  // Every timeline outside hidden folders and the archive, by path.
  [[nodiscard]] ProjectResult<std::vector<Entry>> timelines() const;
  // Both lists that `timelines` and `recordings` answer, from one walk of the project's folders.
  struct TimelinesAndRecordings {
    std::vector<Entry> timelines;
    std::vector<Entry> recordings;
  };
  [[nodiscard]] ProjectResult<TimelinesAndRecordings> timelines_and_recordings() const;
  // Where the media imported for one part of a timeline goes: "<folder>/media/<part id>".
  static std::string part_media_folder(std::string_view folder, std::string_view part_id);

  // ---- Recording storage -------------------------------------------------------------------
  // A recording is a folder whose "metadata.json" has the type "recording", named like a
  // timeline. Every change loads, changes and saves the whole file under the recordings lock;
  // reading takes no lock. Take audio lies in "takes/<line id>/take-NN.wav" inside the folder.

  // What an edit or a new take made: the recording as saved and what was created.
  struct EditedRecording {
    Recording recording;
    RecordingApplied applied;
  };
  // The recording as saved and what the caller's change answered.
  template <typename T>
  struct ChangedRecording {
    Recording recording;
    T value;
  };

  // The recording folder behind a folder path or its "metadata.json".
  [[nodiscard]] ProjectResult<std::string> recording_path(std::string_view path) const;
  [[nodiscard]] ProjectResult<Recording> load_recording(std::string_view path) const;
  // Replaces the recording file of a recording folder (a project path) atomically.
  static ProjectResult<void> save_recording(Store& store, std::string_view folder,
                                            const Recording& recording);
  // Applies one operation and saves the result, also when it changed nothing.
  ProjectResult<EditedRecording> edit_recording(std::string_view path, RecordingOp op);
  // Calls `change` once on the loaded recording and saves it, unless the change fails: then
  // nothing is written, so several operations inside one change take effect together or not at
  // all.
  ProjectResult<Recording> edit_recording_with(
      std::string_view path, const std::function<ProjectResult<void>(Recording&)>& change);
  // The same with a change that answers a value (`ProjectResult<T>`), handed back beside the
  // recording.
  template <typename Change>
  using ChangeValue = typename std::invoke_result_t<Change&, Recording&>::value_type;
  template <typename Change>
  requires(!std::is_void_v<ChangeValue<Change>>)
      ProjectResult<ChangedRecording<ChangeValue<Change>>> edit_recording_with(
          std::string_view path, Change&& change);
  // A new recording without lines in a new folder of the trimmed name (numbered when taken).
  ProjectResult<std::string> create_recording(std::string_view parent, std::string_view name);
  // Every recording outside hidden folders and the archive, by path.
  [[nodiscard]] ProjectResult<std::vector<Entry>> recordings() const;
  // The first of "take-NN.wav" from number `first` on (at least two digits) that nothing holds in
  // the folder.
  [[nodiscard]] std::string free_take_name(std::string_view folder, std::uint64_t first) const;
  // Stores a recorded take: the Base64 WAV audio goes to a new take file of the line and the take
  // into the recording file. A take that cannot be put on its line does not keep its file, except
  // when the line is gone (`ProjectError::TakeOnNoLine` names where the audio was kept).
  ProjectResult<EditedRecording> add_take(std::string_view path, std::string_view line_id,
                                          std::string_view audio, const TakeDetails& details);

 private:
  struct Locks;

  // Creates an item under the first free-name candidate of `name` in `folder` (the name, then
  // numbered ones) that nothing holds, calling `place` with its path. A `place` that meets an
  // item created there meanwhile (the store refuses to replace it) moves on to the next name.
  // `taken` is what `taken_candidates` answered, when the caller asked before it changed the
  // folder itself.
  ProjectResult<std::string> claim(std::string_view folder, std::string_view name,
                                   const std::function<IoResult<void>(const std::string&)>& place,
                                   const std::vector<bool>* taken = nullptr);
  // Creates an item through a hidden scratch item in the folder that `make` fills and `claim`
  // then renames to its free name; the scratch item goes again on failure.
  ProjectResult<std::string> claim_through_scratch(
      std::string_view folder, std::string_view name,
      const std::function<IoResult<void>(const std::string&)>& make);

  // Which free-name candidates of `name` the folder holds (entry n for candidate n; any past the
  // end are unknown), from one listing of the folder, kept while the folder is unchanged.
  [[nodiscard]] std::vector<bool> taken_candidates(std::string_view folder,
                                                   std::string_view name) const;
  // Records that candidate `n` was just created in the folder, where `taken` were taken before.
  void took_candidate(std::string_view folder, std::string_view name, std::vector<bool> taken,
                      std::uint64_t n) const;

  std::shared_ptr<Store> store_;
  std::string name_;
  std::unique_ptr<Locks> locks_;
  Reviews reviews_;
  Reviews seen_;
};

// ---- Recording storage: the change that answers a value ----------------------------------

template <typename Change>
requires(!std::is_void_v<Project::ChangeValue<Change>>)
    ProjectResult<Project::ChangedRecording<Project::ChangeValue<Change>>> Project::
        edit_recording_with(std::string_view path, Change&& change) {
  using T = ChangeValue<Change>;
  std::optional<T> value;
  auto saved = edit_recording_with(path, [&](Recording& recording) -> ProjectResult<void> {
    auto answer = change(recording);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    value.emplace(std::move(*answer));
    return {};
  });
  if (!saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return ChangedRecording<T>{std::move(*saved), std::move(*value)};
}

}  // namespace corvalen

#pragma once

// A project's file system seen through project paths, the empty path being the store's root
// folder. The project model reaches files only through this interface: `DiskStore` (disk.hpp)
// over a real folder, `MemoryStore` below for trees that live in memory.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/io_error.hpp"

namespace corvalen {

// What a store finds at a path. Everything that is not a folder counts as a file.
enum class PathKind { Folder, File };

// One entry of a folder listing.
struct DirEntry {
  std::string name;  // the last part only
  bool is_file = false;
  std::optional<std::uint64_t> size;  // regular files only
  // False when the stored name is not valid UTF-8: `name` then holds U+FFFD in place of the
  // invalid bytes and names nothing.
  bool exact_name = true;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// A file found larger than the limit of a bounded read: its size, its content left unread.
struct OverLimit {
  std::uint64_t size = 0;

  friend bool operator==(const OverLimit&, const OverLimit&) = default;
};

// What a bounded read answers: the whole content, or the size of a file over the limit.
using BoundedRead = std::variant<std::string, OverLimit>;

// A bounded read with the last modification of the file it read, in milliseconds since 1970
// (none when the store does not know it).
struct TimedRead {
  BoundedRead content;
  std::optional<std::uint64_t> modified;
};

// What a walk reads of the folders it lists. Each folder's own file `own_file` (none when empty)
// is read within `limit` and handed to `keep` at once, and only what `keep` answers (a folder's
// type, say) stays with the entry: a walk holds one such file's bytes at a time, however many
// folders it lists and however large their files are.
struct WalkOptions {
  std::string_view own_file{};
  std::uint64_t limit = 0;
  std::function<std::string(const BoundedRead&)> keep{};
  // Only folders are listed, and files are never looked at: a walk that only needs the tree's
  // folders costs little more than reading the folders.
  bool folders_only = false;
};

// One entry of a folder that `Store::walk` reaches.
struct WalkedEntry {
  DirEntry entry;
  // For a folder: what `keep` made of its own file, when that file is there and readable.
  std::optional<std::string> own_file{};
  // Set by the visitor on a folder to have the walk go into it.
  bool enter = false;
};

// A folder that a walk reaches: its path, its level (1 for the walk's first folder, one more for
// each folder below), and what `keep` made of its own file when its entry was listed in the
// folder above (none for the first folder, whose entry the walk did not list).
struct WalkedFolder {
  const std::string& path;
  std::uint64_t level;
  const std::optional<std::string>& own_file;
};

// Called once for each folder a walk reaches, with its entries, which it may take from.
using WalkVisitor =
    std::function<void(const WalkedFolder& folder, std::vector<WalkedEntry>& entries)>;

// Every path argument is a project path in normal form (see `paths::normalize`); a store refuses
// any other form rather than guess what was meant. Contents are bytes held in std::string.
// Implementations are safe to call from several threads at once.
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  virtual ~Store() = default;

  // Nothing when nothing usable is there; never fails.
  [[nodiscard]] virtual std::optional<PathKind> kind(std::string_view path) const = 0;
  [[nodiscard]] virtual IoResult<std::vector<DirEntry>> read_dir(std::string_view path) const = 0;
  // The names in a folder, unsorted, without anything else: cheaper than `read_dir` where only
  // the names matter. Names that are not valid UTF-8 come as the store holds them.
  [[nodiscard]] virtual IoResult<std::vector<std::string>> names(std::string_view path) const;
  // The whole content of a file; by default `read_at_most` with no limit.
  [[nodiscard]] virtual IoResult<std::string> read(std::string_view path) const;
  // The content of a file of at most `limit` bytes; a larger one is answered by its size and never
  // loaded whole, so a video can be refused where text is expected. Fails as `read` does.
  [[nodiscard]] virtual IoResult<BoundedRead> read_at_most(std::string_view path,
                                                           std::uint64_t limit) const = 0;
  // `read_at_most` with the time that `modified` tells of what was read, from the same opening
  // where the store can; by default `modified` asks after the read.
  [[nodiscard]] virtual IoResult<TimedRead> read_timed(std::string_view path,
                                                       std::uint64_t limit) const;
  // Replaces the file whole, creating missing parent folders.
  virtual IoResult<void> write(std::string_view path, std::string_view bytes) = 0;
  // Creates the folder and its missing parents; an existing folder is fine.
  virtual IoResult<void> create_dir_all(std::string_view path) = 0;
  // Moves a file or folder tree, creating missing parents of the target.
  virtual IoResult<void> rename(std::string_view from, std::string_view to) = 0;
  // Copies a file or folder tree to a path that must not exist, creating its missing parents; a
  // copy that fails part way takes what it made away again.
  virtual IoResult<void> copy(std::string_view from, std::string_view to) = 0;
  // Deletes a file, a link or a whole folder tree.
  virtual IoResult<void> remove(std::string_view path) = 0;
  // Lists the folder at `path`, then every folder below it that the visitor enters, each once and
  // after the folder that holds it; folders whose names are not exact are never entered. Each
  // folder entry comes with what `options` keeps of its own file. Fails where `read_dir` of
  // `path` would, or when a folder below cannot be read for any reason but having gone meanwhile.
  [[nodiscard]] virtual IoResult<void> walk(std::string_view path, const WalkOptions& options,
                                            const WalkVisitor& visit) const;
  // Last modification in milliseconds since 1970, when the store knows it; never fails.
  [[nodiscard]] virtual std::optional<std::uint64_t> modified(std::string_view path) const {
    (void)path;
    return std::nullopt;
  }

 protected:
  // Refuses a path that is not in normal form: an empty, "." or ".." part (which includes a
  // leading, trailing or doubled "/") or a NUL character.
  static IoResult<void> check_path(std::string_view path);
};

// A whole folder tree kept in memory: no links, no times, no disk.
class MemoryStore final : public Store {
 public:
  struct Folder {
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct File {
    std::string bytes;
    friend bool operator==(const File&, const File&) = default;
  };
  using Node = std::variant<Folder, File>;

  MemoryStore() = default;

  [[nodiscard]] std::optional<PathKind> kind(std::string_view path) const override;
  [[nodiscard]] IoResult<std::vector<DirEntry>> read_dir(std::string_view path) const override;
  [[nodiscard]] IoResult<BoundedRead> read_at_most(std::string_view path,
                                                   std::uint64_t limit) const override;
  IoResult<void> write(std::string_view path, std::string_view bytes) override;
  IoResult<void> create_dir_all(std::string_view path) override;
  IoResult<void> rename(std::string_view from, std::string_view to) override;
  IoResult<void> copy(std::string_view from, std::string_view to) override;
  IoResult<void> remove(std::string_view path) override;

 private:
  // Keys are project paths in byte order; the root is never a key and is always a folder. Every
  // ancestor of a key is a key holding a folder.
  using Nodes = std::map<std::string, Node, std::less<>>;

  static IoResult<void> ensure_dirs(Nodes& nodes, std::string_view path);
  // What a rename and a copy need before they move anything: both paths in normal form, the
  // source there, the target free, and the folders above the target made.
  static IoResult<void> make_room(Nodes& nodes, std::string_view from, std::string_view to);
  static std::vector<std::string> subtree(const Nodes& nodes, std::string_view path);

  mutable std::mutex mutex_;
  Nodes nodes_;
};

}  // namespace corvalen

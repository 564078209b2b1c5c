#pragma once

// A project's baseline sets: maps from project path to text, each kept in one JSON file outside
// the project (the configuration folder's "reviews" and "seen" folders). One set holds the text a
// file had before an agent's unreviewed changes; the other what the user last saw of each shown
// item. A set loads its file on first use and stays authoritative over it while the project is
// open; every change rewrites the file.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/store.hpp"

namespace corvalen {

// Project path to baseline text, in byte order of the paths.
using Baselines = std::map<std::string, std::string, std::less<>>;

namespace review {

// The baseline file.
struct Saved {
  std::uint32_t version = 1;
  std::string project;  // the project root text the baselines belong to
  Baselines baselines;

  // Reads the file: an object with "version" (required, u32), "project" (string, "" when
  // missing) and "baselines" (required, path to text), other keys ignored and a field given twice
  // refused; or the same three values as an array. The refusal is the reader's message.
  static std::expected<Saved, std::string> parse(std::string_view text);

  // Pretty JSON, keys version, project, baselines; no final newline.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// The file text of a set, written without gathering the baselines into a `Saved` first.
std::string to_json(std::uint32_t version, std::string_view project, const Baselines& baselines);

}  // namespace review

class Pending;

// One baseline set of one project. Copies share the set, its lock and its loaded map.
class Reviews {
 public:
  // A set kept in `file` inside `store`; only a file whose "project" equals `project` is taken.
  Reviews(std::string file, std::string project, std::shared_ptr<Store> store);

  // The placeholder a project holds until its sets on disk are attached: "reviews.json" in a
  // fresh memory store, for the project "".
  static Reviews in_memory();

  // Takes the set's lock for the life of the answer, loading the file on the first call.
  [[nodiscard]] Pending lock() const;

  [[nodiscard]] const std::string& file() const;
  [[nodiscard]] const std::string& project() const;
  [[nodiscard]] const std::shared_ptr<Store>& store() const;

 private:
  friend class Pending;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The locked baselines of one set; the lock is held until this is dropped. Every change that
// names its effect on the file saves by itself; `remove` and `remove_if` leave saving to the
// caller, who changes several entries and saves once.
class Pending {
 public:
  Pending(Pending&&) noexcept;
  Pending& operator=(Pending&&) noexcept;
  ~Pending();

  [[nodiscard]] const Baselines& baselines() const;
  [[nodiscard]] const std::string* find(std::string_view path) const;
  [[nodiscard]] bool contains(std::string_view path) const { return find(path) != nullptr; }

  // Removes one entry without saving; answers whether there was one.
  bool remove(std::string_view path);
  // Removes every entry whose path `drop` selects, without saving; answers how many.
  std::size_t remove_if(const std::function<bool(const std::string& path)>& drop);

  // Sets the path's baseline, replacing any earlier one, and saves.
  void start(std::string path, std::string text);
  // Removes the path's baseline and saves; a path without one changes and writes nothing.
  void end(std::string_view path);
  // Carries the baselines at and below `old_path` to `new_path` (replacing any there) and saves
  // when any moved. `old_path` is never the project folder.
  void moved(std::string_view old_path, std::string_view new_path);
  // Records each pair unless the path already holds exactly that text; saves once if anything
  // changed.
  void set_all(std::span<const std::pair<std::string, std::string>> pairs);
  // Writes the file (or removes it when the set is empty). Failures are ignored: the map stays
  // authoritative and the next save tries again.
  void save();

 private:
  friend class Reviews;
  Pending(std::shared_ptr<Reviews::Shared> shared, std::unique_lock<std::mutex> lock);

  std::shared_ptr<Reviews::Shared> shared_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace corvalen

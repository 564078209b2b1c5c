/*
 * Holds one baseline text per path for a project and keeps the set as pretty JSON in a Store.
 * Reviews::lock takes the mutex, loads the file on the first call and hands the lock to a Pending,
 * through which the map is read and changed. start, end, moved and set_all write the whole map
 * back through save; remove and remove_if change only the map in memory. Stored text comes back
 * through Saved::parse, which accepts an object or a three-element array.
 */
#include "corvalen/review.hpp"

#include <optional>
#include <vector>

#include "corvalen/json.hpp"

namespace corvalen {

namespace review {

namespace {

// The first member that isn't a string fails the whole map. Should a key come twice, emplace keeps
// the first text.
json::Read<Baselines> read_baselines(const json::Value& value) {
  auto object = json::read_object(value, "a map");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  Baselines baselines;
  for (const auto& member : **object) {
    auto text = json::read_string(member.value);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    baselines.emplace(member.key, std::move(*text));
  }
  return baselines;
}

std::expected<Saved, std::string> from_array(const json::Array& values) {
  if (values.size() != 3) {
    return std::unexpected(json::invalid_length(values.size(), "struct Saved with 3 elements"));
  }
  Saved saved;
  auto version = json::read_u32(values[0]);
  if (!version) {
    return std::unexpected(std::move(version.error()));
  }
  auto project = json::read_string(values[1]);
  if (!project) {
    return std::unexpected(std::move(project.error()));
  }
  auto baselines = read_baselines(values[2]);
  if (!baselines) {
    return std::unexpected(std::move(baselines.error()));
  }
  saved.version = *version;
  saved.project = std::move(*project);
  saved.baselines = std::move(*baselines);
  return saved;
}

std::expected<Saved, std::string> from_object(const json::Object& object) {
  Saved saved;
  // The readers capture `saved` by reference and fill it as they run, so a failure can leave it
  // half filled; it is then dropped and only the error is returned.
  const json::Field fields[] = {
      {"version", true,
       [&](const json::Value& v) -> std::expected<void, std::string> {
         auto version = json::read_u32(v);
         if (!version) {
           return std::unexpected(std::move(version.error()));
         }
         saved.version = *version;
         return {};
       }},
      {"project", false,
       [&](const json::Value& v) -> std::expected<void, std::string> {
         auto project = json::read_string(v);
         if (!project) {
           return std::unexpected(std::move(project.error()));
         }
         saved.project = std::move(*project);
         return {};
       }},
      {"baselines", true,
       [&](const json::Value& v) -> std::expected<void, std::string> {
         auto baselines = read_baselines(v);
         if (!baselines) {
           return std::unexpected(std::move(baselines.error()));
         }
         saved.baselines = std::move(*baselines);
         return {};
       }},
  };
  if (auto read = json::read_record(object, fields, nullptr, json::Duplicates::refuse); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return saved;
}

}  // namespace

std::string to_json(std::uint32_t version, std::string_view project, const Baselines& baselines) {
  json::PrettyWriter out;
  out.begin_object();
  out.key("version").u64(version);
  out.key("project").string(project);
  out.key("baselines").begin_object();
  for (const auto& [path, text] : baselines) {
    out.key(path).string(text);
  }
  out.end_object();
  out.end_object();
  return out.take();
}

std::expected<Saved, std::string> Saved::parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (const auto* array = value->if_array()) {
    return from_array(*array);
  }
  auto object = json::read_object(*value, "struct Saved");
  if (!object) {
    return std::unexpected(std::move(object.error()));
  }
  return from_object(**object);
}

std::string Saved::to_json() const {
  return review::to_json(version, project, baselines);
}

}  // namespace review

// `mutex` guards `baselines` alone. Reviews reads the other members without locking, so they must
// not change after the constructor.
struct Reviews::Shared {
  std::string file;
  std::string project;
  std::shared_ptr<Store> store;
  std::mutex mutex;
  // Absent until the first lock loads the file.
  std::optional<Baselines> baselines;
};

Reviews::Reviews(std::string file, std::string project, std::shared_ptr<Store> store)
    : shared_(std::make_shared<Shared>()) {
  shared_->file = std::move(file);
  shared_->project = std::move(project);
  shared_->store = std::move(store);
}

Reviews Reviews::in_memory() {
  return Reviews("reviews.json", "", std::make_shared<MemoryStore>());
}

const std::string& Reviews::file() const {
  return shared_->file;
}
const std::string& Reviews::project() const {
  return shared_->project;
}
const std::shared_ptr<Store>& Reviews::store() const {
  return shared_->store;
}

// Blocks while another Pending of the same Shared holds the lock. The mutex isn't recursive, so a
// thread must drop its Pending before calling this again.
Pending Reviews::lock() const {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->baselines) {
    // A missing, unreadable or foreign file starts the set empty; it is replaced at the next save.
    Baselines loaded;
    if (auto bytes = shared_->store->read(shared_->file)) {
      if (auto saved = review::Saved::parse(*bytes); saved && saved->project == shared_->project) {
        loaded = std::move(saved->baselines);
      }
    }
    shared_->baselines = std::move(loaded);
  }
  // The lock moves into the Pending, so the mutex stays held after this returns, until the Pending
  // lets go.
  return Pending(shared_, std::move(lock));
}

Pending::Pending(std::shared_ptr<Reviews::Shared> shared, std::unique_lock<std::mutex> lock)
    : shared_(std::move(shared)), lock_(std::move(lock)) {}

// A moved-from Pending has a null shared_ and no lock; its other methods must not be called.
Pending::Pending(Pending&&) noexcept = default;
Pending& Pending::operator=(Pending&&) noexcept = default;
Pending::~Pending() = default;

// lock() fills the optional before it builds a Pending, so there is a map to refer to here.
const Baselines& Pending::baselines() const {
  return *shared_->baselines;
}

// Null when the path has no baseline. The pointer goes into the map, and removing the entry makes
// it dangle.
const std::string* Pending::find(std::string_view path) const {
  const auto& map = *shared_->baselines;
  const auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

// Doesn't save: the stored file keeps the entry until a later save.
bool Pending::remove(std::string_view path) {
  auto& map = *shared_->baselines;
  const auto it = map.find(path);
  if (it == map.end()) {
    return false;
  }
  map.erase(it);
  return true;
}

std::size_t Pending::remove_if(const std::function<bool(const std::string& path)>& drop) {
  return std::erase_if(*shared_->baselines, [&](const auto& entry) { return drop(entry.first); });
}

void Pending::start(std::string path, std::string text) {
  shared_->baselines->insert_or_assign(std::move(path), std::move(text));
  save();
}

void Pending::end(std::string_view path) {
  if (remove(path)) {
    save();
  }
}

void Pending::moved(std::string_view old_path, std::string_view new_path) {
  auto& map = *shared_->baselines;
  const auto below = [&](std::string_view key) {
    return key == old_path || (key.size() > old_path.size() && key.starts_with(old_path) &&
                               key[old_path.size()] == '/');
  };
  // Collected first and inserted after the loop: moving "a" to "a/b" inserts keys inside the range
  // being walked, which would be met again.
  std::vector<std::pair<std::string, std::string>> moving;
  // Keys that aren't below old_path are stepped over, not taken as the end: for "a", the key
  // "a.txt" sorts before "a/x" because '.' is less than '/'.
  for (auto it = map.lower_bound(old_path); it != map.end() && it->first.starts_with(old_path);) {
    if (below(it->first)) {
      moving.emplace_back(std::string(new_path) + it->first.substr(old_path.size()),
                          std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  if (moving.empty()) {
    return;
  }
  for (auto& [path, text] : moving) {
    // A baseline already at the new path is replaced by the moved one.
    map.insert_or_assign(std::move(path), std::move(text));
  }
  save();
}

// Adds and updates but removes nothing, and saves at most once, after the last pair. If a path
// comes twice, the later text wins.
void Pending::set_all(std::span<const std::pair<std::string, std::string>> pairs) {
  auto& map = *shared_->baselines;
  bool changed = false;
  for (const auto& [path, text] : pairs) {
    const auto it = map.find(path);
    if (it == map.end()) {
      map.emplace(path, text);
      changed = true;
    } else if (it->second != text) {
      it->second = text;
      changed = true;
    }
  }
  if (changed) {
    save();
  }
}

// An empty map is stored as no file at all. Store results are discarded, so the map in memory
// stands even if a write fails, and the next save writes all of it again.
void Pending::save() {
  Store& store = *shared_->store;
  const auto& map = *shared_->baselines;
  if (map.empty()) {
    if (store.kind(shared_->file)) {
      (void)store.remove(shared_->file);
    }
    return;
  }
  (void)store.write(shared_->file, review::to_json(1, shared_->project, map));
}

}  // namespace corvalen

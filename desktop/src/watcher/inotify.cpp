#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "corvalen/watcher.hpp"

namespace corvalen {

namespace {

constexpr std::uint32_t events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// How long the reader lets events gather after it has read what was there.
constexpr std::chrono::milliseconds gather_pause{20};
// Links are never followed, and a watch is only ever placed on a folder.
constexpr std::uint32_t watch_flags = events | IN_ONLYDIR | IN_DONT_FOLLOW;

// Works on components, not characters: /a/bc does not lie under /a/b, while a path counts as lying
// under itself.
bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto a = path.begin();
  for (auto b = prefix.begin(); b != prefix.end(); ++b, ++a) {
    if (a == path.end() || *a != *b) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The watched folders, keyed both ways so moves inside the tree can re-key them.
struct FolderWatcher::Tree {
  Fd inotify;
  // Keyed by watch descriptor, the only handle an event carries; finding entries by path means
  // walking the whole map.
  std::unordered_map<int, std::filesystem::path> paths;

  // Watches `folder` and every folder below it, walking without recursion; the files found are
  // added to `found` so a folder that arrived full is reported whole. False when `folder` itself
  // could not be watched.
  bool add(const std::filesystem::path& folder, std::vector<std::filesystem::path>* found) {
    std::vector<std::filesystem::path> pending{folder};
    bool first = true;
    while (!pending.empty()) {
      std::filesystem::path next = std::move(pending.back());
      pending.pop_back();
      // The watch is placed before the folder is listed, so an entry made in between shows up in
      // the listing, as an event, or both, but is not missed.
      const int wd = inotify_add_watch(inotify.get(), next.c_str(), watch_flags);
      if (wd < 0) {
        if (std::exchange(first, false)) {
          return false;
        }
        continue;  // gone meanwhile, not a folder, or the watch limit: the rest runs on
      }
      first = false;
      paths[wd] = next;
      std::error_code error;
      for (std::filesystem::directory_iterator it(next, error), end; !error && it != end;
           it.increment(error)) {
        // Looks at the entry itself and not at a link's target, so a link to a folder is reported
        // but never walked into.
        const auto type = it->symlink_status(error).type();
        if (error) {
          error.clear();
          continue;
        }
        if (found != nullptr) {
          found->push_back(it->path());
        }
        if (type == std::filesystem::file_type::directory) {
          pending.push_back(it->path());
        }
      }
    }
    return true;
  }

  // Removing a watch makes the kernel queue an IN_IGNORED event for it; by then the descriptor is
  // gone from the map and take() skips it.
  void forget_below(const std::filesystem::path& folder) {
    for (auto it = paths.begin(); it != paths.end();) {
      if (starts_with_path(it->second, folder)) {
        inotify_rm_watch(inotify.get(), it->first);
        it = paths.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A watch follows the folder through a rename, so only the stored paths go stale. Moving /p/a to
  // /p/b turns /p/a/c into /p/b/c; /p/a itself becomes /p/b/. first, and the trailing dot is then
  // cut off.
  void rekey(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (auto& [wd, path] : paths) {
      if (starts_with_path(path, from)) {
        path = to / path.lexically_relative(from);
        if (path.filename().empty() || path.filename() == ".") {
          path = path.parent_path();
        }
      }
    }
  }

  // Turns one read's worth of events into a notification, keeping the watched tree current.
  Notification take(const char* data, std::size_t length) {
    Notification out;
    std::map<std::uint32_t, std::filesystem::path> moved_away;  // folder moves by cookie
    for (std::size_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(data + at);
      // Records vary in length: the fixed header is followed by len bytes of name, padded with
      // NULs.
      at += sizeof(inotify_event) + event->len;
      // Must come before the lookup, since an overflow event belongs to no watch and would be
      // skipped as unknown.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        out.overflow = true;
        continue;
      }
      const auto folder = paths.find(event->wd);
      if (folder == paths.end()) {
        continue;
      }
      if ((event->mask & IN_IGNORED) != 0) {
        paths.erase(folder);
        continue;
      }
      std::filesystem::path path = folder->second;
      if (event->len > 0 && event->name[0] != '\0') {
        path /= event->name;
      }
      out.paths.push_back(path);
      if ((event->mask & IN_ISDIR) == 0 || event->len == 0) {
        continue;
      }
      if ((event->mask & IN_MOVED_FROM) != 0) {
        moved_away[event->cookie] = path;
      } else if ((event->mask & IN_MOVED_TO) != 0) {
        // Both halves of a move share a cookie. If they fall into two reads, the first read
        // forgets the folder and the second adds it again as a new one.
        if (auto from = moved_away.find(event->cookie); from != moved_away.end()) {
          rekey(from->second, path);
          moved_away.erase(from);
        } else {
          add(path, &out.paths);
        }
      } else if ((event->mask & IN_CREATE) != 0) {
        // Files may have been put into the new folder before its watch existed, so its contents
        // are reported too.
        add(path, &out.paths);
      }
    }
    // Folders moved out of the tree are no longer ours to watch.
    for (const auto& [cookie, path] : moved_away) {
      forget_below(path);
    }
    return out;
  }
};

IoResult<std::unique_ptr<FolderWatcher>> FolderWatcher::start(
    const std::filesystem::path& root, std::shared_ptr<ChangeChannel> channel) {
  auto tree = std::make_unique<Tree>();
  tree->inotify = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!tree->inotify.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  if (!tree->add(root, nullptr)) {
    return std::unexpected(IoError::last_os_error());
  }
  Fd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) {
    return std::unexpected(IoError::last_os_error());
  }
  return std::unique_ptr<FolderWatcher>(
      new FolderWatcher(std::move(tree), std::move(stop), std::move(channel)));
}

FolderWatcher::FolderWatcher(std::unique_ptr<Tree> tree, Fd stop,
                             std::shared_ptr<ChangeChannel> channel)
    : tree_(std::move(tree)), stop_(std::move(stop)), channel_(std::move(channel)) {
  reader_ = std::thread([this] {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    std::array<pollfd, 2> watched{pollfd{tree_->inotify.get(), POLLIN, 0},
                                  pollfd{stop_.get(), POLLIN, 0}};
    for (;;) {
      if (poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (watched[1].revents != 0) {
        return;
      }
      for (;;) {
        const ssize_t got = read(tree_->inotify.get(), buffer.data(), buffer.size());
        if (got <= 0) {
          break;  // drained (EAGAIN) or interrupted: poll again
        }
        Notification notification = tree_->take(buffer.data(), static_cast<std::size_t>(got));
        if (!notification.paths.empty() || notification.overflow) {
          channel_->send(std::move(notification));
        }
      }
      // Events of a burst gather in the kernel's queue meanwhile, so a burst wakes this thread
      // (and costs the writers a wake-up) once a pause, not once an event; the pause is well
      // inside the quiet period that ends a batch anyway.
      pollfd stop{stop_.get(), POLLIN, 0};
      if (poll(&stop, 1, static_cast<int>(gather_pause.count())) > 0) {
        return;
      }
    }
  });
}

// The order matters: the join guarantees that no send is still under way, and closing the channel
// then lets its receiver finish what is queued and stop.
FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_.get(), &one, sizeof one);
  reader_.join();
  channel_->close();
}

}  // namespace corvalen

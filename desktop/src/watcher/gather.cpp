/*
 * Turns raw folder notifications into one change event per burst. The reader thread sends into a
 * channel guarded by a mutex, and a second thread receives from it, waits for a quiet spell, then
 * emits the merged, sorted, root-relative paths. That second thread is detached and ends only once
 * the channel is closed and empty, so the watcher must close the channel when it stops.
 */
#include <algorithm>
#include <thread>

#include "corvalen/events.hpp"
#include "corvalen/text.hpp"
#include "corvalen/watcher.hpp"

namespace corvalen {

void ChangeChannel::send(Notification notification) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    queue_.push_back(std::move(notification));
  }
  arrived_.notify_one();
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

// With no deadline this waits until something arrives or the channel closes. The queue is checked
// before closed_, so what was sent before close() is still handed out, and nullopt then means
// either the deadline passed or nothing more will come.
std::optional<Notification> ChangeChannel::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!arrived_.wait_until(lock, *deadline, ready)) {
      return std::nullopt;
    }
  } else {
    arrived_.wait(lock, ready);
  }
  if (queue_.empty()) {
    return std::nullopt;
  }
  Notification next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

namespace watcher {

// Compares whole components, so with root /p the path /p/a/b gives "a/b", /pq/a is skipped, and /p
// itself gives an empty string.
std::vector<std::string> relative_paths(const std::vector<std::filesystem::path>& paths,
                                        const std::filesystem::path& root) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    auto inside = path.begin();
    auto base = root.begin();
    while (base != root.end() && inside != path.end() && *base == *inside) {
      ++base;
      ++inside;
    }
    // An empty last component comes from a trailing slash on the root and names nothing.
    if (base != root.end() && !(std::next(base) == root.end() && base->empty())) {
      continue;
    }
    std::string relative;
    for (; inside != path.end(); ++inside) {
      if (inside->empty()) {
        continue;
      }
      if (!relative.empty()) {
        relative += '/';
      }
      relative += text::lossy_utf8(inside->native());
    }
    out.push_back(std::move(relative));
  }
  return out;
}

FsChanged batch_event(const std::vector<Notification>& burst, const std::filesystem::path& root) {
  std::vector<std::filesystem::path> gathered;
  for (const Notification& notification : burst) {
    // An overflow means events were lost, so the paths gathered so far are dropped rather than
    // passed on as a full list.
    if (notification.overflow) {
      return {};
    }
    gathered.insert(gathered.end(), notification.paths.begin(), notification.paths.end());
  }
  FsChanged event{relative_paths(gathered, root)};
  std::sort(event.paths.begin(), event.paths.end());
  event.paths.erase(std::unique(event.paths.begin(), event.paths.end()), event.paths.end());
  if (event.paths.size() > most_paths) {
    event.paths.clear();
  }
  return event;
}

void watch(ChangeChannel& channel, const std::filesystem::path& root,
           const std::function<void(const FsChanged&)>& emit) {
  while (std::optional<Notification> first = channel.receive()) {
    std::vector<Notification> burst;
    burst.push_back(std::move(*first));
    // The deadline is set anew after each notification, so a burst lasts as long as the gaps stay
    // under quiet_period.
    while (std::optional<Notification> next =
               channel.receive(std::chrono::steady_clock::now() + quiet_period)) {
      burst.push_back(std::move(*next));
    }
    emit(batch_event(burst, root));
  }
}

std::unique_ptr<FolderWatch> watch_project(const std::filesystem::path& root,
                                           const std::shared_ptr<ShellPort>& shell) {
  struct ProjectWatch : FolderWatch {
    std::unique_ptr<FolderWatcher> watcher;
  };
  auto channel = std::make_shared<ChangeChannel>();
  // Started before the thread, because after a failed start nobody would close the channel and the
  // thread would wait forever.
  auto started = FolderWatcher::start(root, channel);
  if (!started) {
    return nullptr;
  }
  std::thread([channel, shell, root] {
    watch(*channel, root, [&](const FsChanged& changes) {
      (void)shell->emit(window_event::name(WindowEvent::fs_changed), changes.serialize());
    });
  }).detach();
  auto watch = std::make_unique<ProjectWatch>();
  watch->watcher = std::move(*started);
  return watch;
}

}  // namespace watcher

}  // namespace corvalen

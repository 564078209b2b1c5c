/*
 * Stands in for the window and the desktop by storing calls in memory under a mutex. The
 * application calls the overridden methods, and the test reads the results through accessors that
 * return copies, so both may happen on different threads. A failure set by one of the fail methods
 * stays in force for the object's lifetime, because nothing here clears it. RecordingShell fails
 * its emits and its asset root separately, while RecordingOpener has one failure for both of its
 * requests.
 */
#pragma once

// Window seams for tests: they record what the application asked of the window and of the
// desktop, and can be told to fail.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/shell.hpp"

namespace corvalen::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  // Lets tests compare whole event lists. Payloads are compared as text, so key order and spacing
  // in the JSON matter.
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class RecordingShell final : public ShellPort {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    const std::lock_guard lock(mutex_);
    // The name is copied into a string because a string_view does not own its characters and the
    // caller's buffer may be gone when the test reads the event.
    events_.push_back({std::string(event), std::move(payload)});
    if (emit_failure_) {
      return std::unexpected(*emit_failure_);
    }
    return {};
  }

  std::expected<void, std::string> set_asset_root(const std::filesystem::path& root) override {
    const std::lock_guard lock(mutex_);
    // Checked before the assignment, so a failed change leaves the previous root readable through
    // asset_root().
    if (asset_failure_) {
      return std::unexpected(*asset_failure_);
    }
    asset_root_ = root;
    return {};
  }

  void focus() override {
    const std::lock_guard lock(mutex_);
    ++focus_count_;
  }

  void quit() override {
    const std::lock_guard lock(mutex_);
    ++quit_count_;
  }

  // Every later emit is recorded and then answers `message` as its failure.
  void fail_emits(std::string message) {
    const std::lock_guard lock(mutex_);
    emit_failure_ = std::move(message);
  }
  // Every later change of the asset root fails with `message` and changes nothing.
  void fail_asset_root(std::string message) {
    const std::lock_guard lock(mutex_);
    asset_failure_ = std::move(message);
  }

  // Returns a copy made under the lock; events emitted later do not appear in it.
  [[nodiscard]] std::vector<EmittedEvent> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::vector<EmittedEvent> events_named(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    std::vector<EmittedEvent> out;
    for (const EmittedEvent& event : events_) {
      if (event.name == name) {
        out.push_back(event);
      }
    }
    return out;
  }
  // Drops only the events. The focus and quit counts, the asset root and any failure that was set
  // all stay.
  void clear_events() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  [[nodiscard]] std::optional<std::filesystem::path> asset_root() const {
    const std::lock_guard lock(mutex_);
    return asset_root_;
  }
  [[nodiscard]] int focus_count() const {
    const std::lock_guard lock(mutex_);
    return focus_count_;
  }
  [[nodiscard]] int quit_count() const {
    const std::lock_guard lock(mutex_);
    return quit_count_;
  }

 private:
  // Mutable so that const accessors can lock it. It is not recursive, so a method holding it must
  // not call another method that locks.
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> emit_failure_;
  std::optional<std::string> asset_failure_;
  // Empty until the first successful set_asset_root, which lets a test tell "never set" from an
  // empty path.
  std::optional<std::filesystem::path> asset_root_;
  int focus_count_ = 0;
  int quit_count_ = 0;
};

class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    const std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return answer();
  }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    return answer();
  }

  // Every later request is recorded and then answers `message` as its failure.
  void fail(std::string message) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }

  [[nodiscard]] std::vector<std::string> urls() const {
    const std::lock_guard lock(mutex_);
    return urls_;
  }
  [[nodiscard]] std::vector<std::filesystem::path> revealed() const {
    const std::lock_guard lock(mutex_);
    return revealed_;
  }

 private:
  // Expects the caller to hold mutex_, as open_url and reveal do. Locking again here would be
  // undefined behavior with std::mutex.
  std::expected<void, std::string> answer() const {
    if (failure_) {
      return std::unexpected(*failure_);
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<std::string> failure_;
};

}  // namespace corvalen::testing

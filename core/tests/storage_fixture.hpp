#pragma once

// A project over a fresh temporary folder for the timeline and recording storage tests, whose
// store can be told to refuse writes of chosen files, so that failures of a save can be tested
// on a real folder (the tests run as root, where permission bits stop nothing).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/disk.hpp"
#include "corvalen/project.hpp"
#include "temp_folder.hpp"

namespace corvalen::testing {

// The disk store with a switch that makes writes of matching paths fail.
class RefusingStore final : public Store {
 public:
  explicit RefusingStore(std::shared_ptr<DiskStore> disk) : disk_(std::move(disk)) {}

  // Writes of paths for which `refuse` answers true fail with "no space left on device".
  void refuse_writes(std::function<bool(std::string_view)> refuse) {
    const std::scoped_lock lock(mutex_);
    refuse_ = std::move(refuse);
  }
  void accept_writes() { refuse_writes(nullptr); }

  [[nodiscard]] std::optional<PathKind> kind(std::string_view path) const override {
    return disk_->kind(path);
  }
  [[nodiscard]] IoResult<std::vector<DirEntry>> read_dir(std::string_view path) const override {
    return disk_->read_dir(path);
  }
  [[nodiscard]] IoResult<std::string> read(std::string_view path) const override {
    return disk_->read(path);
  }
  [[nodiscard]] IoResult<BoundedRead> read_at_most(std::string_view path,
                                                   std::uint64_t limit) const override {
    return disk_->read_at_most(path, limit);
  }
  IoResult<void> write(std::string_view path, std::string_view bytes) override {
    {
      const std::scoped_lock lock(mutex_);
      if (refuse_ && refuse_(path)) {
        return std::unexpected(IoError::from_os(ENOSPC));
      }
    }
    return disk_->write(path, bytes);
  }
  IoResult<void> create_dir_all(std::string_view path) override {
    return disk_->create_dir_all(path);
  }
  IoResult<void> rename(std::string_view from, std::string_view to) override {
    return disk_->rename(from, to);
  }
  IoResult<void> copy(std::string_view from, std::string_view to) override {
    return disk_->copy(from, to);
  }
  IoResult<void> remove(std::string_view path) override { return disk_->remove(path); }

 private:
  std::shared_ptr<DiskStore> disk_;
  std::mutex mutex_;
  std::function<bool(std::string_view)> refuse_;
};

class ProjectFolder : public ::testing::Test {
 protected:
  ProjectFolder()
      : store_(std::make_shared<RefusingStore>(DiskStore::open(folder_.path()).value())),
        project_(store_, "project") {}

  [[nodiscard]] std::filesystem::path on_disk(std::string_view path) const {
    return folder_.path() / std::filesystem::path(std::string(path));
  }
  // The file's bytes as they are on disk, or "(missing)".
  [[nodiscard]] std::string file(std::string_view path) const {
    std::ifstream in(on_disk(path), std::ios::binary);
    if (!in) {
      return "(missing)";
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void put(std::string_view path, std::string_view bytes) const {
    std::filesystem::create_directories(on_disk(path).parent_path());
    std::ofstream out(on_disk(path), std::ios::binary);
    out << bytes;
  }
  void make_folder(std::string_view path) const {
    std::filesystem::create_directories(on_disk(path));
  }
  [[nodiscard]] bool exists(std::string_view path) const {
    return std::filesystem::exists(std::filesystem::symlink_status(on_disk(path)));
  }

  TempFolder folder_;
  std::shared_ptr<RefusingStore> store_;
  Project project_;
};

// The message of a failed result.
template <typename T>
std::string failure(const ProjectResult<T>& result) {
  return result ? std::string("(succeeded)") : result.error().message();
}

}  // namespace corvalen::testing

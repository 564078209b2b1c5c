#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "corvalen/entry.hpp"
#include "corvalen/text.hpp"

namespace corvalen::entry {

namespace {

constexpr std::string_view update_prefix = "corvalen-update-";
constexpr std::chrono::seconds stale_after{3600};

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

void sweep_update_folders(const std::filesystem::path& temp,
                          std::chrono::system_clock::time_point now) {
  DIR* listing = ::opendir(temp.c_str());
  if (listing == nullptr) {
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = text::lossy_utf8(entry->d_name);
    if (!name.starts_with(update_prefix)) {
      continue;
    }
    struct stat st {};
    // Only this user's own folders: the temporary folder is shared by every user.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != me) {
      continue;
    }
    const auto changed = modified(st);
    if (changed > now || now - changed < stale_after) {
      continue;
    }
    // remove_all deletes a link inside the folder as a link, never what it leads to.
    std::error_code ignored;
    std::filesystem::remove_all(temp / entry->d_name, ignored);
  }
  ::closedir(listing);
}

}  // namespace corvalen::entry

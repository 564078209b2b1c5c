// The window's requests that browse and change files and folders. Most are one project
// operation; restoring from the archive, deleting from it and emptying it are composed here,
// under the edits lock because they carry or drop timelines' undo histories.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/page_list.hpp"
#include "request/handlers.hpp"

namespace corvalen::request {

namespace {

constexpr std::string_view archive_folder = ".archive";

// Wraps one kind of error so that it converts to any result type here that carries a ProjectError.
template <typename T>
std::unexpected<ProjectError> fail(T kind) {
  return std::unexpected(ProjectError(std::move(kind)));
}

json::Value text_answer(std::string text) {
  return json::Value(std::move(text));
}

// Inside the archive: ".archive/" followed by something, letter case as it is.
bool archived(std::string_view path) {
  // The folder name has 8 characters, so a path needs at least 10: ".archive/a" passes and
  // ".archive/" does not. The length test comes first to keep the index below in range, and the
  // slash test turns away ".archived/a".
  return path.size() > archive_folder.size() + 1 && path.starts_with(archive_folder) &&
         path[archive_folder.size()] == '/';
}

// The normal form of a path where something is.
ProjectResult<std::string> existing(const Project& project, std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  // The lookup uses the normal form, and so does the error, which may therefore differ from what
  // the window sent.
  if (!project.store().kind(*normal)) {
    return fail(ProjectError::NotFound{std::move(*normal)});
  }
  return normal;
}

ProjectResult<void> in_archive(const std::string& path) {
  if (!archived(path)) {
    return fail(ProjectError::NotArchived{path});
  }
  return {};
}

}  // namespace

Answer answer(R::List r, Project& project) {
  return as_json(project.list(r.path), [](auto entries) { return Entry::to_json(entries); });
}

Answer answer(R::CreateFolder r, Project& project) {
  return as_json(project.create_folder(r.parent, r.name), text_answer);
}

Answer answer(R::Rename r, Project& project) {
  return as_json(project.rename(r.path, r.name), text_answer);
}

Answer answer(R::Move r, Project& project) {
  return as_json(project.move_into(r.path, r.folder), text_answer);
}

Answer answer(R::Duplicate r, Project& project) {
  return as_json(project.duplicate(r.path), text_answer);
}

Answer answer(R::Archive r, Project& project) {
  return as_json(project.archive(r.path), text_answer);
}

// Puts an archived item back where its path inside the archive says, merging it with what is
// there, and answers with the path where it landed.
Answer answer(R::Restore r, Project& project) {
  auto item = existing(project, r.path);
  if (!item) {
    return std::unexpected(std::move(item.error()));
  }
  if (auto inside = in_archive(*item); !inside) {
    return std::unexpected(std::move(inside.error()));
  }
  // Cuts the folder name and its slash: ".archive/notes/a.md" becomes "notes/a.md".
  const std::string destination = item->substr(archive_folder.size() + 1);
  // An item such as ".archive/.archive/x" would yield ".archive/x", which is still inside the
  // archive.
  if (auto allowed = Project::not_the_archive(destination); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // Declared outside the scope so that the lock is released before the result is checked and the
  // archive pruned.
  ProjectResult<std::string> landed;
  {
    const Project::EditsGuard edits = project.lock_edits();
    landed = project.merge_into(*item, destination);
    // Also after a failed merge: whatever left the archive takes no history along.
    project.forget_departed_histories(edits.histories(), *item);
  }
  if (!landed) {
    return std::unexpected(std::move(landed.error()));
  }
  // A failure here is reported even though the item has already left the archive.
  if (auto pruned = project.prune_archive(paths::parent(*item)); !pruned) {
    return std::unexpected(std::move(pruned.error()));
  }
  return json::Value(std::move(*landed));
}

Answer answer(R::DeletePermanently r, Project& project) {
  auto item = existing(project, r.path);
  if (!item) {
    return std::unexpected(std::move(item.error()));
  }
  // Tested before the archive check, which would also refuse this path but with a less exact
  // error.
  if (*item == archive_folder) {
    return fail(ProjectError::ArchiveFolderItself{});
  }
  if (auto inside = in_archive(*item); !inside) {
    return std::unexpected(std::move(inside.error()));
  }
  IoResult<void> removed;
  {
    // Held over both the removal and the clean-up, so no other holder of the lock finds histories
    // for files that are gone.
    const Project::EditsGuard edits = project.lock_edits();
    removed = project.store().remove(*item);
    project.forget_departed_histories(edits.histories(), *item);
  }
  // Checked only after the histories are dealt with, since a failed removal may still have deleted
  // part of a folder.
  if (!removed) {
    return std::unexpected(ProjectError::from(removed.error()));
  }
  if (auto pruned = project.prune_archive(paths::parent(*item)); !pruned) {
    return std::unexpected(std::move(pruned.error()));
  }
  return json::Value(nullptr);
}

Answer answer(R::EmptyArchive, Project& project) {
  Store& store = project.store();
  // No archive folder means nothing to empty, which is a success with a count of 0.
  if (store.kind(archive_folder) != PathKind::Folder) {
    return json::Value(std::uint64_t{0});
  }
  // Held until the function returns, so the whole emptying is one step for anything else that
  // takes this lock.
  const Project::EditsGuard edits = project.lock_edits();
  auto children = store.read_dir(archive_folder);
  if (!children) {
    return std::unexpected(ProjectError::from(children.error()));
  }
  std::uint64_t removed = 0;
  ProjectResult<void> outcome;
  for (const DirEntry& child : *children) {
    const std::string path = paths::join(archive_folder, child.name);
    // Must come before the removal, as there is nothing left to count afterwards.
    auto count = project.count(path);
    if (!count) {
      // Stops at the first failure but only records it, because the histories below must be dealt
      // with first.
      outcome = std::unexpected(std::move(count.error()));
      break;
    }
    if (auto gone = store.remove(path); !gone) {
      outcome = std::unexpected(ProjectError::from(gone.error()));
      break;
    }
    removed += *count;
  }
  // Children removed before a failure stay removed, and so do their histories.
  project.forget_departed_histories(edits.histories(), archive_folder);
  if (!outcome) {
    return std::unexpected(std::move(outcome.error()));
  }
  // The sum of the counts taken for each child, not the number of children. After a failure the
  // error is answered instead and the partial sum is dropped.
  return json::Value(removed);
}

Answer answer(R::Count r, Project& project) {
  return as_json(project.count(r.path), [](std::uint64_t n) { return json::Value(n); });
}

Answer answer(R::ReadText r, Project& project) {
  return as_json(project.read_text(r.path), text_answer);
}

Answer answer(R::Search r, Project& project) {
  // Hidden and archived entries are separate choices of the request, passed on as they are.
  return as_json(project.search(r.query, r.include_hidden, r.include_archive),
                 [](auto entries) { return Entry::to_json(entries); });
}

Answer answer(R::Pages, Project& project) {
  return as_json(project.pages(), [](const Pages& pages) { return pages.serialize(); });
}

}  // namespace corvalen::request

/*
 * Checks the exact wording that project errors give through message(). The first test covers kinds
 * built from their own fields, the second wraps errors of path, timeline and recording code and
 * expects the inner text unchanged, and the third converts store errors through
 * ProjectError::from. The tests share no state, and the one store they use is a MemoryStore.
 */
#include "corvalen/errors.hpp"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "corvalen/store.hpp"

namespace corvalen {
namespace {

// Each row pairs an error with its whole text, so a change in quotes or punctuation fails too.
// Sizes appear as plain digits, 3000000 against 2097152, and the text of Io stands alone without a
// prefix.
TEST(ProjectErrorMessage, EachKindInItsOwnWords) {
  const std::pair<ProjectError, std::string> cases[] = {
      {ProjectError::NotFound{"a b/c"}, "\"a b/c\" does not exist"},
      {ProjectError::AlreadyExists{"x"}, "\"x\" already exists"},
      {ProjectError::NotAFolder{"x"}, "\"x\" is not a folder"},
      {ProjectError::NotATimeline{"x"}, "\"x\" is not a timeline"},
      {ProjectError::NotARecording{"x"}, "\"x\" is not a recording"},
      {ProjectError::ProjectFolderItself{}, "the project folder itself cannot be changed that way"},
      {ProjectError::ArchiveFolderItself{},
       "the archive folder itself cannot be renamed, moved or archived"},
      {ProjectError::ReservedForArchive{".archive"},
       "\".archive\" is reserved for the project's archive; choose another name (archiving "
       "something puts it there)"},
      {ProjectError::AlreadyArchived{".archive/a"}, "\".archive/a\" is already in the archive"},
      {ProjectError::NotArchived{"a"},
       "only archived files and folders can be deleted permanently; archive \"a\" first"},
      {ProjectError::IntoItself{}, "a folder cannot be moved into itself"},
      {ProjectError::InvalidJson{"t/metadata.json", "expected value at line 1 column 2"},
       "\"t/metadata.json\" is not valid JSON (expected value at line 1 column 2), so it was left "
       "as it is; fix it with write_text_file first"},
      {ProjectError::PinnedAndDone{},
       "a project is pinned or done, not both: pinning it marks it not done, and marking it done "
       "unpins it"},
      {ProjectError::NoAgentChanges{"p.md"}, "\"p.md\" has no agent changes to review"},
      {ProjectError::NothingToUndo{}, "there is nothing to undo on this timeline"},
      {ProjectError::NothingToRedo{}, "there is nothing to redo on this timeline"},
      {ProjectError::NotText{"a.png"}, "\"a.png\" is not a text file, so it was left as it is"},
      {ProjectError::TimelineOwnFile{"t/metadata.json"},
       "\"t/metadata.json\" is a timeline's own file; change the timeline with its tools "
       "instead"},
      {ProjectError::RecordingOwnFile{"r/metadata.json"},
       "\"r/metadata.json\" is a recording's own file; change the recording with its tools "
       "instead"},
      {ProjectError::TakeOnNoLine{"line-3", "r/takes/line-3/take-01.wav"},
       "line \"line-3\" was taken out of the recording while it was being read, so this take is "
       "on no line. Its file is kept, as r/takes/line-3/take-01.wav"},
      {ProjectError::TooLarge{"big.txt", 3000000, 2097152},
       "\"big.txt\" is 3000000 bytes, more than the 2097152 a text file can be read at"},
      {ProjectError::Io{"disk full"}, "disk full"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every message that differs.
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
  }
}

TEST(ProjectErrorMessage, InnerErrorsShowTheirOwnMessage) {
  // The conversion keeps the PathError as a kind of its own instead of flattening it to text, so
  // callers can still ask for it with is<>.
  const ProjectError path = PathError(PathError::EmptyName{});
  EXPECT_TRUE(path.is<ProjectError::Path>());
  EXPECT_EQ(path.message(), "a name cannot be empty");
  // One ".." from the top already climbs above the project folder. The message quotes the path as
  // it was given, not a normalized form.
  const ProjectError leaves = paths::normalize("../x").error();
  EXPECT_EQ(leaves.message(), "\"../x\" leaves the project folder");

  const ParseError parse = ParseError::TooNew{9};
  // The expectation is the inner error's own message, not a literal. Rewording a parse or edit
  // error leaves these checks passing, while text added by the wrapper would break them.
  EXPECT_EQ(ProjectError(parse).message(), parse.message());
  EXPECT_TRUE(ProjectError(parse).is<ProjectError::TimelineParse>());
  const EditError edit = EditError::NoScene{"scene-4"};
  EXPECT_EQ(ProjectError(edit).message(), edit.message());
  const RecordingParseError recording = RecordingParseError::NotRecording{};
  EXPECT_EQ(ProjectError(recording).message(), recording.message());
  const RecordingEditError take = RecordingEditError::NoTake{"take-2"};
  EXPECT_EQ(ProjectError(take).message(), take.message());
}

TEST(ProjectErrorMessage, IoErrorsKeepOnlyTheirText) {
  // ENOENT has the number 2 on Linux and macOS, which is where "(os error 2)" comes from.
  const auto from_os = ProjectError::from(IoError::from_os(ENOENT));
  EXPECT_TRUE(from_os.is<ProjectError::Io>());
  EXPECT_EQ(from_os.message(), std::string(std::strerror(ENOENT)) + " (os error 2)");
  // The check above follows whatever strerror returns; this one fixes the English text as well, so
  // it depends on the untranslated system messages.
  EXPECT_EQ(from_os.message(), "No such file or directory (os error 2)");

  MemoryStore store;
  // This failure comes from the store itself and not from a system call, so its text has no "(os
  // error N)" at the end. The name is not quoted either, unlike in NotFound.
  const auto refusal = ProjectError::from(store.read("gone").error());
  EXPECT_EQ(refusal.message(), "gone does not exist");
}

}  // namespace
}  // namespace corvalen

/*
 * Turns the ways a project operation can fail into one error type with an English sentence for
 * each. The constructors wrap a path, timeline, recording or I/O error in the matching alternative
 * of kind_, and message() later visits that variant with a visitor that has no state. Alternatives
 * that wrap another error pass its own text on, and the others build theirs from a fixed sentence
 * and the fields they carry.
 */
#include "corvalen/errors.hpp"

#include <fmt/format.h>

namespace corvalen {

namespace {

// The visitor has no catch-all overload. std::visit needs a valid call for each alternative, so a
// new kind of error does not compile until it gets its sentence here.
struct Message {
  std::string operator()(const ProjectError::Path& k) const { return k.error.message(); }
  std::string operator()(const ProjectError::NotFound& k) const {
    return fmt::format("\"{}\" does not exist", k.path);
  }
  std::string operator()(const ProjectError::AlreadyExists& k) const {
    return fmt::format("\"{}\" already exists", k.path);
  }
  std::string operator()(const ProjectError::NotAFolder& k) const {
    return fmt::format("\"{}\" is not a folder", k.path);
  }
  std::string operator()(const ProjectError::NotATimeline& k) const {
    return fmt::format("\"{}\" is not a timeline", k.path);
  }
  std::string operator()(const ProjectError::NotARecording& k) const {
    return fmt::format("\"{}\" is not a recording", k.path);
  }
  std::string operator()(const ProjectError::ProjectFolderItself&) const {
    return "the project folder itself cannot be changed that way";
  }
  std::string operator()(const ProjectError::ArchiveFolderItself&) const {
    return "the archive folder itself cannot be renamed, moved or archived";
  }
  std::string operator()(const ProjectError::ReservedForArchive& k) const {
    return fmt::format(
        "\"{}\" is reserved for the project's archive; choose another name (archiving something "
        "puts it there)",
        k.path);
  }
  std::string operator()(const ProjectError::AlreadyArchived& k) const {
    return fmt::format("\"{}\" is already in the archive", k.path);
  }
  std::string operator()(const ProjectError::NotArchived& k) const {
    return fmt::format(
        "only archived files and folders can be deleted permanently; archive \"{}\" first", k.path);
  }
  std::string operator()(const ProjectError::IntoItself&) const {
    return "a folder cannot be moved into itself";
  }
  // The placeholders are filled in order, path first and then the parser's reason. With path
  // "a.json" and reason "unexpected end" the text starts: "a.json" is not valid JSON (unexpected
  // end).
  std::string operator()(const ProjectError::InvalidJson& k) const {
    return fmt::format(
        "\"{}\" is not valid JSON ({}), so it was left as it is; fix it with write_text_file first",
        k.path, k.reason);
  }
  std::string operator()(const ProjectError::PinnedAndDone&) const {
    return "a project is pinned or done, not both: pinning it marks it not done, and marking it "
           "done unpins it";
  }
  std::string operator()(const ProjectError::NoAgentChanges& k) const {
    return fmt::format("\"{}\" has no agent changes to review", k.path);
  }
  std::string operator()(const ProjectError::NothingToUndo&) const {
    return "there is nothing to undo on this timeline";
  }
  std::string operator()(const ProjectError::NothingToRedo&) const {
    return "there is nothing to redo on this timeline";
  }
  std::string operator()(const ProjectError::NotText& k) const {
    return fmt::format("\"{}\" is not a text file, so it was left as it is", k.path);
  }
  std::string operator()(const ProjectError::TimelineOwnFile& k) const {
    return fmt::format(
        "\"{}\" is a timeline's own file; change the timeline with its tools instead", k.path);
  }
  std::string operator()(const ProjectError::RecordingOwnFile& k) const {
    return fmt::format(
        "\"{}\" is a recording's own file; change the recording with its tools instead", k.path);
  }
  // Both placeholders accept any formattable value, so swapping line_id and file would still
  // compile and give a wrong sentence.
  std::string operator()(const ProjectError::TakeOnNoLine& k) const {
    return fmt::format(
        "line \"{}\" was taken out of the recording while it was being read, so this take is on "
        "no line. Its file is kept, as {}",
        k.line_id, k.file);
  }
  // The numbers are printed as they were stored, without comparing them. A size of 3000 and a
  // limit of 2000 read "is 3000 bytes, more than the 2000", so whoever creates the error must have
  // made the comparison.
  std::string operator()(const ProjectError::TooLarge& k) const {
    return fmt::format("\"{}\" is {} bytes, more than the {} a text file can be read at", k.path,
                       k.size, k.limit);
  }
  // The wrapped errors below supply the whole sentence. No path is added here, so a file is named
  // only if the inner message names it.
  std::string operator()(const ProjectError::TimelineParse& k) const { return k.error.message(); }
  std::string operator()(const ProjectError::TimelineEdit& k) const { return k.error.message(); }
  std::string operator()(const ProjectError::RecordingParse& k) const { return k.error.message(); }
  std::string operator()(const ProjectError::RecordingEdit& k) const { return k.error.message(); }
  std::string operator()(const ProjectError::Io& k) const { return k.text; }
};

}  // namespace

// Each constructor names its alternative explicitly, which keeps timeline and recording errors
// apart. The argument is taken by value and moved in, so a caller that passes a temporary pays for
// no copy of it.
ProjectError::ProjectError(PathError e) : kind_(Path{std::move(e)}) {}
ProjectError::ProjectError(ParseError e) : kind_(TimelineParse{std::move(e)}) {}
ProjectError::ProjectError(EditError e) : kind_(TimelineEdit{std::move(e)}) {}
ProjectError::ProjectError(RecordingParseError e) : kind_(RecordingParse{std::move(e)}) {}
ProjectError::ProjectError(RecordingEditError e) : kind_(RecordingEdit{std::move(e)}) {}
// Only the text survives. The error code in the IoError is dropped, so code holding the
// ProjectError can no longer branch on it.
ProjectError::ProjectError(const IoError& e) : kind_(Io{e.message}) {}

ProjectError ProjectError::from(const IoError& e) {
  return ProjectError(e);
}

std::string ProjectError::message() const {
  return std::visit(Message{}, kind_);
}

}  // namespace corvalen

// The window's requests about what the user reads and makes: reviews of agent changes, seen
// pages, timelines, recordings and recorded takes. Each is one project operation, apart from the
// history depth, which is read here under the edits lock.

#include <cstdint>
#include <string>
#include <utility>

#include "corvalen/agent_changes.hpp"
#include "request/handlers.hpp"

namespace corvalen::request {

namespace {

// Takes no argument, so it can be handed to as_json for operations that succeed without a value.
json::Value null_answer() {
  return json::Value(nullptr);
}

json::Value timeline_answer(const Timeline& timeline) {
  return timeline.serialize();
}

// Shared by editing and adding a take, so the window gets the recording and what was applied in
// one shape from both.
json::Value recording_answer(const Project::EditedRecording& edited) {
  json::Object out;
  out.set("recording", edited.recording.serialize());
  out.set("applied", edited.applied.serialize());
  return json::Value(std::move(out));
}

}  // namespace

// Having no baseline is a success and answers null; only a failed operation becomes an error.
Answer answer(R::ReadReview r, Project& project) {
  return as_json(project.review(r.path), [](std::optional<std::string> baseline) {
    return baseline ? json::Value(std::move(*baseline)) : null_answer();
  });
}

Answer answer(R::KeepChanges r, Project& project) {
  return as_json(project.keep_changes(r.path), null_answer);
}

Answer answer(R::RevertChanges r, Project& project) {
  return as_json(project.revert_changes(r.path), null_answer);
}

Answer answer(R::SeePage r, Project& project) {
  return as_json(project.see_page(r.path), [](const SeenPage& seen) { return seen.serialize(); });
}

Answer answer(R::LoadTimeline r, Project& project) {
  return as_json(project.load_timeline(r.path), timeline_answer);
}

// Answers with the whole timeline after the edit next to what was applied, whereas loading, undo
// and redo answer with the bare timeline.
Answer answer(R::EditTimeline r, Project& project) {
  return as_json(project.edit_timeline(r.path, std::move(r.op)),
                 [](const Project::EditedTimeline& edited) {
                   json::Object out;
                   out.set("timeline", edited.timeline.serialize());
                   out.set("applied", edited.applied.serialize());
                   return json::Value(std::move(out));
                 });
}

Answer answer(R::UndoTimeline r, Project& project) {
  // The flag is the direction: true steps back, false in the redo request steps forward.
  return as_json(project.step_timeline(r.path, true), timeline_answer);
}

Answer answer(R::RedoTimeline r, Project& project) {
  return as_json(project.step_timeline(r.path, false), timeline_answer);
}

// Answers how many steps can be undone and redone, without changing either history.
Answer answer(R::TimelineHistory r, Project& project) {
  std::uint64_t undo = 0;
  std::uint64_t redo = 0;
  {
    // Both sizes are read under one lock, so they belong to the same moment. The inner scope
    // releases it before the answer is built.
    const Project::EditsGuard edits = project.lock_edits();
    // Histories are keyed by the timeline's folder, so the requested path must be resolved before
    // the lookup.
    auto folder = project.timeline_folder(r.path);
    if (!folder) {
      return std::unexpected(std::move(folder.error()));
    }
    // A timeline with no entry is not an error; both depths stay 0.
    if (const auto found = edits->find(*folder); found != edits->end()) {
      undo = found->second.undo.size();
      redo = found->second.redo.size();
    }
  }
  json::Object out;
  out.set("undo", json::Value(undo));
  out.set("redo", json::Value(redo));
  return json::Value(std::move(out));
}

Answer answer(R::LoadRecording r, Project& project) {
  return as_json(project.load_recording(r.path),
                 [](const Recording& recording) { return recording.serialize(); });
}

Answer answer(R::EditRecording r, Project& project) {
  return as_json(project.edit_recording(r.path, std::move(r.op)), recording_answer);
}

Answer answer(R::AddTake r, Project& project) {
  // Unlike the edit request, this passes its fields on without moving them.
  return as_json(project.add_take(r.path, r.line_id, r.audio, r.details), recording_answer);
}

}  // namespace corvalen::request

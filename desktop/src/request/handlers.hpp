#pragma once

// One handler per window request, each answering what the window is sent. Files and folders are
// in files.cpp; reviews, seen pages, timelines, recordings and takes in content.cpp.

#include <type_traits>
#include <utility>

#include "corvalen/json.hpp"
#include "corvalen/project.hpp"
#include "corvalen/request.hpp"

namespace corvalen::request {

using R = ProjectRequest;
using Answer = ProjectResult<json::Value>;

Answer answer(R::List r, Project& project);
Answer answer(R::CreateFolder r, Project& project);
Answer answer(R::Rename r, Project& project);
Answer answer(R::Move r, Project& project);
Answer answer(R::Duplicate r, Project& project);
Answer answer(R::Archive r, Project& project);
Answer answer(R::Restore r, Project& project);
Answer answer(R::DeletePermanently r, Project& project);
Answer answer(R::EmptyArchive r, Project& project);
Answer answer(R::Count r, Project& project);
Answer answer(R::ReadText r, Project& project);
Answer answer(R::Search r, Project& project);
Answer answer(R::Pages r, Project& project);

Answer answer(R::ReadReview r, Project& project);
Answer answer(R::KeepChanges r, Project& project);
Answer answer(R::RevertChanges r, Project& project);
Answer answer(R::SeePage r, Project& project);
Answer answer(R::LoadTimeline r, Project& project);
Answer answer(R::EditTimeline r, Project& project);
Answer answer(R::UndoTimeline r, Project& project);
Answer answer(R::RedoTimeline r, Project& project);
Answer answer(R::TimelineHistory r, Project& project);
Answer answer(R::LoadRecording r, Project& project);
Answer answer(R::EditRecording r, Project& project);
Answer answer(R::AddTake r, Project& project);

// A result answered as JSON: its value converted by `to_json`, or its error unchanged.
template <typename T, typename ToJson>
Answer as_json(ProjectResult<T> result, ToJson to_json) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return to_json();
  } else {
    return to_json(std::move(*result));
  }
}

}  // namespace corvalen::request

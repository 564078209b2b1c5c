// Agents' writes of text files kept for the user's review, keeping or reverting them, and what
// the user has seen of each page.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/agent_changes.hpp"
#include "corvalen/manifest.hpp"
#include "corvalen/page_list.hpp"
#include "corvalen/project.hpp"
#include "corvalen/shown.hpp"
#include "corvalen/text.hpp"
#include "project/internal.hpp"

namespace corvalen {

// Writes an agent's text and tells whether a review is open afterwards. The baseline is the text
// from before the first write: if a file holds "a" and agents write "b" and then "c", the baseline
// stays "a", and writing "a" again ends the review.
ProjectResult<Proposed> Project::propose_text(std::string_view path, std::string_view text) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  // Held across the read and the write, so that agents' writes and the user's reverts of one
  // project take turns.
  Pending pending = pending_reviews();
  std::optional<std::string> baseline;
  if (const std::string* found = pending.find(*normal)) {
    baseline = *found;
  }
  std::optional<std::string> old_text;
  // With a review open the baseline is already known, so the file is not read. A path with no file
  // yet has no old text to return to, so its first write opens no review.
  if (!baseline && store_->kind(*normal) == PathKind::File) {
    auto bytes = project_detail::read_within_limit(*store_, *normal);
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    // Refused before the write, so a file that is not text stays as it was.
    if (!text::is_utf8(*bytes)) {
      return std::unexpected(ProjectError(ProjectError::NotText{*normal}));
    }
    old_text = std::move(*bytes);
  }
  // The reviews change only after the write has succeeded, so a failure leaves them as they were.
  if (auto written = write_file(*normal, text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  bool review = false;
  if (baseline) {
    // The first baseline stays until the review ends, however many writes follow it.
    if (*baseline == text) {
      pending.end(*normal);
    } else {
      review = true;
    }
  } else if (old_text) {
    if (*old_text == text) {
      pending.end(*normal);
    } else {
      pending.start(*normal, std::move(*old_text));
      review = true;
    }
  }
  return Proposed{std::move(*normal), review};
}

// The file already holds the agents' text, so keeping it only drops the baseline.
ProjectResult<void> Project::keep_changes(std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  Pending pending = reviews_.lock();
  if (!pending.contains(*normal)) {
    return std::unexpected(ProjectError(ProjectError::NoAgentChanges{std::move(*normal)}));
  }
  pending.end(*normal);
  return {};
}

ProjectResult<void> Project::revert_changes(std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  Pending pending = pending_reviews();
  // Points into `pending`, so the review may end only after the write has used the text.
  const std::string* baseline = pending.find(*normal);
  if (baseline == nullptr) {
    return std::unexpected(ProjectError(ProjectError::NoAgentChanges{std::move(*normal)}));
  }
  // A failed write keeps the review open, so the user can try again.
  if (auto written = write_file(*normal, *baseline); !written) {
    return std::unexpected(std::move(written.error()));
  }
  pending.end(*normal);
  return {};
}

// Answers with what was recorded as seen before this call, then records the present texts. The
// first call for a page has `first` true; the next has it false and carries the texts that the
// first one recorded.
ProjectResult<SeenPage> Project::see_page(std::string_view path) {
  auto normal = paths::normalize(path);
  if (!normal) {
    return std::unexpected(ProjectError(std::move(normal.error())));
  }
  if (!store_->kind(*normal)) {
    return std::unexpected(ProjectError(ProjectError::NotFound{std::move(*normal)}));
  }
  auto siblings = list(paths::parent(*normal));
  if (!siblings) {
    return std::unexpected(std::move(siblings.error()));
  }
  const auto entry = std::find_if(siblings->begin(), siblings->end(),
                                  [&](const Entry& e) { return e.path == *normal; });
  // A timeline's own file exists but is not listed: it is no page.
  if (entry == siblings->end()) {
    return std::unexpected(ProjectError(ProjectError::NotFound{std::move(*normal)}));
  }
  const auto pairs = shown::texts(shown(*entry));

  SeenPage answer;
  // Held from the lookups to set_all, so that no other call can record texts in between.
  Pending seen = seen_.lock();
  // Must be asked before set_all.
  answer.first = !seen.contains(*normal);
  for (const auto& [item_path, item_text] : pairs) {
    const std::string* before = seen.find(item_path);
    if (before == nullptr) {
      continue;
    }
    // Only a page that is a file has a text of its own; the other items are read as timelines, and
    // a recorded text that does not parse as one is left out.
    if (item_path == *normal && entry->kind == EntryKind::File) {
      answer.text = *before;
    } else if (auto timeline = Timeline::parse(*before)) {
      answer.timelines.insert_or_assign(item_path, std::move(*timeline));
    }
  }
  seen.set_all(pairs);
  return answer;
}

// Records the texts of all listed items without reporting what was seen before, so a later
// see_page compares against this moment.
ProjectResult<void> Project::see_all() {
  auto listed = listing(manifest());
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  seen_.lock().set_all(shown::texts(listed->shown_items.items));
  return {};
}

json::Value SeenPage::serialize() const {
  json::Object out;
  out.set("first", json::Value(first));
  // Left out when there is no earlier text, whereas "timelines" is always present, if need be as
  // an empty object.
  if (text) {
    out.set("text", json::Value(*text));
  }
  json::Object seen_timelines;
  for (const auto& [path, timeline] : timelines) {
    seen_timelines.set(path, timeline.serialize());
  }
  out.set("timelines", json::Value(std::move(seen_timelines)));
  return json::Value(std::move(out));
}

}  // namespace corvalen

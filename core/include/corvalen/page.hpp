#pragma once

// Markdown pages: cutting a page's text into plain Markdown and component blocks, recognising
// fence lines, and turning a link written in a page into a project path. Pure text work that
// never fails: what does not fit a rule stays plain text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/components.hpp"

namespace corvalen {

// One piece of a page, in page order.
class Segment {
 public:
  // Page text between component blocks, verbatim with its line endings; ordinary fenced blocks
  // stay inside it.
  struct Markdown {
    std::string text{};
    friend bool operator==(const Markdown&, const Markdown&) = default;
  };
  // The components of one component block.
  struct Blocks {
    std::vector<Block> blocks{};
    friend bool operator==(const Blocks&, const Blocks&) = default;
  };
  using Kind = std::variant<Markdown, Blocks>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> Segment(K&& k) : kind_(std::forward<K>(k)) {}

  [[nodiscard]] const Kind& kind() const& { return kind_; }
  [[nodiscard]] Kind&& kind() && { return std::move(kind_); }
  template <typename K>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  template <typename K>
  [[nodiscard]] const K* get_if() const {
    return std::get_if<K>(&kind_);
  }

  friend bool operator==(const Segment&, const Segment&) = default;

 private:
  Kind kind_;
};

namespace page {

// A fence line: a run of at least three backticks or tildes, indented by at most three spaces.
struct Fence {
  std::size_t run = 0;
  char character = '`';
  std::string info{};  // the rest of the line, trimmed
  friend bool operator==(const Fence&, const Fence&) = default;
};

// The fence that `line` (without its line ending) opens or closes, if it is one.
std::optional<Fence> fence(std::string_view line);

// The page's text cut into segments. `folder` is the project path of the page's folder ("" for
// the project folder), against which the links in its components resolve.
std::vector<Segment> segments(std::string_view text, std::string_view folder);

// The project path that a link written in a page in `folder` names, if it names one: relative
// to the folder, or to the project folder when it starts with "/"; percent-encoded; optionally
// in angle brackets. Links with a scheme, links to a place in the page and links that climb out
// of the project name nothing.
std::optional<std::string> resolve(std::string_view folder, std::string_view link);

}  // namespace page

}  // namespace corvalen

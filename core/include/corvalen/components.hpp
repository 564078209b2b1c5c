#pragma once

// The components of a page: the lines inside a fenced block whose info text begins with the word
// "corvalen". Each line names a component by a key at column 0, with indented rows and "- " items
// below it. Nothing here fails: a line that does not fit shows as plain text, and nothing is
// read from disk, so an included page is named, never followed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvalen {

// One labelled value of a spec.
struct Row {
  std::string label{};  // letter case as written
  std::string value{};  // may be empty
  friend bool operator==(const Row&, const Row&) = default;
};

// One entry of a links component.
struct Link {
  // A project path when `in_project`, else the http or https address as written.
  std::string target{};
  std::string label{};  // may be empty
  bool in_project = false;
  friend bool operator==(const Link&, const Link&) = default;
};

// One entry of a gallery.
struct Picture {
  std::string path{};   // project path
  std::string label{};  // may be empty
  bool chosen = false;
  friend bool operator==(const Picture&, const Picture&) = default;
};

// One component of a page.
class Block {
 public:
  // A timeline's video; the folder is not checked here.
  struct Video {
    std::string path{};
    bool repeat = false;
    friend bool operator==(const Video&, const Video&) = default;
  };
  // A timeline's scenes; the folder is not checked here.
  struct Scenes {
    std::string path{};
    friend bool operator==(const Scenes&, const Scenes&) = default;
  };
  struct Status {
    std::string text{};
    friend bool operator==(const Status&, const Status&) = default;
  };
  // What needs the user.
  struct NeedsYou {
    std::vector<std::string> items{};
    friend bool operator==(const NeedsYou&, const NeedsYou&) = default;
  };
  struct Gallery {
    std::string title{};
    std::vector<Picture> pictures{};
    friend bool operator==(const Gallery&, const Gallery&) = default;
  };
  struct Spec {
    std::string title{};
    std::vector<Row> rows{};
    friend bool operator==(const Spec&, const Spec&) = default;
  };
  // Another page, by a project path ending in "md" or "markdown".
  struct Include {
    std::string path{};
    friend bool operator==(const Include&, const Include&) = default;
  };
  struct Upload {
    std::string state{};
    std::vector<std::string> titles{};
    std::optional<std::string> link{};       // an http or https address
    std::optional<std::string> thumbnail{};  // project path
    friend bool operator==(const Upload&, const Upload&) = default;
  };
  struct Links {
    std::string title{};
    std::vector<Link> links{};
    friend bool operator==(const Links&, const Links&) = default;
  };
  // A line or item of the block shown as it stands.
  struct Text {
    std::string text{};
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Kind =
      std::variant<Video, Scenes, Status, NeedsYou, Gallery, Spec, Include, Upload, Links, Text>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> Block(K&& k) : kind_(std::forward<K>(k)) {}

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

  friend bool operator==(const Block&, const Block&) = default;

 private:
  Kind kind_;
};

namespace components {

// A component while its block is being read: its key line with the rows and items below it.
struct OpenComponent {
  // An indented key line.
  struct KeyLine {
    std::string key{};    // trimmed, ASCII-lower-cased
    std::string value{};  // after the colon, not trimmed
    std::string line{};   // as written
    friend bool operator==(const KeyLine&, const KeyLine&) = default;
  };
  std::string key{};    // trimmed, ASCII-lower-cased; may be empty
  std::string value{};  // after the colon, not trimmed
  std::string line{};   // as written
  std::vector<KeyLine> rows{};
  std::vector<std::string> items{};  // the text after each item marker
  friend bool operator==(const OpenComponent&, const OpenComponent&) = default;
};

// The blocks of one component block's lines (each without its line ending). Links resolve
// against `folder`, the project path of the page's folder.
std::vector<Block> parse(std::span<const std::string_view> lines, std::string_view folder);

// Appends the blocks of one closed component to `out`: its own block first, then Text blocks
// for the items it could not read.
void finish(const OpenComponent& component, std::string_view folder, std::vector<Block>& out);

// "label: value", both trimmed; nothing without a colon or with an empty label.
std::optional<Row> row(std::string_view text);

// True exactly for "1", "on", "yes" and "true", trimmed, in any ASCII letter case.
bool yes(std::string_view text);

}  // namespace components

}  // namespace corvalen

/*
 * Turns blocks and segments into short, constructor-like text when a GoogleTest expectation on
 * them fails. The library finds the PrintTo overloads by argument-dependent lookup, so they have
 * to stay in the namespace of the types they print. A segment comes out as its Markdown text or as
 * a bracketed list of blocks, and each block goes through a visitor with one handler per
 * alternative. The helpers in print_detail write straight to the given stream and keep no state.
 */
#pragma once

// Readable failure output for page segments and component blocks.

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "corvalen/components.hpp"
#include "corvalen/page.hpp"

namespace corvalen {

namespace print_detail {

// Writes the text raw between the quotes: a quote or line break inside it is not escaped.
inline void quoted(const std::string& s, std::ostream* os) {
  *os << '"' << s << '"';
}

// An absent value prints as none without quotes, which keeps it apart from the text "none".
inline void quoted(const std::optional<std::string>& s, std::ostream* os) {
  if (s) {
    quoted(*s, os);
  } else {
    *os << "none";
  }
}

inline void texts(const std::vector<std::string>& items, std::ostream* os) {
  *os << '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    *os << (i ? ", " : "");
    quoted(items[i], os);
  }
  *os << ']';
}

// Inherits from every lambda passed in and pulls each call operator into one scope, so that
// ordinary overload resolution picks the handler by argument type.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the braces in the visit call deduce the lambda types, which have no names to write out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace print_detail

inline void PrintTo(const Block& block, std::ostream* os) {
  using namespace print_detail;
  // There is no catch-all handler, so an alternative that none of these accepts stops the build
  // instead of printing nothing.
  std::visit(Overloaded{
                 [&](const Block::Video& b) {
                   *os << "Video(";
                   quoted(b.path, os);
                   *os << (b.repeat ? ", repeat)" : ")");
                 },
                 [&](const Block::Scenes& b) {
                   *os << "Scenes(";
                   quoted(b.path, os);
                   *os << ')';
                 },
                 [&](const Block::Status& b) {
                   *os << "Status(";
                   quoted(b.text, os);
                   *os << ')';
                 },
                 [&](const Block::NeedsYou& b) {
                   *os << "NeedsYou(";
                   texts(b.items, os);
                   *os << ')';
                 },
                 [&](const Block::Gallery& b) {
                   *os << "Gallery(";
                   quoted(b.title, os);
                   // A picture reads as path|label, for example "a.png"|"Front" chosen.
                   for (const auto& p : b.pictures) {
                     *os << ", ";
                     quoted(p.path, os);
                     *os << '|';
                     quoted(p.label, os);
                     *os << (p.chosen ? " chosen" : "");
                   }
                   *os << ')';
                 },
                 [&](const Block::Spec& b) {
                   *os << "Spec(";
                   quoted(b.title, os);
                   for (const auto& r : b.rows) {
                     *os << ", ";
                     quoted(r.label, os);
                     *os << ':';
                     quoted(r.value, os);
                   }
                   *os << ')';
                 },
                 [&](const Block::Include& b) {
                   *os << "Include(";
                   quoted(b.path, os);
                   *os << ')';
                 },
                 [&](const Block::Upload& b) {
                   *os << "Upload(";
                   quoted(b.state, os);
                   *os << ", ";
                   texts(b.titles, os);
                   *os << ", ";
                   quoted(b.link, os);
                   *os << ", ";
                   quoted(b.thumbnail, os);
                   *os << ')';
                 },
                 [&](const Block::Links& b) {
                   *os << "Links(";
                   quoted(b.title, os);
                   // The arrow tells the two link targets apart, as in "Docs" -> project
                   // "docs/a.md".
                   for (const auto& l : b.links) {
                     *os << ", ";
                     quoted(l.label, os);
                     *os << (l.in_project ? " -> project " : " -> web ");
                     quoted(l.target, os);
                   }
                   *os << ')';
                 },
                 [&](const Block::Text& b) {
                   *os << "Text(";
                   quoted(b.text, os);
                   *os << ')';
                 },
             },
             block.kind());
}

inline void PrintTo(const Segment& segment, std::ostream* os) {
  if (const auto* markdown = segment.get_if<Segment::Markdown>()) {
    *os << "Markdown(";
    print_detail::quoted(markdown->text, os);
    *os << ')';
    return;
  }
  *os << "Blocks[";
  // Markdown has returned by now, so the pointer is used untested; a third kind of segment would
  // need its own branch before this.
  const auto& blocks = segment.get_if<Segment::Blocks>()->blocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    *os << (i ? ", " : "");
    PrintTo(blocks[i], os);
  }
  *os << ']';
}

}  // namespace corvalen

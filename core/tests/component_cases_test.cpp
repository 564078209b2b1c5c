// The component-block rules the front end also implements, checked against the table of cases
// its tests read, so that the window and the native side never disagree about a page.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/components.hpp"
#include "corvalen/json.hpp"
#include "corvalen/page.hpp"

namespace corvalen {
namespace {

// A file that cannot be opened reads as empty text, so a wrong path and broken JSON both meet the
// check below and stop the test with one message. Past this point the root is known to be an
// object, which table() relies on.
json::Value cases() {
  std::ifstream file(std::string(CORVALEN_UI_CASES) + "/components.json", std::ios::binary);
  auto value = json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  if (!value || value->if_object() == nullptr) {
    throw std::runtime_error("the shared component cases cannot be read");
  }
  // The value sits inside the parse result, so returning it without the move would copy the whole
  // tree.
  return std::move(*value);
}

// The array returned is part of the caller's value, which must outlive it: each test keeps the
// whole tree in a local called all for that reason. The root must be an object, as cases() makes
// sure; a missing table, or one that is not an array, throws with its name.
const json::Array& table(const json::Value& all, std::string_view name) {
  const json::Value* found = all.if_object()->find(name);
  if (found == nullptr || found->if_array() == nullptr) {
    throw std::runtime_error("no case table " + std::string(name));
  }
  return *found->if_array();
}

// The key must be present and hold a string, as neither lookup is checked. The result is a copy,
// so it may be kept after the row.
std::string text_of(const json::Value& c, std::string_view key) {
  return *c.if_object()->find(key)->if_string();
}

// Absent and empty stay apart: no text becomes JSON null, while an empty text becomes an empty
// string.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const std::string& s : list) {
    out.emplace_back(s);
  }
  return out;
}

// A block in the table's form: tagged by "kind", every field present.
struct BlockJson {
  // Belongs to block_json and is filled in place; the visitor lives only for the one visit.
  json::Object& out;

  void operator()(const Block::Video& b) const {
    out.set("kind", "video");
    out.set("path", b.path);
    out.set("repeat", b.repeat);
  }
  void operator()(const Block::Scenes& b) const {
    out.set("kind", "scenes");
    out.set("path", b.path);
  }
  void operator()(const Block::Status& b) const {
    out.set("kind", "status");
    out.set("text", b.text);
  }
  void operator()(const Block::NeedsYou& b) const {
    out.set("kind", "needs-you");
    out.set("items", strings(b.items));
  }
  void operator()(const Block::Gallery& b) const {
    out.set("kind", "gallery");
    out.set("title", b.title);
    json::Array pictures;
    for (const Picture& p : b.pictures) {
      json::Object picture;
      picture.set("path", p.path);
      picture.set("label", p.label);
      picture.set("chosen", p.chosen);
      pictures.emplace_back(std::move(picture));
    }
    out.set("pictures", std::move(pictures));
  }
  void operator()(const Block::Spec& b) const {
    out.set("kind", "spec");
    out.set("title", b.title);
    json::Array rows;
    for (const Row& r : b.rows) {
      json::Object row;
      row.set("label", r.label);
      row.set("value", r.value);
      rows.emplace_back(std::move(row));
    }
    out.set("rows", std::move(rows));
  }
  void operator()(const Block::Include& b) const {
    out.set("kind", "include");
    out.set("path", b.path);
  }
  void operator()(const Block::Upload& b) const {
    out.set("kind", "upload");
    out.set("state", b.state);
    out.set("titles", strings(b.titles));
    out.set("link", optional_text(b.link));
    out.set("thumbnail", optional_text(b.thumbnail));
  }
  void operator()(const Block::Links& b) const {
    out.set("kind", "links");
    out.set("title", b.title);
    json::Array links;
    for (const Link& l : b.links) {
      json::Object link;
      link.set("target", l.target);
      link.set("label", l.label);
      // The table spells this key in camel case, unlike the C++ field.
      link.set("inProject", l.in_project);
      links.emplace_back(std::move(link));
    }
    out.set("links", std::move(links));
  }
  void operator()(const Block::Text& b) const {
    out.set("kind", "text");
    out.set("text", b.text);
  }
};

json::Value block_json(const Block& block) {
  json::Object out;
  // std::visit needs a call operator for each sort of block, so a new sort does not compile until
  // BlockJson can write it.
  std::visit(BlockJson{out}, block.kind());
  return out;
}

json::Value blocks_json(const std::vector<Block>& blocks) {
  json::Array out;
  for (const Block& block : blocks) {
    out.push_back(block_json(block));
  }
  return out;
}

// A line that opens no fence leaves found as null, so its row must hold null under "fence" rather
// than leave the key out. Both sides are compared as JSON text, which also makes a failure
// readable.
TEST(SharedComponentCases, Fences) {
  const json::Value all = cases();
  for (const json::Value& c : table(all, "fence")) {
    const std::string line = text_of(c, "line");
    json::Value found = nullptr;
    if (auto fence = page::fence(line)) {
      json::Object object;
      object.set("run", static_cast<std::uint64_t>(fence->run));
      // A string of length one, so that the JSON holds the character itself and not its code.
      object.set("character", std::string(1, fence->character));
      object.set("info", fence->info);
      found = std::move(object);
    }
    EXPECT_EQ(json::to_string(found), json::to_string(*c.if_object()->find("fence"))) << line;
  }
}

TEST(SharedComponentCases, ComponentsAndSegments) {
  const json::Value all = cases();
  for (const json::Value& c : table(all, "components")) {
    std::vector<std::string> owned;
    for (const json::Value& line : *c.if_object()->find("lines")->if_array()) {
      owned.push_back(*line.if_string());
    }
    // The views point into owned, so they are made only once it is full: a push_back that grows
    // the vector may move short strings and leave earlier views dangling.
    const std::vector<std::string_view> lines(owned.begin(), owned.end());
    // The folder is the one the page lies in; relative paths inside the blocks are resolved from
    // it.
    EXPECT_EQ(json::to_string(blocks_json(components::parse(lines, text_of(c, "folder")))),
              json::to_string(*c.if_object()->find("blocks")))
        << text_of(c, "name");
  }
  for (const json::Value& c : table(all, "segments")) {
    json::Array found;
    for (const Segment& segment : page::segments(text_of(c, "text"), text_of(c, "folder"))) {
      json::Object object;
      if (const auto* markdown = segment.get_if<Segment::Markdown>()) {
        object.set("markdown", markdown->text);
      } else {
        // A segment that is not markdown is taken to hold blocks, without a check. A third sort of
        // segment would need its own branch here.
        object.set("blocks", blocks_json(segment.get_if<Segment::Blocks>()->blocks));
      }
      found.emplace_back(std::move(object));
    }
    EXPECT_EQ(json::to_string(found), json::to_string(*c.if_object()->find("segments")))
        << text_of(c, "name");
  }
}

TEST(SharedComponentCases, LinksRowsAndSwitches) {
  const json::Value all = cases();
  for (const json::Value& c : table(all, "resolve")) {
    // A link that cannot be resolved turns into null, so the table marks it with a null path.
    // Unlike the tests above, the values themselves are compared, not their text.
    const json::Value found =
        optional_text(page::resolve(text_of(c, "folder"), text_of(c, "link")));
    EXPECT_EQ(found, *c.if_object()->find("path")) << text_of(c, "link");
  }
  for (const json::Value& c : table(all, "row")) {
    // As with fences, null stands for a text that is no row.
    json::Value found = nullptr;
    if (auto row = components::row(text_of(c, "text"))) {
      json::Object object;
      object.set("label", row->label);
      object.set("value", row->value);
      found = std::move(object);
    }
    EXPECT_EQ(found, *c.if_object()->find("row")) << text_of(c, "text");
  }
  for (const json::Value& c : table(all, "yes")) {
    EXPECT_EQ(json::Value(components::yes(text_of(c, "text"))), *c.if_object()->find("yes"))
        << text_of(c, "text");
  }
}

}  // namespace
}  // namespace corvalen

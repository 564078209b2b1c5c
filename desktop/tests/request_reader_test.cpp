/*
 * Checks how ProjectRequest::deserialize turns the window's JSON into request variants, and which
 * message it gives when it refuses. The tests go through read, which parses a text and
 * deserializes it twice, so each table row covers both ways of handing over the value. One table
 * pairs accepted texts with the request they must equal, one walks the tags in order, and one
 * pairs refused texts with exact messages. Nothing here opens a project or carries a request out.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvalen/json.hpp"
#include "corvalen/request.hpp"

namespace corvalen {
namespace {

using R = ProjectRequest;

// Reads the request from a value lent to the reader and from one given up to it, which must
// agree.
json::Read<ProjectRequest> read(std::string_view text) {
  // The text has to be well-formed JSON, because the parsed value is taken without a check; the
  // refusals tested here are about shape, not syntax. Being const, the value can only be lent to
  // the reader.
  const json::Value lent = json::parse(text).value();
  auto from_lent = ProjectRequest::deserialize(lent);
  // The temporary copy is what the reader may take strings out of. The results are compared whole,
  // so a refusal must carry the same message both ways too.
  EXPECT_EQ(from_lent, ProjectRequest::deserialize(json::Value(lent))) << text;
  // Parses the text afresh to show that reading from the lent value left it unchanged.
  EXPECT_EQ(lent, json::parse(text).value()) << text;
  return from_lent;
}

// One accepted text and the request it must equal. The comparison covers the whole request, so a
// row spells out defaulted fields as well, such as the two false flags of a search.
struct Accepted {
  std::string_view json;
  ProjectRequest request;
};

// In the object form members may come in any order and unknown ones are ignored. In the array form
// the tag comes first and the fields follow by position, so ["search","cut",true] sets the first
// flag and leaves the second false.
TEST(RequestReader, ReadsBothFormsWithDefaultsOnlyWhenAbsent) {
  // Requests without fields ignore stray members whatever their type, as with the numeric path
  // given to emptyArchive. An integer duration of 2 reads as 2.0, and the peaks reach 255, the
  // largest value a byte holds.
  const std::vector<Accepted> cases = {
      {R"({"request":"list","path":"media","other":[1]})", R::List{"media"}},
      {R"({"path":"","request":"list"})", R::List{""}},
      {R"(["list","media"])", R::List{"media"}},
      {R"(["rename","notes/a.md","b.md"])", R::Rename{"notes/a.md", "b.md"}},
      {R"({"request":"createFolder","parent":"x","name":"New"})", R::CreateFolder{"x", "New"}},
      {R"(["move","a.md","sub"])", R::Move{"a.md", "sub"}},
      {R"({"request":"search","query":"cut"})", R::Search{"cut", false, false}},
      {R"(["search","cut"])", R::Search{"cut", false, false}},
      {R"(["search","cut",true])", R::Search{"cut", true, false}},
      {R"(["search","cut",false,true])", R::Search{"cut", false, true}},
      {R"({"request":"search","query":"","includeArchive":true})", R::Search{"", false, true}},
      {R"({"request":"pages","path":"ignored","n":1})", R::Pages{}},
      {R"(["pages"])", R::Pages{}},
      {R"({"request":"emptyArchive","path":3})", R::EmptyArchive{}},
      {R"(["emptyArchive"])", R::EmptyArchive{}},
      {R"({"request":"editTimeline","path":"Film","op":{"op":"removeScene","sceneId":"scene-1"}})",
       R::EditTimeline{"Film", TimelineOp::RemoveScene{"scene-1"}}},
      {R"(["editRecording","Voice",{"op":"removeLine","lineId":"line-2"}])",
       R::EditRecording{"Voice", RecordingOp::RemoveLine{"line-2"}}},
      {R"({"request":"addTake","path":"Voice","lineId":"line-1","audio":"UklGRg==","duration":2})",
       R::AddTake{"Voice", "line-1", "UklGRg==",
                  TakeDetails{.duration = 2.0, .recorded_at = "", .text = "", .peaks = {}}}},
      {R"({"request":"addTake","path":"Voice","lineId":"line-1","audio":"","duration":1.5,
          "recordedAt":"2026-01-02T03:04:05Z","text":"Hello","peaks":[0,7,255],"sampleRate":48000})",
       R::AddTake{"Voice", "line-1", "",
                  TakeDetails{.duration = 1.5,
                              .recorded_at = "2026-01-02T03:04:05Z",
                              .text = "Hello",
                              .peaks = {0, 7, 255}}}},
  };
  for (const auto& c : cases) {
    auto request = read(c.json);
    // Leaves the test at the first refused row, since the next line dereferences the request.
    ASSERT_TRUE(request) << c.json << ": " << request.error();
    EXPECT_EQ(*request, c.request) << c.json;
  }
}

// Each tag makes the variant that stands at its place, in the order the refusal lists them.
TEST(RequestReader, EveryTagReadsAsItsOwnVariant) {
  // The order of the rows matters: row i must match both the variant's index and the tag list's
  // entry i. A new request therefore needs its row at the same place as its tag. Optional fields
  // are left out, so the rows also show the least each object form needs.
  const std::vector<std::string_view> objects = {
      R"({"request":"list","path":"a"})",
      R"({"request":"createFolder","parent":"","name":"a"})",
      R"({"request":"rename","path":"a","name":"b"})",
      R"({"request":"move","path":"a","folder":"b"})",
      R"({"request":"duplicate","path":"a"})",
      R"({"request":"archive","path":"a"})",
      R"({"request":"restore","path":"a"})",
      R"({"request":"deletePermanently","path":"a"})",
      R"({"request":"emptyArchive"})",
      R"({"request":"count","path":"a"})",
      R"({"request":"readText","path":"a"})",
      R"({"request":"readReview","path":"a"})",
      R"({"request":"keepChanges","path":"a"})",
      R"({"request":"revertChanges","path":"a"})",
      R"({"request":"loadTimeline","path":"a"})",
      R"({"request":"editTimeline","path":"a","op":{"op":"removePart","partId":"p"}})",
      R"({"request":"undoTimeline","path":"a"})",
      R"({"request":"redoTimeline","path":"a"})",
      R"({"request":"timelineHistory","path":"a"})",
      R"({"request":"loadRecording","path":"a"})",
      R"({"request":"editRecording","path":"a","op":{"op":"removeLine","lineId":"l"}})",
      R"({"request":"addTake","path":"a","lineId":"l","audio":"","duration":1})",
      R"({"request":"pages"})",
      R"({"request":"seePage","path":"a"})",
      R"({"request":"search","query":"a"})",
  };
  // Stops before tags() is indexed by row, and fails when a tag is added without a row here.
  ASSERT_EQ(objects.size(), ProjectRequest::tags().size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    auto request = read(objects[i]);
    ASSERT_TRUE(request) << objects[i] << ": " << request.error();
    // For example, rename is row 2, so its variant index must be 2 and tags()[2] must be its tag.
    EXPECT_EQ(request->kind().index(), i) << objects[i];
    EXPECT_EQ(request->tag(), ProjectRequest::tags()[i]);
    // Ties the tag to the row's own text. The quotes force a whole-word match: a bare `move` would
    // also be found inside removePart.
    EXPECT_NE(objects[i].find(std::string("\"") + std::string(request->tag()) + "\""),
              std::string_view::npos);
  }
}

// One refused text and its message, compared in full, so a change of wording fails the row.
struct Refused {
  std::string_view json;
  std::string message;
};

// Written out by hand and not built from tags(), so renaming, adding or reordering a tag shows up
// as a changed message.
constexpr std::string_view tag_list =
    "`list`, `createFolder`, `rename`, `move`, `duplicate`, `archive`, `restore`, "
    "`deletePermanently`, `emptyArchive`, `count`, `readText`, `readReview`, `keepChanges`, "
    "`revertChanges`, `loadTimeline`, `editTimeline`, `undoTimeline`, `redoTimeline`, "
    "`timelineHistory`, `loadRecording`, `editRecording`, `addTake`, `pages`, `seePage`, "
    "`search`";

// Rows with two faults pin which one is reported. In the rename row with a boolean path and a
// numeric name, the name is refused first although path is written first; when both are missing,
// path is named.
TEST(RequestReader, RefusesWithTheReadersMessages) {
  // Tags are case-sensitive, and the object and array forms must refuse `List` with the same
  // words.
  const std::string unknown_list =
      "unknown variant `List`, expected one of " + std::string(tag_list);
  // Array lengths leave out the tag, so ["rename","a"] has length 1. A null is not the same as an
  // absent field: includeHidden may be left out but not be null. For peaks, 256 and -1 are
  // integers out of range, an invalid value, while 3.0 is an invalid type.
  const std::vector<Refused> cases = {
      // The value itself and its tag.
      {R"("list")",
       "invalid type: string \"list\", expected internally tagged enum ProjectRequest"},
      {"null", "invalid type: null, expected internally tagged enum ProjectRequest"},
      {R"({"path":"a"})", "missing field `request`"},
      {"[]", "missing field `request`"},
      {R"({"request":"List","path":"a"})", unknown_list},
      {R"(["List","a"])", unknown_list},
      {R"({"request":0,"path":"a"})", "invalid type: integer `0`, expected variant identifier"},
      {R"([0,"a"])", "invalid type: integer `0`, expected variant identifier"},
      {R"({"request":"list","request":"list","path":"a"})", "duplicate field `request`"},
      // The tag is judged before the content.
      {R"({"request":"nope","path":1})",
       "unknown variant `nope`, expected one of " + std::string(tag_list)},
      // Object content: wrong types in member order, then missing fields.
      {R"({"request":"rename","name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"request":"rename","path":true,"name":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"request":"rename","path":"a"})", "missing field `name`"},
      {R"({"request":"rename"})", "missing field `path`"},
      {R"({"request":"list","path":"a","path":"b"})", "duplicate field `path`"},
      {R"({"request":"search","query":"q","includeHidden":null})",
       "invalid type: null, expected a boolean"},
      {R"({"request":"search","includeHidden":true})", "missing field `query`"},
      {R"({"request":"editTimeline","path":"F","op":"removeScene"})",
       "invalid type: string \"removeScene\", expected enum TimelineOp"},
      {R"({"request":"editTimeline","path":"F","op":{"sceneId":"s"}})", "missing field `op`"},
      {R"({"request":"editRecording","path":"V","op":{"op":"removeLine"}})",
       "missing field `lineId`"},
      // Array content: too few, too many.
      {R"(["rename","a"])",
       "invalid length 1, expected struct variant ProjectRequest::Rename with 2 elements"},
      {R"(["list"])",
       "invalid length 0, expected struct variant ProjectRequest::List with 1 element"},
      {R"(["search"])",
       "invalid length 0, expected struct variant ProjectRequest::Search with 3 elements"},
      {R"(["list","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["rename","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["search","q",true,false,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["pages",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["emptyArchive",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["rename",1,"b"])", "invalid type: integer `1`, expected a string"},
      {R"(["search","q","yes"])", "invalid type: string \"yes\", expected a boolean"},
      // "addTake": no array form; its own fields first, then the take's details.
      {R"(["addTake","V","l","UklGRg==",{"duration":1}])",
       "invalid type: sequence, expected struct variant ProjectRequest::AddTake"},
      {R"(["addTake"])", "invalid type: sequence, expected struct variant ProjectRequest::AddTake"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"UklGRg=="})",
       "missing field `duration`"},
      {R"({"request":"addTake","lineId":"l","audio":"","duration":1})", "missing field `path`"},
      {R"({"request":"addTake","path":"V","lineId":7,"audio":"","duration":"x"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"","duration":"2"})",
       "invalid type: string \"2\", expected f64"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"","duration":1,"peaks":[1,256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"","duration":1,"peaks":[3.0]})",
       "invalid type: floating point `3.0`, expected u8"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"","duration":1,"peaks":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"request":"addTake","path":"V","lineId":"l","audio":"","duration":1,"text":null})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto request = read(c.json);
    // Leaves the test if the text was accepted, because there would be no error to read.
    ASSERT_FALSE(request) << c.json;
    EXPECT_EQ(request.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace corvalen

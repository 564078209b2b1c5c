/*
 * Works out, for small hand-built timelines, which clips play and which shots the export shows,
 * and checks both results against one table. The two differ on purpose: clips include sounds and
 * pictures of zero length, while shots cover just the scenes that take time, with blanks where
 * there is no picture. A second test checks where a scene starts, using the same rule that
 * unusable durations count as zero. Scenes and parts come from the builders in
 * timeline_builders.hpp.
 */
#include "corvalen/play.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/export.hpp"
#include "timeline_builders.hpp"

namespace corvalen {
namespace {

using testing::continuing;
using testing::part;
using testing::scene;

// Used in scene durations and not in expected values, since NaN compares unequal even to itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The last field marks a clip as visual; this helper and the next differ in nothing else.
Clip picture(std::string path, double start, double duration, double trim = 0) {
  return {std::move(path), start, duration, trim, true};
}
Clip sound(std::string path, double start, double duration, double trim = 0) {
  return {std::move(path), start, duration, trim, false};
}

struct PlayCase {
  std::string name;
  std::vector<Scene> scenes;
  std::vector<Clip> clips;
  std::vector<PlacedShot> shots;
};

TEST(Play, ClipsAndShots) {
  Part unselected = part("Visuals", "a.png");
  // The id matches none of the part's options, which must count the same as having no selection.
  unselected.selected_option_id = "missing";
  Part no_selection = part("Visuals", "a.png");
  no_selection.selected_option_id.reset();
  Part continuing_picture = part("Visuals", "a.png");
  // The part keeps its own selected picture, yet marked as continuing it must not start a clip of
  // its own.
  continuing_picture.continues = true;

  // In the durations row, the scenes of -1, NaN and infinity take no time, so the 2.5 second scene
  // starts at 4. The pictures of the first two still give clips of length 0 at 4, but no shots. In
  // the row with two sounds, the third scene continues one Music part and the first sound takes
  // it: a.wav lasts 1+2+3=6 and b.wav 1+2=3. A chain needs the part in each following scene; one
  // gap ends it, as the row of 4, 4 and 2 seconds shows.
  const PlayCase cases[] = {
      {"empty", {}, {}, {}},
      {"durations that do not play take no time",
       {scene(4, {part("V", "a.png")}), scene(-1, {part("V", "b.png")}),
        scene(nan, {part("V", "c.png")}), scene(inf), scene(2.5)},
       {picture("a.png", 0, 4), picture("b.png", 4, 0), picture("c.png", 4, 0)},
       {{Shot::Picture{"a.png"}, 0, 4}, {Shot::Blank{}, 4, 2.5}}},
      {"the first picture or video counts",
       {scene(3, {part("Characters", "a.PNG"), part("Visuals", "v.mp4")})},
       {picture("a.PNG", 0, 3)},
       {{Shot::Picture{"a.PNG"}, 0, 3}}},
      {"sound before the picture",
       {scene(3, {part("Visuals", "m.mp3", 2.0), part("Still", "s.jpg", 1.0)})},
       {picture("s.jpg", 0, 3, 1.0), sound("m.mp3", 0, 3, 2.0)},
       {{Shot::Picture{"s.jpg"}, 0, 3}}},
      {"a video with its trim start",
       {scene(2, {part("Visuals", "v.MOV", 1.5)})},
       {picture("v.MOV", 0, 2, 1.5)},
       {{Shot::Video{"v.MOV", 1.5}, 0, 2}}},
      {"continued over three scenes, names trimmed and ASCII-folded",
       {scene(4, {part("Music", "m.wav")}), scene(4, {continuing(" music ")}),
        scene(2, {continuing("MUSIC")})},
       {sound("m.wav", 0, 10)},
       {{Shot::Blank{}, 0, 4}, {Shot::Blank{}, 4, 4}, {Shot::Blank{}, 8, 2}}},
      {"a scene without the part breaks the chain",
       {scene(4, {part("Music", "m.wav")}), scene(4), scene(2, {continuing("Music")})},
       {sound("m.wav", 0, 4)},
       {{Shot::Blank{}, 0, 4}, {Shot::Blank{}, 4, 4}, {Shot::Blank{}, 8, 2}}},
      {"non-ASCII case does not match",
       {scene(1, {part("Über", "m.wav")}), scene(1, {continuing("über")})},
       {sound("m.wav", 0, 1)},
       {{Shot::Blank{}, 0, 1}, {Shot::Blank{}, 1, 1}}},
      {"two sounds of one name continue in order",
       {scene(1, {part("Music", "a.wav"), part("Music", "b.wav")}),
        scene(2, {continuing("Music"), continuing("Music")}), scene(3, {continuing("Music")})},
       {sound("a.wav", 0, 6), sound("b.wav", 0, 3)},
       {{Shot::Blank{}, 0, 1}, {Shot::Blank{}, 1, 2}, {Shot::Blank{}, 3, 3}}},
      {"the picture is never continued",
       {scene(1, {part("Visuals", "a.png")}), scene(1, {continuing("Visuals")})},
       {picture("a.png", 0, 1)},
       {{Shot::Picture{"a.png"}, 0, 1}, {Shot::Blank{}, 1, 1}}},
      {"a zero-length scene gives clips and lengthens by nothing",
       {scene(2, {part("Music", "m.wav")}), scene(0, {continuing("Music"), part("V", "z.png")}),
        scene(1, {continuing("Music")})},
       {sound("m.wav", 0, 3), picture("z.png", 2, 0)},
       {{Shot::Blank{}, 0, 2}, {Shot::Blank{}, 2, 1}}},
      {"no usable selection gives nothing",
       {scene(1, {unselected, no_selection, part("Notes", "n.md"), continuing_picture})},
       {},
       {{Shot::Blank{}, 0, 1}}},
  };
  // The expectations are not fatal, so one run reports every row that differs.
  for (const PlayCase& c : cases) {
    EXPECT_EQ(Timeline::play(c.scenes), c.clips) << c.name;
    EXPECT_EQ(export_::shots(c.scenes), c.shots) << c.name;
  }
}

TEST(Play, StartOf) {
  // Holds a negative duration and a repeated id, the two things that could shift or confuse a
  // start time.
  const std::vector<Scene> scenes = {scene(4, {}, "a"), scene(-3, {}, "b"), scene(2.5, {}, "c"),
                                     scene(1, {}, "c"), scene(1, {}, "d")};
  EXPECT_EQ(Timeline::start_of(scenes, "a"), 0.0);
  // The negative scene itself still has a start, right after the four seconds of "a".
  EXPECT_EQ(Timeline::start_of(scenes, "b"), 4.0);
  EXPECT_EQ(Timeline::start_of(scenes, "c"), 4.0);  // the first of two
  // 4 + 0 + 2.5 + 1: both scenes called "c" count towards the time.
  EXPECT_EQ(Timeline::start_of(scenes, "d"), 7.5);
  // Ids are compared in exact case, unlike part names.
  EXPECT_EQ(Timeline::start_of(scenes, "C"), std::nullopt);
  EXPECT_EQ(Timeline::start_of({}, "a"), std::nullopt);
}

}  // namespace
}  // namespace corvalen

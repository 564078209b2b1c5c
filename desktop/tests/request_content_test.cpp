/*
 * Sends JSON requests to a project and checks the answers and the files for agent reviews, seen
 * pages, timeline history and recorded takes. The fixture helpers ask, said and expect_said do the
 * sending, and most expectations are the exact answer or error text. The exchanges of one list
 * depend on each other, because each request sees the state left by those before it. Where JSON
 * cannot carry a value, or one particular write has to fail, the tests call ProjectRequest::handle
 * directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/agent_changes.hpp"
#include "corvalen/base64.hpp"
#include "corvalen/disk.hpp"
#include "corvalen/json.hpp"
#include "corvalen/project.hpp"
#include "corvalen/request.hpp"
#include "request_fixture.hpp"
#include "request_wav.hpp"
#include "storage_fixture.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::take_wav;

// Gives a take its duration and leaves every other detail at its default.
TakeDetails lasting(double seconds) {
  TakeDetails details;
  details.duration = seconds;
  return details;
}

class RequestContent : public testing::RequestFixture {
 protected:
  // A recording "Voice" with the lines line-1 and line-2.
  void voice() {
    // A failed ASSERT in a helper returns from the helper only, so the test body would still go on
    // after it.
    ASSERT_TRUE(project().create_recording("", "Voice"));
    for (const char* words : {"First words", "Second words"}) {
      // The doubled braces are fmt escapes for literal ones; the single pair receives the words.
      ASSERT_TRUE(
          ask(fmt::format(R"(["editRecording","Voice",{{"op":"addLine","text":"{}"}}])", words)));
    }
  }
  // The duration is pasted in as bare text and becomes a JSON number, which lets callers pass "0"
  // or "-1". The audio has to be base64 text already. The peaks and the recording time are the
  // same for every take.
  static std::string add_take(std::string_view line, std::string_view audio,
                              std::string_view duration = "1.5") {
    return fmt::format(
        R"({{"request":"addTake","path":"Voice","lineId":"{}","audio":"{}","duration":{},)"
        R"("recordedAt":"2026-12-26T10:00:00Z","text":"First words","peaks":[0,128,255]}})",
        line, audio, duration);
  }
};

TEST_F(RequestContent, KeepingEndsTheReviewEvenOfAGoneFileRevertingDoesNot) {
  put("notes.md", "before\n");
  ASSERT_TRUE(project().propose_text("notes.md", "after\n"));
  // The review holds the text from before the agent's change. Keeping drops it and leaves the file
  // alone, so a second keep finds nothing to review.
  expect_said({
      {R"(["readReview","notes.md"])", R"("before\n")"},
      {R"(["keepChanges","notes.md"])", "null"},
      {R"(["readReview","notes.md"])", "null"},
      {R"(["keepChanges","notes.md"])", "\"notes.md\" has no agent changes to review"},
  });
  EXPECT_EQ(content("notes.md"), "after\n");

  // This change starts from "after\n", the text kept above, so reverting must return to that and
  // not to "before\n".
  ASSERT_TRUE(project().propose_text("notes.md", "after again\n"));
  expect_said({
      {R"(["revertChanges","notes.md"])", "null"},
      {R"(["readReview","notes.md"])", "null"},
      {R"(["revertChanges","notes.md"])", "\"notes.md\" has no agent changes to review"},
  });
  EXPECT_EQ(content("notes.md"), "after\n");

  // A file deleted since the agent wrote it can still be kept as it is, but not reverted.
  put("kept.md", "k1");
  put("reverted.md", "r1");
  ASSERT_TRUE(project().propose_text("kept.md", "k2"));
  ASSERT_TRUE(project().propose_text("reverted.md", "r2"));
  fs::remove(on_disk("kept.md"));
  fs::remove(on_disk("reverted.md"));
  // The two answers differ on purpose: keeping needs only the stored review, while reverting a
  // file that is gone is refused and must not bring it back.
  expect_said({
      {R"(["keepChanges","kept.md"])", "null"},
      {R"(["revertChanges","reverted.md"])", "\"reverted.md\" has no agent changes to review"},
  });
  EXPECT_FALSE(fs::exists(on_disk("reverted.md")));
}

TEST_F(RequestContent, SeeingAPageAnswersWhatWasSeenBefore) {
  put("corvalen/Notes.md", "one\n");
  ASSERT_TRUE(project().create_timeline("", "Film"));
  put("corvalen/Video.md", "```corvalen\nvideo: ../Film\n```\n");
  // Taken before any edit, since it serves below as the expected earlier state of the timeline.
  const std::string empty_film = said(R"(["loadTimeline","Film"])");
  // A first visit has no earlier text to give. The Video page is new as well, yet it already
  // reports Film, because the request just before it stored that timeline.
  expect_said({
      {R"(["seePage","corvalen/Notes.md"])", R"({"first":true,"timelines":{}})"},
      {R"(["seePage","Film"])", R"({"first":true,"timelines":{}})"},
      // The page shows the timeline just seen through its own page: one baseline serves both.
      {R"(["seePage","corvalen/Video.md"])",
       R"({"first":true,"timelines":{"Film":)" + empty_film + "}}"},
      {R"(["seePage","Film/metadata.json"])", "\"Film/metadata.json\" does not exist"},
  });
  put("corvalen/Notes.md", "two\n");
  ASSERT_TRUE(ask(R"(["editTimeline","Film",{"op":"addScene","title":"Dawn"}])"));
  // Seeing Film answers the timeline from before the edit and stores the current one. The Video
  // page asked next therefore gets the edited timeline, although that page itself was last seen
  // before the edit.
  expect_said({
      {R"(["seePage","corvalen/Notes.md"])", R"({"first":false,"text":"one\n","timelines":{}})"},
      // A timeline page is seen under its folder path, so it was seen before.
      {R"(["seePage","Film"])", R"({"first":false,"timelines":{"Film":)" + empty_film + "}}"},
      {R"(["seePage","corvalen/Video.md"])",
       R"({"first":false,"text":"```corvalen\nvideo: ../Film\n```\n","timelines":{"Film":)" +
           said(R"(["loadTimeline","Film"])") + "}}"},
  });
}

TEST_F(RequestContent, TimelineEditsUndoRedoAndTheirHistory) {
  ASSERT_TRUE(project().create_timeline("", "Film"));
  folder("plain");
  const std::string empty_film = said(R"(["loadTimeline","Film"])");
  expect_said({
      {R"(["timelineHistory","Film"])", R"({"redo":0,"undo":0})"},
      {R"(["undoTimeline","Film"])", "there is nothing to undo on this timeline"},
      {R"(["timelineHistory","plain"])", "\"plain\" is not a timeline"},
      {R"(["timelineHistory","gone"])", "\"gone\" does not exist"},
  });

  // The path of the metadata file names the same timeline as its folder; the history read through
  // either path agrees.
  auto edited = ask(R"(["editTimeline","Film/metadata.json",{"op":"addScene","title":"Dawn"}])");
  ASSERT_TRUE(edited);
  const json::Object& answer = *edited->if_object();
  EXPECT_EQ(json::to_string(*answer.find("applied")), R"({"id":"scene-1","kind":"scene"})");
  EXPECT_EQ(json::to_string(*answer.find("timeline")), said(R"(["loadTimeline","Film"])"));
  // Exactly "applied" and "timeline", so a new key in the answer fails here.
  EXPECT_EQ(answer.size(), 2U);

  expect_said({
      {R"(["timelineHistory","Film/metadata.json"])", R"({"redo":0,"undo":1})"},
      {R"(["undoTimeline","Film"])", empty_film},
      {R"(["timelineHistory","Film"])", R"({"redo":1,"undo":0})"},
      {R"(["redoTimeline","Film"])", json::to_string(*answer.find("timeline"))},
      {R"(["redoTimeline","Film"])", "there is nothing to redo on this timeline"},
  });
  // The redo above already left one step to undo, so these edits would make 102. The expected 100
  // shows that the history is capped and the oldest steps are dropped.
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(ask(R"(["editTimeline","Film",{"op":"addScene"}])"));
  }
  EXPECT_EQ(said(R"(["timelineHistory","Film"])"), R"({"redo":0,"undo":100})");
}

TEST_F(RequestContent, TakesAreNumberedFromTheLinesCount) {
  voice();
  const std::string audio = take_wav(2400);
  const std::string text = base64::encode(audio);
  ASSERT_TRUE(ask(add_take("line-1", text)));
  ASSERT_TRUE(ask(add_take("line-1", text)));
  EXPECT_EQ(content("Voice/takes/line-1/take-01.wav"), audio);
  EXPECT_EQ(content("Voice/takes/line-1/take-02.wav"), audio);
  // Occupies the file name that the third take would get next, to see that foreign content is not
  // overwritten.
  put("Voice/takes/line-1/take-03.wav", "someone else's");

  auto third = ask(add_take("line-1", text, "2"));
  ASSERT_TRUE(third) << third.error().message();
  // The id follows the number of takes on the line, while the file name moves on to a free number.
  // Here they part: take-3 is stored in take-04.wav.
  EXPECT_EQ(json::to_string(*third->if_object()->find("applied")),
            R"({"id":"take-3","kind":"take"})");
  EXPECT_EQ(content("Voice/takes/line-1/take-04.wav"), audio);
  EXPECT_EQ(content("Voice/takes/line-1/take-03.wav"), "someone else's");
  // The answer is the recording as saved.
  EXPECT_EQ(json::to_string(*third->if_object()->find("recording")),
            said(R"(["loadRecording","Voice"])"));
  const Recording saved = project().load_recording("Voice").value();
  ASSERT_EQ(saved.lines[0].takes.size(), 3U);
  const Take& take = saved.lines[0].takes[2];
  // The stored path is relative to the recording's folder, not to the project.
  EXPECT_EQ(take.path, "takes/line-1/take-04.wav");
  EXPECT_EQ(take.duration, 2.0);
  EXPECT_EQ(take.recorded_at, "2026-12-26T10:00:00Z");
  EXPECT_EQ(take.text, "First words");
  EXPECT_EQ(saved.lines[1].takes.size(), 0U);
}

TEST_F(RequestContent, BadTakesAreRefusedBeforeAnythingIsWritten) {
  voice();
  // Kept so that the end of the test can show the recording's metadata unchanged to the byte.
  const std::string before = content("Voice/metadata.json");
  const std::string audio = base64::encode(take_wav(10));
  const std::string unusable = "is not a usable name: it cannot contain / or \\, or be . or ..";
  // Each case breaks one input. The first audio text lacks its padding; the second has a hyphen,
  // character code 45, at offset 4. Empty audio gets the same message as a duration of zero. A
  // line id becomes a folder name under takes, so a slash, "." or ".." is refused.
  expect_said({
      {add_take("line-1", "UklGRg"), "the take's audio is not base64: Invalid padding"},
      {add_take("line-1", "UklG-g=="),
       "the take's audio is not base64: Invalid symbol 45, offset 4."},
      {add_take("line-1", ""), "a take must be longer than nothing"},
      {add_take("line-1", audio, "0"), "a take must be longer than nothing"},
      {add_take("line-1", audio, "-1"), "a take must be longer than nothing"},
      {add_take("a/b", audio), "\"a/b\" " + unusable},
      {add_take(".", audio), "\".\" " + unusable},
      {add_take("..", audio), "\"..\" " + unusable},
  });
  // JSON has no way to write infinity or NaN, so these two go straight to handle. NaN needs its
  // own case because every ordered comparison with it is false.
  for (const double duration :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto endless = ProjectRequest::handle(
        ProjectRequest::AddTake{"Voice", "line-1", audio, lasting(duration)}, project());
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message(), "a take must be longer than nothing");
  }
  // Not even an empty takes folder may remain, which shows that the checks run before the first
  // write.
  EXPECT_FALSE(fs::exists(on_disk("Voice/takes")));
  EXPECT_EQ(content("Voice/metadata.json"), before);
}

TEST_F(RequestContent, ATakeOnALineThatLeftKeepsItsFileAndSaysWhere) {
  voice();
  const std::string before = said(R"(["loadRecording","Voice"])");
  const std::string audio = take_wav(100);
  const std::string gone =
      "line \"line-9\" was taken out of the recording while it was being read, so this take is "
      "on no line. Its file is kept, as ";
  // Without a line there is no count to number by, so the file is called take.wav, and the next
  // one "take 2.wav" instead of replacing it. The last exchange shows that the recording itself
  // did not change.
  expect_said({
      {add_take("line-9", base64::encode(audio)), gone + "Voice/takes/line-9/take.wav"},
      {add_take("line-9", base64::encode(audio)), gone + "Voice/takes/line-9/take 2.wav"},
      {R"(["loadRecording","Voice"])", before},
  });
  EXPECT_EQ(content("Voice/takes/line-9/take.wav"), audio);
}

TEST(RequestTakes, ATakeWhoseRecordingCannotBeSavedLeavesNoAudio) {
  testing::TempFolder folder;
  // Wraps a real disk store, so every write works until one is refused by path.
  auto store = std::make_shared<testing::RefusingStore>(DiskStore::open(folder.path()).value());
  Project project(store, "project");
  ASSERT_TRUE(project.create_recording("", "Voice"));
  ASSERT_TRUE(project.edit_recording("Voice", RecordingOp::AddLine{{}, "Words", {}, {}}));
  // Set only after the recording and its line exist, since both had to be saved to this same file.
  // The audio path does not match, so it is only the metadata write that fails.
  store->refuse_writes([](std::string_view path) { return path == "Voice/metadata.json"; });
  auto added = ProjectRequest::handle(
      ProjectRequest::AddTake{"Voice", "line-1", base64::encode(take_wav(10)), lasting(1.0)},
      project);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "No space left on device (os error 28)");
  // The folder may stay behind if it is empty; what must not stay is a take that no recording
  // mentions.
  const fs::path takes = folder.path() / "Voice/takes/line-1";
  EXPECT_TRUE(!fs::exists(takes) || fs::is_empty(takes));
}

}  // namespace
}  // namespace corvalen

/*
 * Drives recordings through the project's storage calls and compares both what each call answers
 * and what is then on disk. Most tests start from voice(), send a change through edit_recording,
 * edit_recording_with or add_take, and read the result back with load_recording or as raw bytes
 * with file(). Audio goes the way a take does: wav() builds it, base64 encodes it, and details()
 * supplies the rest. Refusals are compared by their full message, so the wording is part of what
 * is fixed here. Tests of refused calls also compare metadata.json with a copy taken beforehand.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/base64.hpp"
#include "corvalen/project.hpp"
#include "storage_fixture.hpp"

namespace corvalen {
namespace {

using testing::failure;

// A 24-bit mono PCM WAV file of a short tone, as the window records takes.
std::string wav(std::uint32_t samples, double frequency = 440.0) {
  // The sizes follow from these two: wav(480) holds 480 * 3 = 1440 bytes of samples after a
  // 44-byte header, 1484 in all, and lasts 10 ms.
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint16_t bytes_per_sample = 3;
  std::string out;
  // WAV numbers are little-endian, so the lowest byte goes out first whatever the byte order of
  // the machine.
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  const std::uint32_t data = samples * bytes_per_sample;
  out += "RIFF";
  // The RIFF size leaves out its own eight bytes: of the 44-byte header 36 are left, plus the
  // samples.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // Bytes per second, 48000 * 3 = 144000, and then bytes per frame. With one channel a frame is a
  // single sample.
  u32(rate * bytes_per_sample);
  u16(bytes_per_sample);
  u16(24);
  out += "data";
  u32(data);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // The peak is 4194303, about half of what 24 signed bits can hold, so no sample overflows its
    // three bytes.
    const auto level = static_cast<std::int32_t>(
        std::lround(std::sin(2 * std::numbers::pi * frequency * i / rate) * 0x3FFFFF));
    // Shifting is done on the unsigned form. Dropping the top byte keeps the two's complement
    // value: -1 is FFFFFFFF and is written as FF FF FF.
    const auto bits = static_cast<std::uint32_t>(level);
    for (int b = 0; b < 3; ++b) {
      out += static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
  }
  return out;
}

// The duration is sent by the caller and need not match the audio: voice() sends 1.5 seconds with
// 10 ms of sound. The peak of 180 is above the 100 that a saved take holds, so that
// TakesAreWrittenAndFoundAgain can see it lowered.
TakeDetails details(double duration = 1.5) {
  TakeDetails sent;
  sent.duration = duration;
  sent.recorded_at = "2026-03-01T10:00:00Z";
  sent.peaks = {12, 40, 180};
  return sent;
}

// Without an index the line goes to the end; index 0 puts it first. The alternative converts to a
// RecordingOp on return.
RecordingOp add_line(std::string text, std::optional<std::uint64_t> index = std::nullopt) {
  RecordingOp::AddLine op;
  op.text = std::move(text);
  op.index = index;
  return op;
}

// Sets the mark to the value given instead of toggling it, so asking for the state a take already
// has is a valid edit that changes nothing.
RecordingOp keep_take(std::string take_id, bool kept) {
  RecordingOp::KeepTake op;
  op.take_id = std::move(take_id);
  op.kept = kept;
  return op;
}

class RecordingStorage : public testing::ProjectFolder {
 protected:
  // The recording "Voice" with lines line-1 and line-2 (the first with two takes already).
  std::string voice() {
    // A failed creation throws here, since no later step could work without the folder.
    const std::string folder = project_.create_recording("", "Voice").value();
    for (const char* words : {"Hello there", "Goodbye"}) {
      // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
      // returning a string cannot do.
      EXPECT_TRUE(project_.edit_recording(folder, add_line(words)));
    }
    for (int i = 0; i < 2; ++i) {
      // Both takes go to line-1, so line-2 stays empty and has no takes folder until a test
      // records on it.
      EXPECT_TRUE(project_.add_take(folder, "line-1", base64::encode(wav(480)), details()));
    }
    return folder;
  }
};

// A path may name the recording's folder or the metadata.json in it, and both answer the folder in
// its tidied form. The type must match exactly, so "Recording" with a capital is refused. A path
// that exists but is no recording gets another message than one that is missing.
TEST_F(RecordingStorage, FindsTheFolderBehindAPath) {
  put("a/b/metadata.json", R"({"type": "recording"})");
  put("Film/metadata.json", R"({"type": "timeline", "version": 4, "id": "t"})");
  put("Upper/metadata.json", R"({"type": "Recording"})");
  put("notes.md", "# Notes");
  make_folder("Empty");
  const struct {
    std::string path;
    std::string answer;  // the folder, or the message
  } cases[] = {
      {"a/b", "a/b"},
      {"a/b/metadata.json", "a/b"},
      {"a/./b//", "a/b"},
      {"Film", "\"Film\" is not a recording"},
      {"Upper", "\"Upper\" is not a recording"},
      {"Empty/metadata.json", "\"Empty\" is not a recording"},
      {"notes.md", "\"notes.md\" is not a recording"},
      {"metadata.json", "\"\" is not a recording"},
      {"missing", "\"missing\" does not exist"},
      {"/abs", "\"/abs\" is an absolute path; use a path relative to the project folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto folder = project_.recording_path(c.path);
    // One column serves both outcomes: the folder on success, otherwise the error's message.
    EXPECT_EQ(folder ? *folder : folder.error().message(), c.answer);
  }
}

// The name is trimmed before it is checked, so " Voice" collides with "Voice" and becomes "Voice
// 2", and two spaces count as empty. Equal names in different folders do not collide.
TEST_F(RecordingStorage, CreatesRecordingsWithIdsFromTheirPath) {
  EXPECT_EQ(project_.create_recording("", "Voice").value_or(""), "Voice");
  EXPECT_EQ(project_.create_recording("", " Voice").value_or(""), "Voice 2");
  make_folder("Script");
  EXPECT_EQ(project_.create_recording("Script", "Voice").value_or(""), "Script/Voice");
  // Compared byte for byte: the key order, the two-space indent and the final line break all
  // belong to the saved form.
  EXPECT_EQ(file("Voice/metadata.json"), R"({
  "type": "recording",
  "version": 1,
  "id": "recording-0e51e55b",
  "lines": []
}
)");
  // "Voice" and "Script/Voice" share a name yet have different ids, because the id comes from the
  // whole path. The ids are spelled out, so a change in how they are derived shows up here.
  EXPECT_EQ(project_.load_recording("Voice 2")->id, "recording-ea60ac6d");
  EXPECT_EQ(project_.load_recording("Script/Voice/metadata.json")->id, "recording-104921df");
  EXPECT_EQ(failure(project_.create_recording("notes.md", "Voice")), "\"notes.md\" does not exist");
  EXPECT_EQ(failure(project_.create_recording("", "  ")), "a name cannot be empty");
}

// A file with a higher version is refused with advice to update, not with a complaint about its
// contents. The second file gives no version, and what stops it is the empty take, which lacks its
// id.
TEST_F(RecordingStorage, LoadingRefusesFilesItCannotRead) {
  put("New/metadata.json", R"({"type": "recording", "version": 2})");
  put("Bad/metadata.json", R"({"type": "recording", "lines": [{"id": "line-1", "takes": [{}]}]})");
  EXPECT_EQ(
      failure(project_.load_recording("New")),
      "this recording was written by a newer Corvalen (version 2); update the app to open it");
  EXPECT_EQ(failure(project_.load_recording("Bad")),
            "metadata.json is not valid: missing field `id`");
}

TEST_F(RecordingStorage, EditsAreSavedEvenWhenTheyChangeNothing) {
  const std::string folder = voice();
  // Written compactly by someone else: a save rewrites it in the program's own form.
  const Recording before = project_.load_recording(folder).value();
  const std::string compact = json::to_string(before.serialize());
  put(folder + "/metadata.json", compact);
  // take-1 is not marked as kept, so this edit succeeds with nothing to change. The rewritten file
  // is the only trace of the save.
  const auto kept = project_.edit_recording(folder, keep_take("take-1", false));
  ASSERT_TRUE(kept.has_value()) << failure(kept);
  EXPECT_EQ(kept->recording, before);
  EXPECT_EQ(kept->applied, RecordingApplied::nothing());
  EXPECT_EQ(file(folder + "/metadata.json"), before.to_json());

  // The text is trimmed, and the new line gets the next id, line-3, although it stands first: ids
  // do not follow position.
  const auto added = project_.edit_recording(folder + "/metadata.json", add_line(" New ", 0));
  ASSERT_TRUE(added.has_value()) << failure(added);
  EXPECT_EQ(added->applied, RecordingApplied::line("line-3"));
  EXPECT_EQ(added->recording.lines.at(0).text, "New");
  EXPECT_EQ(file(folder + "/metadata.json"), added->recording.to_json());
}

TEST_F(RecordingStorage, RefusedEditsWriteNothing) {
  const std::string folder = voice();
  // The compact form is what makes a write visible. Any save would put the file into the program's
  // own layout, so equal bytes afterwards mean that nothing was saved, not merely that the
  // contents came out the same.
  put(folder + "/metadata.json", json::to_string(project_.load_recording(folder)->serialize()));
  const std::string before = file(folder + "/metadata.json");
  EXPECT_EQ(failure(project_.edit_recording(folder, RecordingOp::RemoveLine{"line-1"})),
            "line \"line-1\" has 2 takes recorded; its takes stay with it, so it can't be removed "
            "(archive the whole recording instead)");
  // The first operation would succeed alone; the second's refusal keeps both out of the file.
  const auto both = project_.edit_recording_with(folder, [](Recording& recording) {
    // The change works on the recording in memory, where the first operation does take effect.
    // Returning the second one's error makes edit_recording_with give up the whole change.
    auto first = recording.apply(add_line("Third"));
    return first ? recording.apply(keep_take("take-9", true)) : first;
  });
  EXPECT_EQ(failure(both), "there is no take \"take-9\" in this recording");
  EXPECT_EQ(file(folder + "/metadata.json"), before);
  EXPECT_EQ(failure(project_.edit_recording("Film", add_line("x"))), "\"Film\" does not exist");
}

TEST_F(RecordingStorage, ChangesAnswerTheirOwnValue) {
  const std::string folder = voice();
  // The lambda's return type is spelled out because its two returns differ, an error and a vector,
  // and neither could be deduced from the other. What it returns on success comes back as `value`,
  // next to the saved recording.
  const auto changed = project_.edit_recording_with(
      folder, [](Recording& r) -> ProjectResult<std::vector<std::string>> {
        std::vector<std::string> ids;
        for (const char* words : {"One", "Two"}) {
          auto applied = r.apply(add_line(words));
          if (!applied) {
            return std::unexpected(ProjectError(applied.error()));
          }
          ids.push_back(applied->id);
        }
        return ids;
      });
  ASSERT_TRUE(changed.has_value()) << failure(changed);
  EXPECT_EQ(changed->value, (std::vector<std::string>{"line-3", "line-4"}));
  EXPECT_EQ(changed->recording, project_.load_recording(folder).value());
  EXPECT_EQ(changed->recording.lines.size(), 4U);
}

TEST_F(RecordingStorage, TakesAreWrittenAndFoundAgain) {
  const std::string folder = project_.create_recording("", "Voice").value();
  // Three lines, so that the take goes to one that is not first: line-3 has to show up in the path
  // as the line's id, while the line itself is found at position 2.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(project_.edit_recording(folder, add_line("Line")));
  }
  const std::string audio = wav(4800, 220.0);
  const auto added = project_.add_take(folder, "line-3", base64::encode(audio), details(0.1));
  ASSERT_TRUE(added.has_value()) << failure(added);
  EXPECT_EQ(added->applied, RecordingApplied::take("take-1"));
  EXPECT_EQ(file("Voice/takes/line-3/take-01.wav"), audio);

  const Recording loaded = project_.load_recording(folder).value();
  EXPECT_EQ(loaded, added->recording);
  // The path is relative to the recording's folder, and the text is the line's own, since
  // details() sends none. The peaks 12 and 40 pass unchanged, while 180 is lowered to 100.
  const Take& take = loaded.lines.at(2).takes.at(0);
  EXPECT_EQ(take.path, "takes/line-3/take-01.wav");
  EXPECT_EQ(take.duration, 0.1);
  EXPECT_EQ(take.recorded_at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(take.text, "Line");
  EXPECT_EQ(take.peaks, (std::vector<std::uint8_t>{12, 40, 100}));
  EXPECT_EQ(store_->read(paths::join(folder, take.path)).value(), audio);
}

// The first number tried is the count of the line's takes plus one, and it then moves up past
// names in use. With two takes that is 3. With three it is 4, but 4 and 5 are occupied, so 6 is
// used.
TEST_F(RecordingStorage, TakeNumbersCountOnFromTheLinesTakes) {
  const std::string folder = voice();  // line-1 has take-01.wav and take-02.wav
  const auto third = project_.add_take(folder, "line-1", base64::encode(wav(10)), details());
  ASSERT_TRUE(third.has_value()) << failure(third);
  EXPECT_EQ(third->recording.lines[0].takes.back().path, "takes/line-1/take-03.wav");

  // A name already taken is passed over, and so is a folder of that name.
  put("Voice/takes/line-1/take-04.wav", "someone else's");
  make_folder("Voice/takes/line-1/take-05.wav");
  const auto sixth = project_.add_take(folder, "line-1", base64::encode(wav(10)), details());
  ASSERT_TRUE(sixth.has_value()) << failure(sixth);
  EXPECT_EQ(sixth->recording.lines[0].takes.back().path, "takes/line-1/take-06.wav");
  EXPECT_EQ(file("Voice/takes/line-1/take-04.wav"), "someone else's");

  // The count starts from the line's takes, not from the files: a line whose earlier files are
  // gone still numbers after its takes.
  std::filesystem::remove_all(on_disk("Voice/takes/line-1"));
  // The line now has four takes, numbered 1, 2, 3 and 6, so counting starts at 5. That name is
  // free because the folder was emptied.
  const auto next = project_.add_take(folder, "line-1", base64::encode(wav(10)), details());
  ASSERT_TRUE(next.has_value()) << failure(next);
  EXPECT_EQ(next->recording.lines[0].takes.back().path, "takes/line-1/take-05.wav");
}

TEST_F(RecordingStorage, TheHundredthTakeHasThreeDigits) {
  const std::string folder = project_.create_recording("", "Voice").value();
  ASSERT_TRUE(project_.edit_recording(folder, add_line("Again")));
  // Fills the line directly instead of recording 99 times. The paths are never opened, as the next
  // number needs only the count of takes and the names in the takes folder.
  ASSERT_TRUE(project_.edit_recording_with(folder, [](Recording& r) -> ProjectResult<void> {
    for (int i = 1; i <= 99; ++i) {
      Take take;
      take.id = fmt::format("take-{}", i);
      take.path = "elsewhere.wav";
      take.duration = 1.0;
      r.lines[0].takes.push_back(std::move(take));
    }
    return {};
  }));
  // The number passed is the first one tried, not the last one used: 9 is free and gives take-09.
  // Numbers are padded to two digits, and 100 simply grows wider.
  EXPECT_EQ(project_.free_take_name("Voice/takes/line-1", 9), "take-09.wav");
  const auto added = project_.add_take(folder, "line-1", base64::encode(wav(10)), details());
  ASSERT_TRUE(added.has_value()) << failure(added);
  EXPECT_EQ(added->applied, RecordingApplied::take("take-100"));
  EXPECT_EQ(added->recording.lines[0].takes.back().path, "takes/line-1/take-100.wav");
  EXPECT_TRUE(exists("Voice/takes/line-1/take-100.wav"));
}

// The recording's folder is the empty path here, so joining must not add a leading slash. The
// take's path within the recording and its path within the project are then the same.
TEST_F(RecordingStorage, ARecordingAtTheProjectFolderKeepsTakesBesideIt) {
  put("metadata.json", R"({"type": "recording", "lines": [{"id": "line-3", "text": "Hi"}]})");
  const auto added =
      project_.add_take("metadata.json", "line-3", base64::encode(wav(10)), details());
  ASSERT_TRUE(added.has_value()) << failure(added);
  EXPECT_EQ(added->recording.lines[0].takes[0].path, "takes/line-3/take-01.wav");
  EXPECT_TRUE(exists("takes/line-3/take-01.wav"));
}

// The order of the checks is what counts. Cases with the path "missing" would answer that it does
// not exist if the recording were looked up first, so getting the complaint about duration or
// audio shows that those come earlier.
TEST_F(RecordingStorage, TakesRefusedBeforeAnythingIsRead) {
  const std::string audio = base64::encode(wav(10));
  // wav(10) is 74 bytes, which base64 turns into 100 characters, so the added line break is symbol
  // 10 at offset 100. In "UklG-g==" the hyphen is symbol 45 at offset 4. Line ids are held to the
  // rules for names because each one becomes a folder below "takes".
  const struct {
    std::string what;
    std::string path;
    std::string line_id;
    std::string audio;
    double duration;
    std::string message;
  } cases[] = {
      {"empty audio", "missing", "line-1", "", 1.0, "a take must be longer than nothing"},
      {"no duration", "missing", "line-1", audio, 0.0, "a take must be longer than nothing"},
      {"negative", "missing", "line-1", audio, -1.0, "a take must be longer than nothing"},
      {"not a number", "missing", "line-1", audio, std::nan(""),
       "a take must be longer than nothing"},
      {"endless", "missing", "line-1", audio, std::numeric_limits<double>::infinity(),
       "a take must be longer than nothing"},
      {"unpadded", "missing", "line-1", "UklGRg", 1.0,
       "the take's audio is not base64: Invalid padding"},
      {"a line break", "missing", "line-1", audio + "\n", 1.0,
       fmt::format("the take's audio is not base64: Invalid symbol 10, offset {}.", audio.size())},
      {"url-safe alphabet", "missing", "line-1", "UklG-g==", 1.0,
       "the take's audio is not base64: Invalid symbol 45, offset 4."},
      {"a slash in the line id", "Voice", "a/b", audio, 1.0,
       "\"a/b\" is not a usable name: it cannot contain / or \\, or be . or .."},
      {"a parent line id", "Voice", "..", audio, 1.0,
       "\"..\" is not a usable name: it cannot contain / or \\, or be . or .."},
      {"a blank line id", "Voice", " ", audio, 1.0, "a name cannot be empty"},
      {"a missing recording", "missing", "line-1", audio, 1.0, "\"missing\" does not exist"},
  };
  // The line id cases need a recording that exists, so that the id is the only thing wrong with
  // them.
  ASSERT_TRUE(project_.create_recording("", "Voice"));
  const std::string before = file("Voice/metadata.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure(project_.add_take(c.path, c.line_id, c.audio, details(c.duration))),
              c.message);
  }
  // Not even an empty takes folder may be left behind by a refusal.
  EXPECT_FALSE(exists("Voice/takes"));
  EXPECT_EQ(file("Voice/metadata.json"), before);
}

// The audio is written although the line is gone, so a performance is not lost. With no line there
// are no takes to count, so the file is plain take.wav, and a second one becomes "take 2.wav"
// instead of replacing it. The recording itself stays as it was.
TEST_F(RecordingStorage, ATakeForAMissingLineKeepsItsFile) {
  const std::string folder = voice();
  const std::string before = file("Voice/metadata.json");
  const std::string audio = wav(100);
  EXPECT_EQ(failure(project_.add_take(folder, "line-9", base64::encode(audio), details())),
            "line \"line-9\" was taken out of the recording while it was being read, so this take "
            "is on no line. Its file is kept, as Voice/takes/line-9/take.wav");
  EXPECT_EQ(failure(project_.add_take(folder, "line-9", base64::encode(audio), details())),
            "line \"line-9\" was taken out of the recording while it was being read, so this take "
            "is on no line. Its file is kept, as Voice/takes/line-9/take 2.wav");
  EXPECT_EQ(file("Voice/takes/line-9/take.wav"), audio);
  EXPECT_EQ(file("Voice/metadata.json"), before);
}

TEST_F(RecordingStorage, ATakeThatCannotBeSavedLeavesNoAudio) {
  const std::string folder = voice();
  const std::string before = file("Voice/metadata.json");
  // Set after voice(), whose own saves would fail otherwise. Only metadata.json is refused, so the
  // audio can be written before the recording's save fails, and it then has to be removed again.
  store_->refuse_writes([](std::string_view path) { return path.ends_with("metadata.json"); });
  EXPECT_EQ(failure(project_.add_take(folder, "line-2", base64::encode(wav(10)), details())),
            "No space left on device (os error 28)");
  EXPECT_EQ(file("Voice/metadata.json"), before);
  // The takes folder may stay; no file is left in it, not even a hidden one.
  if (exists("Voice/takes/line-2")) {
    // voice() records nothing on line-2, so any file found here was left by the failed call.
    EXPECT_TRUE(std::filesystem::is_empty(on_disk("Voice/takes/line-2")));
  }

  // And when the audio itself cannot be written, nothing is left either.
  store_->refuse_writes([](std::string_view path) { return !path.ends_with("metadata.json"); });
  EXPECT_EQ(failure(project_.add_take(folder, "line-2", base64::encode(wav(10)), details())),
            "No space left on device (os error 28)");
  if (exists("Voice/takes/line-2")) {
    EXPECT_TRUE(std::filesystem::is_empty(on_disk("Voice/takes/line-2")));
  }
  EXPECT_EQ(file("Voice/metadata.json"), before);
}

// The refusal names the path that is in the way, and line-2, at position 1, gains no take.
TEST_F(RecordingStorage, ATakesFolderTakenByAFileIsRefused) {
  const std::string folder = voice();
  put("Voice/takes/line-2", "a file where the folder would be");
  EXPECT_EQ(failure(project_.add_take(folder, "line-2", base64::encode(wav(10)), details())),
            "\"Voice/takes/line-2\" is not a folder");
  EXPECT_EQ(project_.load_recording(folder)->lines[1].takes.size(), 0U);
}

// Each add_take reads the recording, picks a number and saves. If two calls overlapped in that,
// one take would replace the other in the list, or two would choose the same file name.
TEST_F(RecordingStorage, TakesRecordedTogetherAllLand) {
  const std::string folder = voice();
  constexpr int threads = 8;
  std::vector<std::thread> workers;
  std::vector<std::string> audio;
  for (int t = 0; t < threads; ++t) {
    // Every tone has its own frequency, from 100 to 107 Hz, so the files differ and a mix-up can
    // be seen. The vector is filled before a thread starts, because growing it would move the
    // strings the threads read.
    audio.push_back(wav(100, 100.0 + t));
  }
  for (int t = 0; t < threads; ++t) {
    // t is captured by value, as the loop goes on changing it while the threads run; the rest is
    // shared by reference and outlives the joins.
    workers.emplace_back([&, t] {
      EXPECT_TRUE(project_.add_take(folder, "line-2", base64::encode(audio[t]), details()));
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  const Recording recording = project_.load_recording(folder).value();
  const auto& takes = recording.lines.at(1).takes;
  ASSERT_EQ(takes.size(), std::size_t{threads});
  std::set<std::string> paths;
  std::multiset<std::string> contents;
  // Threads finish in any order, so paths and contents are compared as sets. Eight different paths
  // rule out shared names, and equal contents rule out audio that was lost, overwritten or cut
  // short.
  for (const Take& take : takes) {
    paths.insert(take.path);
    contents.insert(file(paths::join(folder, take.path)));
  }
  EXPECT_EQ(paths.size(), std::size_t{threads});
  EXPECT_EQ(contents, std::multiset<std::string>(audio.begin(), audio.end()));
  // Counting on from an empty line, eight takes run from 01 to 08.
  EXPECT_TRUE(paths.contains("takes/line-2/take-01.wav"));
  EXPECT_TRUE(paths.contains("takes/line-2/take-08.wav"));
}

// Folders starting with a dot are passed over, whether it is the archive or another one, and so is
// "Film", whose type is timeline. Recordings in ordinary subfolders are found.
TEST_F(RecordingStorage, ListsRecordingsOutsideTheArchiveAndHiddenFolders) {
  put("Voice/metadata.json", R"({"type": "recording"})");
  put("a/Narration/metadata.json", R"({"type": "recording"})");
  put(".archive/Old/metadata.json", R"({"type": "recording"})");
  put(".drafts/Voice/metadata.json", R"({"type": "recording"})");
  put("Film/metadata.json", R"({"type": "timeline", "version": 4, "id": "t"})");
  const auto listed = project_.recordings();
  ASSERT_TRUE(listed.has_value()) << failure(listed);
  std::vector<std::string> found;
  for (const auto& entry : *listed) {
    found.push_back(entry.path);
  }
  // The order is compared too: "Voice" comes before "a/Narration", as capitals do in byte order.
  EXPECT_EQ(found, (std::vector<std::string>{"Voice", "a/Narration"}));
}

}  // namespace
}  // namespace corvalen

/*
 * Checks the timeline exporter in two layers. The first calls its building blocks directly and
 * compares argument lists, progress fractions, names and messages with exact expected values,
 * starting no process. The second runs whole exports in the fixture's project, through the
 * installed ffmpeg or through a shell script that CORVALEN_FFMPEG names. Those runs collect
 * reported fractions in the fixture and compare the project tree or folder contents before and
 * after, so a snapshot has to be taken after the set-up and before the export. Sample media is
 * made once, on first use, and then shared by the tests that need it.
 */
#include "corvalen/export.hpp"
#include "corvalen/process.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/fd.hpp"
#include "corvalen/open_project.hpp"
#include "corvalen/programs.hpp"
#include "project_fixture.hpp"
#include "scoped_variable.hpp"
#include "temp_folder.hpp"
#include "timeline_builders.hpp"

namespace corvalen {
namespace {

using Args = std::vector<std::string>;
using testing::continuing;
using testing::part;
using testing::scene;

// Shrinks or enlarges to fit inside 1920x1080, then centres the result on black: a 1000x1000
// picture becomes 1080x1080 with (1920-1080)/2 = 420 black pixels on either side. The fixed size,
// square pixels, frame rate and pixel format give the concat filter segments that match.
const std::string fit =
    "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:"
    "color=black,setsar=1,fps=30,format=yuv420p";

// The readers ffmpeg may use on a played file.
const std::string own_file_readers =
    "mov,matroska,avi,mpegts,mpeg,flv,asf,mp3,wav,w64,aiff,caf,flac,ogg,aac,gif,apng,mjpeg,image2,"
    "png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,svg_pipe,tiff_pipe";

// The fixed arguments around the inputs, with the graph's chains joined by ";". Each input read
// from a file ("-i" and an absolute path) is limited to `own_file_readers` just before its "-i".
Args render(const Args& inputs, const std::vector<std::string>& chains, const std::string& total) {
  // The progress lines go to standard output and only errors go to standard error, so the two can
  // be read apart.
  Args args{"-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Options in ffmpeg apply to the next input, so the whitelist has to stand before its own "-i"
    // and be repeated for the next file. "-i", "/p/a.png" becomes "-format_whitelist", the list,
    // "-i", "/p/a.png". Generated inputs such as "anullsrc=..." do not start with "/" and stay as
    // they are.
    if (inputs[i] == "-i" && i + 1 < inputs.size() && inputs[i + 1].starts_with('/')) {
      args.insert(args.end(), {"-format_whitelist", own_file_readers});
    }
    args.push_back(inputs[i]);
  }
  std::string graph;
  for (const std::string& chain : chains) {
    // The separator goes in front of a chain except the first, so the graph has no empty chain at
    // either end.
    graph += (graph.empty() ? "" : ";") + chain;
  }
  // The list stops at "-y" with no output file. The format and the path are appended after it, as
  // the OutputAndProbe test expects.
  args.insert(args.end(), {"-filter_complex",
                           graph,
                           "-map",
                           "[video]",
                           "-map",
                           "[audio]",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-crf",
                           "20",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "192k",
                           "-movflags",
                           "+faststart",
                           "-t",
                           total,
                           "-y"});
  return args;
}

// `input` is the position among the inputs and `n` the position among the shown scenes; the two
// drift apart once other inputs come between. The last frame is first held for a further `d`
// seconds and the result then cut to `d`, so a single picture or a video that ends early still
// fills its scene. Resetting the timestamps makes the segment start at zero for concat.
std::string picture_chain(int input, const std::string& d, int n) {
  return "[" + std::to_string(input) + ":v]" + fit + ",tpad=stop_mode=clone:stop_duration=" + d +
         ",trim=duration=" + d + ",setpts=PTS-STARTPTS[v" + std::to_string(n) + "]";
}

// Needs no scaling, padding or frame rate step, because the source from `blank_input` already has
// the output's size and rate.
std::string blank_chain(int input, const std::string& d, int n) {
  return "[" + std::to_string(input) + ":v]format=yuv420p,setsar=1,trim=duration=" + d +
         ",setpts=PTS-STARTPTS[v" + std::to_string(n) + "]";
}

// `a` numbers the sounds separately from the inputs. The cut to `d` comes before the delay; the
// other way round, the leading silence would use up the duration. The delay is in whole
// milliseconds, and "all=1" applies the one value to both channels.
std::string sound_chain(int input, const std::string& d, const std::string& delay, int a) {
  return "[" + std::to_string(input) +
         ":a:0]aresample=48000,aformat=channel_layouts=stereo,atrim=duration=" + d +
         ",asetpts=PTS-STARTPTS,adelay=delays=" + delay + ":all=1[a" + std::to_string(a) + "]";
}

// The size and rate must agree with those in `fit`, or blank and filled scenes could not be
// joined.
std::string blank_input(const std::string& d) {
  return "color=c=black:s=1920x1080:r=30:d=" + d;
}

// One timeline with the complete argument list expected for it.
struct ArgsCase {
  std::string name;
  std::vector<Scene> scenes;
  std::string root;  // the on-disk folder the played paths are resolved in
  // Paths as the scenes write them, before `root` is put in front, for which the sound check
  // answers yes.
  std::set<std::string> sounding;
  Args expected;
};

// Inputs are numbered by their place in the list and the graph refers to them by that number, so
// the whole list is compared in order. In the first case the picture and the video are inputs 0
// and 1 and the voice, although it belongs to the first scene, is input 2: files that are only
// heard follow the visuals.
TEST(ExportArgs, ArgumentLists) {
  // Some expected values need working out. A scene of zero length gives no input and no chain, so
  // 1 + 0 + 0.25 is two segments and 1.250. The continued music is one input of 4 + 4 + 2 = 10
  // seconds, matched although its name differs in case. The 0.0625 second scene prints as "0.062",
  // since the tie goes to the even digit, while its 62.5 ms as a delay round up to "63"; a second
  // later that is "1063".
  const ArgsCase cases[] = {
      {"two scenes with a picture, a voice and a sounding video",
       {scene(4, {part("Visuals", "a.png"), part("Voice", "voice.wav")}),
        scene(2.5, {part("Visuals", "v.mp4", 1.0)})},
       "/p/",
       {"v.mp4"},
       render({"-i", "/p/a.png", "-ss", "1.000", "-t", "2.500", "-i", "/p/v.mp4", "-ss", "0.000",
               "-t", "4.000", "-i", "/p/voice.wav"},
              {picture_chain(0, "4.000", 0), sound_chain(1, "2.500", "4000", 0),
               picture_chain(1, "2.500", 1), "[v0][v1]concat=n=2:v=1:a=0[video]",
               sound_chain(2, "4.000", "0", 1),
               "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad,atrim=duration=6.500"
               "[audio]"},
              "6.500")},
      {"blank scenes only, in silence",
       {scene(1), scene(0), scene(0.25)},
       "/p/",
       {},
       render({"-f", "lavfi", "-i", blank_input("1.000"), "-f", "lavfi", "-i", blank_input("0.250"),
               "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"},
              {blank_chain(0, "1.000", 0), blank_chain(1, "0.250", 1),
               "[v0][v1]concat=n=2:v=1:a=0[video]", "[2:a]atrim=duration=1.250[audio]"},
              "1.250")},
      {"gif, png and a silent video with a negative trim",
       {scene(2, {part("Visuals", "G.GIF")}), scene(1, {part("Visuals", "b.png")}),
        scene(3, {part("Visuals", "v.webm", -2.0)})},
       "/p/",
       {"other.mp4"},
       render(
           {"-stream_loop", "-1", "-t", "2.000", "-i", "/p/G.GIF", "-i", "/p/b.png", "-ss", "0.000",
            "-t", "3.000", "-i", "/p/v.webm", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"},
           {picture_chain(0, "2.000", 0), picture_chain(1, "1.000", 1),
            picture_chain(2, "3.000", 2), "[v0][v1][v2]concat=n=3:v=1:a=0[video]",
            "[3:a]atrim=duration=6.000[audio]"},
           "6.000")},
      {"an SVG picture is named to ffmpeg by its reader",
       {scene(1, {part("Visuals", "c.SVG")})},
       "/p/",
       {},
       render(
           {"-f", "svg_pipe", "-i", "/p/c.SVG", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"},
           {picture_chain(0, "1.000", 0), "[v0]concat=n=1:v=1:a=0[video]",
            "[1:a]atrim=duration=1.000[audio]"},
           "1.000")},
      {"a sound continued over three scenes is one input",
       {scene(4, {part("Music", "m.wav", 0.5)}),
        scene(4, {continuing("music"), part("Fx", "f.mp3")}), scene(2, {continuing("Music")})},
       "/p/",
       {},
       render({"-f",  "lavfi",    "-i",  blank_input("4.000"),
               "-f",  "lavfi",    "-i",  blank_input("4.000"),
               "-f",  "lavfi",    "-i",  blank_input("2.000"),
               "-ss", "0.500",    "-t",  "10.000",
               "-i",  "/p/m.wav", "-ss", "0.000",
               "-t",  "4.000",    "-i",  "/p/f.mp3"},
              {blank_chain(0, "4.000", 0), blank_chain(1, "4.000", 1), blank_chain(2, "2.000", 2),
               "[v0][v1][v2]concat=n=3:v=1:a=0[video]", sound_chain(3, "10.000", "0", 0),
               sound_chain(4, "4.000", "4000", 1),
               "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad,atrim=duration=10.000"
               "[audio]"},
              "10.000")},
      {"one sounding video shown twice, delays rounded half away from zero",
       {scene(0.0625), scene(1, {part("Visuals", "v.mkv")}),
        scene(1, {part("Visuals", "v.mkv", 0.25)})},
       "/p/",
       {"v.mkv"},
       render({"-f", "lavfi", "-i", blank_input("0.062"), "-ss", "0.000", "-t", "1.000", "-i",
               "/p/v.mkv", "-ss", "0.250", "-t", "1.000", "-i", "/p/v.mkv"},
              {blank_chain(0, "0.062", 0), sound_chain(1, "1.000", "63", 0),
               picture_chain(1, "1.000", 1), sound_chain(2, "1.000", "1063", 1),
               picture_chain(2, "1.000", 2), "[v0][v1][v2]concat=n=3:v=1:a=0[video]",
               "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad,atrim=duration=2.062"
               "[audio]"},
              "2.062")},
      {"\"%\" in a path read by the image-sequence reader, and bytes that are not UTF-8",
       {scene(1, {part("V", "x%d.png")}), scene(1, {part("V", "a.PNG")}),
        scene(1, {part("V", "g%d.gif")}), scene(1, {part("V", "h%d.avif")}),
        scene(1, {part("V", "v%d.mp4")})},
       "/100%\xff/",
       {},
       render({"-f",
               "image2",
               "-pattern_type",
               "none",
               "-i",
               "/100%\xff/x%d.png",
               "-f",
               "image2",
               "-pattern_type",
               "none",
               "-i",
               "/100%\xff/a.PNG",
               "-stream_loop",
               "-1",
               "-t",
               "1.000",
               "-i",
               "/100%\xff/g%d.gif",
               "-i",
               "/100%\xff/h%d.avif",
               "-ss",
               "0.000",
               "-t",
               "1.000",
               "-i",
               "/100%\xff/v%d.mp4",
               "-f",
               "lavfi",
               "-i",
               "anullsrc=r=48000:cl=stereo"},
              {picture_chain(0, "1.000", 0), picture_chain(1, "1.000", 1),
               picture_chain(2, "1.000", 2), picture_chain(3, "1.000", 3),
               picture_chain(4, "1.000", 4), "[v0][v1][v2][v3][v4]concat=n=5:v=1:a=0[video]",
               "[5:a]atrim=duration=5.000[audio]"},
              "5.000")},
  };
  for (const ArgsCase& c : cases) {
    // Both callbacks are plain lookups, so the list can be built without touching the disk or
    // running ffmpeg.
    const auto args = export_::ffmpeg_args(
        c.scenes, [&](std::string_view path) { return c.root + std::string(path); },
        [&](std::string_view path) { return c.sounding.contains(std::string(path)); });
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(args.has_value()) << c.name << ": " << args.error().message();
    EXPECT_EQ(*args, c.expected) << c.name;
  }
}

TEST(ExportArgs, Refusals) {
  const auto silent = [](std::string_view) { return false; };
  const std::vector<Scene> scenes = {scene(1, {part("V", "a.png")}),
                                     scene(1, {part("Voice", "v.wav")})};

  // Resolving to "p/a.png" gives a path without a leading slash, which has to be refused rather
  // than passed on. The message quotes the path as the timeline writes it.
  const auto relative = export_::ffmpeg_args(
      scenes, [](std::string_view path) { return "p/" + std::string(path); }, silent);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(),
            "ffmpeg could not export the timeline: \"a.png\" has no absolute path on disk");

  // A sound that was never resolved.
  const auto missing = export_::ffmpeg_args(
      scenes, [](std::string_view path) { return path == "a.png" ? std::string("/p/a.png") : ""; },
      silent);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "ffmpeg could not export the timeline: \"v.wav\" has no absolute path on disk");

  // Lengths of zero and below both count as not lasting, so nothing is left to render although one
  // scene has a picture.
  const auto nothing = export_::ffmpeg_args(
      {scene(0, {part("V", "a.png")}), scene(-1)},
      [](std::string_view path) { return "/p/" + std::string(path); }, silent);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().is<ExportError::Empty>());
}

TEST(ExportArgs, OutputAndProbe) {
  const auto on_disk = [](std::string_view path) { return "/p/" + std::string(path); };
  const auto silent = [](std::string_view) { return false; };
  const std::vector<Scene> scenes = {scene(1)};

  // The file name begins with a dash, but as part of an absolute path it cannot be read as an
  // option.
  const auto args = export_::render_args(scenes, on_disk, silent, "/p/Exports/-i.mp4");
  ASSERT_TRUE(args.has_value());
  EXPECT_THAT(*args, ::testing::ElementsAreArray([&] {
    Args expected = *export_::ffmpeg_args(scenes, on_disk, silent);
    // The output path has to be the last argument. The script written by `fake_ffmpeg` depends on
    // that to find it.
    expected.insert(expected.end(), {"-f", "mp4", "/p/Exports/-i.mp4"});
    return expected;
  }()));
  const auto relative = export_::render_args(scenes, on_disk, silent, "Exports/a.mp4");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(),
            "ffmpeg could not export the timeline: the output file has no absolute path on disk");

  // Selecting "0:a:0" makes ffmpeg fail when the file has no audio stream, so the exit status
  // alone can answer whether a video sounds. "-t 0" with the null format means nothing is decoded
  // or written for it.
  EXPECT_EQ(
      export_::probe_args("/p/v.mp4"),
      (Args{"-hide_banner", "-loglevel", "quiet", "-nostdin", "-format_whitelist", own_file_readers,
            "-i", "/p/v.mp4", "-map", "0:a:0", "-c", "copy", "-t", "0", "-f", "null", "-"}));
  // A name that does not start with "/" gives no arguments at all; ffmpeg would take this one as a
  // protocol and not as a plain file.
  EXPECT_EQ(export_::probe_args("concat:/p/v.mp4"), std::nullopt);
}

// The fraction is the rendered time over the timeline's length, held between 0 and 1: 3000000
// microseconds are 3 of 6 seconds, so 0.5, while 9 seconds gives 1.0 and -577 gives 0.0.
// "out_time_ms" carries microseconds as well, which is why 1500000 means 1.5 seconds and 0.25.
// Surrounding spaces are ignored, but trailing letters, "nan" and an empty value give no fraction.
TEST(ExportProgress, RecordedLines) {
  struct Case {
    std::string line;
    std::optional<double> fraction;
  };
  // Lines as ffmpeg writes them with "-progress", for a timeline of 6 seconds.
  const Case cases[] = {
      {"frame=90", std::nullopt},
      {"bitrate=N/A", std::nullopt},
      {"out_time_us=3000000", 0.5},
      {"out_time_ms=1500000", 0.25},
      {"out_time=00:00:01.500000", std::nullopt},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=-577", 0.0},
      {"out_time_us=9000000", 1.0},
      {"out_time_us= 4500000 ", 0.75},
      {"out_time_us=", std::nullopt},
      {"out_time_us=12abc", std::nullopt},
      {"out_time_us=nan", std::nullopt},
      {"progress=continue", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing doubles exactly works here because 0.25, 0.5 and 0.75 have exact binary forms.
    EXPECT_EQ(export_::progress(c.line, 6.0), c.fraction) << c.line;
  }
}

// The text is the last four lines of the error output joined by spaces. "x", "", "y", "z", "w"
// leaves "", "y", "z", "w", hence the leading space in " y z w": a blank line counts, but the
// final line break does not start another line. When nothing but blank text remains, the exit
// status is described instead.
TEST(ExportFailure, Text) {
  struct Case {
    std::string errors;
    int status;
    std::string text;
  };
  // Builds the raw status word that waitpid reports, with the exit code and the signal in separate
  // bits, so no child has to be run.
  const int exit_1 = W_EXITCODE(1, 0);
  const Case cases[] = {
      {"x\n\ny\nz\nw\n", exit_1, " y z w"},
      {"a\r\nb\r\n", exit_1, "a b"},
      {"a\nb\nc\nd\ne", exit_1, "b c d e"},
      {"", exit_1, "exit status: 1"},
      {"\n", W_EXITCODE(3, 0), "exit status: 3"},
      {"", W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
      {"", W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_::failure_text(c.errors, process::ExitStatus(c.status)), c.text) << c.errors;
  }
}

// The output goes to an "Exports" folder beside the timeline's own folder, not inside it, and
// takes that folder's name: "a/b/c d" gives "a/b/Exports" and "c d.mp4". A timeline at the
// project's root has an empty name and so gives ".mp4".
TEST(ExportOutput, PlaceAndNames) {
  using export_::OutputPlace;
  EXPECT_EQ(export_::output_place("media/Video"), (OutputPlace{"media/Exports", "Video.mp4"}));
  EXPECT_EQ(export_::output_place("Video"), (OutputPlace{"Exports", "Video.mp4"}));
  EXPECT_EQ(export_::output_place(""), (OutputPlace{"Exports", ".mp4"}));
  EXPECT_EQ(export_::output_place("a/b/c d"), (OutputPlace{"a/b/Exports", "c d.mp4"}));
  EXPECT_EQ(export_::no_free_name("Video.mp4").message(),
            "ffmpeg could not export the timeline: no free name for \"Video.mp4\" in Exports");
}

// Only the `Failed` kind puts "ffmpeg could not export the timeline" in front of its text. A
// project error speaks with its own message, since ffmpeg had no part in it.
TEST(ExportMessages, FourKinds) {
  EXPECT_EQ(ExportError(ExportError::NoFfmpeg{}).message(),
            "exporting needs ffmpeg, which was not found. Install it (`brew install ffmpeg` on a "
            "Mac, `winget install ffmpeg` on Windows) and export again");
  EXPECT_EQ(ExportError(ExportError::Empty{}).message(),
            "the timeline is empty, so there is nothing to export");
  EXPECT_EQ(ExportError(ExportError::Project{ProjectError::NotFound{"a b/c"}}).message(),
            "\"a b/c\" does not exist");
  EXPECT_EQ(ExportError(ExportError::Failed{"boom"}).message(),
            "ffmpeg could not export the timeline: boom");
}

// ---- Rendering through ffmpeg --------------------------------------------------------------

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedVariable;

// The installed program, whatever CORVALEN_FFMPEG says.
fs::path installed(std::string_view name) {
  // The search is given a different override variable, so tests that point CORVALEN_FFMPEG at a
  // script can still reach the real program.
  auto found = programs::find(programs::process_environment, programs::fixed_folders,
                              "CORVALEN_TEST_NO_OVERRIDE", name);
  if (!found) {
    throw std::runtime_error(std::string(name) + " is not installed");
  }
  return *found;
}

process::Captured run_installed(std::string_view name, std::vector<std::string> args) {
  auto ran = process::run({.program = installed(name),
                           .args = std::move(args),
                           .working_folder = std::nullopt,
                           .environment = {},
                           .input = process::Input::Null,
                           .output = process::Output::Pipe,
                           .error = process::Output::Pipe});
  // Throws only when the program could not be run. A program that ran and failed comes back
  // normally, with its status for the caller to check.
  if (!ran) {
    throw std::runtime_error(ran.error().message);
  }
  return std::move(*ran);
}

// Tiny inputs made once with ffmpeg's own sources: a picture, a video with sound, a silent
// video and a WAV, each 64x36 and one second long.
class Media {
 public:
  Media() {
    // The colour source has no end, so the frame count is what stops it at one picture.
    make("picture.png", {"-f", "lavfi", "-i", "color=c=red:s=64x36", "-frames:v", "1"});
    make("clip.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                      "-c:a", "aac", "-shortest"});
    make("silent.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=1", "-c:v", "libx264",
                        "-preset", "ultrafast", "-an"});
    make("voice.wav", {"-f", "lavfi", "-i", "sine=frequency=220:duration=1"});
    // Three frames at ten a second, 0.3 seconds in all, which is shorter than the 0.5 second scene
    // that shows it. The format is named because the ".png" ending would otherwise give an
    // ordinary picture.
    make("animated.png",
         {"-f", "lavfi", "-i", "testsrc=s=64x36:r=10:d=0.3", "-plays", "0", "-f", "apng"});
    // On one line, which ffmpeg does not recognise as SVG by its content alone.
    std::ofstream(folder_.path() / "picture.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="36">)"
        << R"(<rect width="64" height="36" fill="blue"/></svg>)";
  }

  // Tests copy the bytes into their own project, so nothing they do there changes the shared
  // samples.
  [[nodiscard]] std::string bytes(std::string_view name) const {
    return testing::file_text(folder_.path() / name);
  }

 private:
  void make(std::string_view name, std::vector<std::string> args) {
    // The general options go in front and the output path at the end, so callers pass only the
    // inputs and the encoding.
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    args.push_back((folder_.path() / name).string());
    const auto made = run_installed("ffmpeg", std::move(args));
    // Throwing here makes a broken sample show up as such, and not later as an export that fails
    // for no clear reason.
    if (!made.status.success()) {
      throw std::runtime_error("making " + std::string(name) + " failed: " + made.error);
    }
  }

  testing::TempFolder folder_;
};

const Media& media() {
  // Made on the first call, so the tests that use no sample media never start ffmpeg. If making it
  // throws, the next call tries again.
  static const Media made;
  return made;
}

// Gives the export tests a way to write a timeline, two ways to export it, and a record of the
// reported fractions.
class ExportRun : public testing::ProjectFixture {
 protected:
  void timeline_at(std::string_view folder, std::vector<Scene> scenes) const {
    Timeline timeline{.id = "timeline-00000001", .scenes = std::move(scenes)};
    // The presence of this file is what makes a folder a timeline; it replaces one written earlier
    // in the same folder.
    put(std::string(folder) + "/metadata.json", timeline.to_json());
  }

  // Takes the search for ffmpeg as an argument, so a test can see whether it happens and decide
  // what it finds.
  std::expected<std::string, ExportError> export_with(std::string_view timeline,
                                                      const export_::FindFfmpeg& find) {
    return export_::export_timeline(
        open_, timeline, [this](double fraction) { fractions_.push_back(fraction); }, find);
  }
  // Uses the exporter's own search, which follows CORVALEN_FFMPEG; tests set that variable to
  // choose the program.
  std::expected<std::string, ExportError> export_found(std::string_view timeline) {
    return export_::export_timeline(open_, timeline,
                                    [this](double fraction) { fractions_.push_back(fraction); });
  }

  // A stand-in for ffmpeg: a shell script with this body, which finds the output path in $out.
  std::string fake_ffmpeg(std::string_view body) const {
    const fs::path script = scripts_.path() / "ffmpeg";
    // The loop leaves the last argument in $out, which is the output path because `render_args`
    // puts it there. A second call overwrites the same script.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do out=$a; done\n" << body << "\n";
    // A newly written file is not executable, and without this the script could not be started.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // Grows over the exports of a test, so a test that makes several and checks exact values has to
  // clear it in between.
  std::vector<double> fractions_;
  testing::TempFolder scripts_;
};

// What ffprobe says of a file, one "key=value" line per entry.
std::vector<std::string> probe(const fs::path& file) {
  const auto probed =
      run_installed("ffprobe", {"-v", "error", "-show_entries",
                                "stream=codec_type,codec_name,width,height,r_frame_rate,sample_"
                                "rate,channels:format=duration",
                                "-of", "default=noprint_wrappers=1", file.string()});
  std::vector<std::string> entries;
  // The lines are views into the captured output, so they are copied into strings that outlive it.
  for (const std::string_view line : export_::lines(probed.output)) {
    entries.emplace_back(line);
  }
  return entries;
}

double probed_duration(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.starts_with("duration=")) {
      // "duration=" is nine characters long, so "duration=3.500000" gives 3.5.
      return std::stod(entry.substr(9));
    }
  }
  // No real duration is negative, so a file without one fails the comparison in the caller.
  return -1;
}

TEST_F(ExportRun, RendersTheChosenMediaToAnMp4) {
  for (const char* name :
       {"picture.png", "picture.svg", "animated.png", "clip.mp4", "silent.mp4", "voice.wav"}) {
    put(std::string("media/Video/media/") + name, media().bytes(name));
  }
  // The scenes add up to 0.5 + 1 + 0.5 + 0.5 + 0.5 + 0.5 = 3.5 seconds. The clip is one second
  // long and starts at 0.25, so its last frame has to be held for the remaining 0.25 seconds.
  timeline_at("media/Video",
              {scene(0.5, {part("Visuals", "media/Video/media/picture.png"),
                           part("Voice", "media/Video/media/voice.wav")}),
               scene(1, {part("Visuals", "media/Video/media/clip.mp4", 0.25)}), scene(0.5),
               scene(0.5, {part("Visuals", "media/Video/media/silent.mp4")}),
               scene(0.5, {part("Visuals", "media/Video/media/picture.svg")}),
               scene(0.5, {part("Visuals", "media/Video/media/animated.png")})});

  // A timeline can be named by its metadata file or, as in the second export below, by its folder;
  // both lead to the same place.
  const auto exported = export_found("media/Video/metadata.json");
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(*exported, "media/Exports/Video.mp4");
  ASSERT_FALSE(fractions_.empty());
  EXPECT_EQ(fractions_.back(), 1.0);
  for (const double fraction : fractions_) {
    EXPECT_GE(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
  }

  const auto entries = probe(on_disk(*exported));
  for (const char* expected :
       {"codec_name=h264", "codec_type=video", "width=1920", "height=1080", "r_frame_rate=30/1",
        "codec_name=aac", "codec_type=audio", "sample_rate=48000", "channels=2"}) {
    EXPECT_THAT(entries, ::testing::Contains(expected));
  }
  // The tolerance leaves room for audio and video frames, which do not end exactly on the
  // requested time.
  EXPECT_NEAR(probed_duration(entries), 3.5, 0.1);

  // A second export of the same timeline takes the next free name.
  const auto again = export_found("media/Video");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, "media/Exports/Video 2.mp4");
  EXPECT_NEAR(probed_duration(probe(on_disk(*again))), 3.5, 0.1);
}

TEST_F(ExportRun, RefusesBeforeLookingForFfmpeg) {
  // Not a real picture, which is enough because these exports have to stop before ffmpeg would
  // read it.
  put("media/pic.png", "x");
  folder("Notes");
  ASSERT_EQ(::symlink("/etc/hostname", on_disk("media/outside.png").c_str()), 0);
  struct Case {
    std::string name;
    std::vector<Scene> scenes;
    std::function<bool(const ExportError&)> expected;
  };
  // Makes a check for an exact error. The cases that use `get_if` look only at the kind, since the
  // details inside depend on the path or the system.
  const auto is = [](ExportError error) {
    return [error](const ExportError& got) { return got == error; };
  };
  // The third case shows that files are checked even in scenes that will not be rendered, while
  // the second, whose file exists, gets as far as being called empty.
  const Case cases[] = {
      {"no scenes", {}, is(ExportError::Empty{})},
      {"no scene that lasts",
       {scene(0, {part("Visuals", "media/pic.png")}), scene(-1)},
       is(ExportError::Empty{})},
      {"a missing file, even in a scene of no length",
       {scene(1, {part("Visuals", "media/pic.png")}), scene(0, {part("Voice", "media/gone.wav")})},
       is(ExportError::Project{ProjectError::NotFound{"media/gone.wav"}})},
      {"a path out of the project",
       {scene(1, {part("Visuals", "../pic.png")})},
       [](const ExportError& got) {
         const auto* project = std::get_if<ExportError::Project>(&got.kind());
         return project != nullptr && project->error.is<ProjectError::Path>();
       }},
      {"a link out of the project",
       {scene(1, {part("Visuals", "media/outside.png")})},
       [](const ExportError& got) {
         const auto* project = std::get_if<ExportError::Project>(&got.kind());
         return project != nullptr && project->error.is<ProjectError::Io>();
       }},
  };
  for (const Case& c : cases) {
    timeline_at("Video", c.scenes);
    // Taken after the timeline is written, so that the only possible difference is something the
    // export did.
    const auto before = tree();
    bool looked = false;
    // The search records that it was called and offers a program that does not exist. A project
    // error together with `looked` still false proves that the project was checked first.
    const auto exported = export_with("Video", [&] {
      looked = true;
      return std::optional<fs::path>("/nowhere/ffmpeg");
    });
    ASSERT_FALSE(exported) << c.name;
    EXPECT_TRUE(c.expected(exported.error())) << c.name << ": " << exported.error().message();
    EXPECT_FALSE(looked) << c.name;
    EXPECT_EQ(tree(), before) << c.name;
  }

  // The search would find nothing here, yet the answer is about the folder and not about ffmpeg,
  // which again fixes the order of the checks.
  const auto not_a_timeline = export_with("Notes", [] { return std::nullopt; });
  EXPECT_EQ(not_a_timeline.error(),
            ExportError(ExportError::Project{ProjectError::NotATimeline{"Notes"}}));
}

TEST_F(ExportRun, NoFfmpegWhenTheSearchFindsNone) {
  put("media/pic.png", "x");
  timeline_at("Video", {scene(1, {part("Visuals", "media/pic.png")})});
  const auto before = tree();
  // Runs the real search with an empty PATH, no fixed folders and no override, so the result is
  // the same on a machine that has ffmpeg.
  const auto exported = export_with("Video", [] {
    const programs::Environment empty_path = [](const std::string& name) {
      return name == "PATH" ? std::optional<std::string>("") : std::nullopt;
    };
    return programs::find(empty_path, {}, "CORVALEN_FFMPEG", "ffmpeg");
  });
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), ExportError(ExportError::NoFfmpeg{}));
  EXPECT_EQ(tree(), before);
}

TEST_F(ExportRun, FfmpegFailuresLeaveNothingBehind) {
  put("media/pic.png", "x");
  timeline_at("Video", {scene(2, {part("Visuals", "media/pic.png")})});
  // For this timeline of 2 seconds, 1000000 gives 0.5, "N/A" gives nothing, and 3000000 is 3
  // seconds and is held at 1.0. Hence the two fractions in the first case.
  const std::string progress_lines =
      "printf 'frame=1\\nout_time_us=1000000\\nout_time_us=N/A\\nout_time_ms=3000000\\n"
      "progress=end\\n'";
  struct Case {
    std::string name;
    std::string script;  // empty: CORVALEN_FFMPEG names a file that is not there
    bool children_reaped_elsewhere = false;
    std::string text;
    std::vector<double> fractions;
  };
  // The scripts write to the output before they fail, so there is a partial file to clear away. In
  // the last case the script succeeds, but its status cannot be collected, and an export whose
  // outcome is unknown counts as failed.
  const Case cases[] = {
      {"the last four error lines",
       "echo partial > \"$out\"\n" + progress_lines + "\nprintf 'x\\n\\ny\\nz\\nw\\n' >&2\nexit 1",
       false,
       " y z w",
       {0.5, 1.0}},
      {"no error output", "echo partial > \"$out\"\nexit 1", false, "exit status: 1", {}},
      {"ended by a signal",
       "echo partial > \"$out\"\nkill -9 $$",
       false,
       "signal: 9 (SIGKILL)",
       {}},
      {"not there", "", false, "No such file or directory (os error 2)", {}},
      {"not waited for",
       "echo done > \"$out\"\nexit 0",
       true,
       "No child processes (os error 10)",
       {}},
  };
  for (const Case& c : cases) {
    fractions_.clear();
    const auto before = tree();
    // Lasts for one pass of the loop, so the next case starts from the variable's earlier value.
    const ScopedVariable ffmpeg("CORVALEN_FFMPEG", c.script.empty()
                                                       ? (scripts_.path() / "missing").string()
                                                       : fake_ffmpeg(c.script));
    // With SIGCHLD ignored the system reaps children itself, so waiting for one fails.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    if (c.children_reaped_elsewhere) {
      ::sigaction(SIGCHLD, &ignore, &old);
    }
    const auto exported = export_found("Video");
    // Put back before the first assertion, because a failed ASSERT leaves the test at once and
    // later tests would then be unable to wait for their children.
    if (c.children_reaped_elsewhere) {
      ::sigaction(SIGCHLD, &old, nullptr);
    }
    ASSERT_FALSE(exported) << c.name;
    EXPECT_EQ(exported.error(), ExportError(ExportError::Failed{c.text})) << c.name;
    EXPECT_EQ(fractions_, c.fractions) << c.name;
    EXPECT_EQ(tree(), before) << c.name;
  }
}

TEST_F(ExportRun, ReportsProgressAndKeepsTheOutput) {
  put("media/pic.png", "x");
  timeline_at("Video", {scene(2, {part("Visuals", "media/pic.png")})});
  folder("Exports");
  put("Exports/Video.mp4", "older");
  // Half a second of 2 gives 0.25. The script never prints a later time, so the closing 1.0 comes
  // from the exporter once the child has succeeded. The line on standard error must not turn an
  // exit status of zero into a failure.
  const ScopedVariable ffmpeg(
      "CORVALEN_FFMPEG",
      fake_ffmpeg("printf 'out_time_us=500000\\n'\necho rendered > \"$out\"\necho warning >&2"));
  const auto exported = export_found("Video");
  ASSERT_TRUE(exported) << exported.error().message();
  // The name "Video.mp4" is taken, so the next free one is used and the older file keeps its
  // contents.
  EXPECT_EQ(*exported, "Exports/Video 2.mp4");
  EXPECT_THAT(fractions_, ElementsAre(0.25, 1.0));
  EXPECT_EQ(content("Exports/Video 2.mp4"), "rendered\n");
  EXPECT_EQ(content("Exports/Video.mp4"), "older");
}

// The files directly in a folder with their contents.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Reading a file causes events in its folder, which matters when a `Watch` is looking at the
    // same one.
    files[entry.path().filename().string()] = testing::file_text(entry.path());
  }
  return files;
}

// Whether anything happened in a folder since the last look: a file opened, read, written or
// made there.
class Watch {
 public:
  // Without the non-blocking flag, the read in `quiet` would hang once the waiting events had been
  // taken.
  explicit Watch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_.valid() || ::inotify_add_watch(fd_.get(), folder.c_str(), IN_ALL_EVENTS) < 0) {
      throw std::runtime_error("cannot watch " + folder.string());
    }
  }

  // Takes every event so far; true when there was none.
  bool quiet() {
    char events[4096];
    bool none = true;
    // The events are only counted as having happened, not decoded. Reading goes on until nothing
    // is left, so the next call reports only what came after this one.
    while (::read(fd_.get(), events, sizeof events) > 0) {
      none = false;
    }
    return none;
  }

 private:
  Fd fd_;
};

TEST_F(ExportRun, APlayedFileThatNamesOthersReadsNothingOutside) {
  const testing::TempFolder outside;
  // A clip that really plays, so following the reference to it would succeed and be noticed.
  testing::put_file(outside.path() / "secret.mp4", media().bytes("clip.mp4"));
  // An HLS playlist under a video's name. ffmpeg recognises formats by content as well as by name,
  // but the playlist reader is not among `own_file_readers`, so the file cannot lead it to the
  // clip outside.
  put("media/video.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                             (outside.path() / "secret.mp4").string() + "\n#EXT-X-ENDLIST\n");
  timeline_at("Video", {scene(0.2, {part("Visuals", "media/video.mp4")})});
  // Created after the clip is written, since writing it would otherwise count as an event.
  Watch watch(outside.path());
  const auto before = tree();
  const auto exported = export_found("Video");
  EXPECT_TRUE(watch.quiet());
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().is<ExportError::Failed>()) << exported.error().message();
  EXPECT_EQ(tree(), before);
}

TEST_F(ExportRun, LinksSwappedInWhileFfmpegRunsLeadNowhere) {
  put("media/pic.png", media().bytes("picture.png"));
  timeline_at("Video", {scene(0.2, {part("Visuals", "media/pic.png")})});
  const testing::TempFolder outside;
  testing::put_file(outside.path() / "Video.mp4", "the user's own video");
  testing::put_file(outside.path() / "pic.png", media().bytes("picture.png"));
  // Has to come before the watch, because it opens the files it lists.
  const auto outside_before = files_in(outside.path());
  Watch watch(outside.path());

  // A child that, once ffmpeg starts, has swapped the output's folder and the played picture
  // for links out of the project, then runs the real ffmpeg and ends as the case says.
  const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
  // The swap happens after the exporter has started its child but before the real ffmpeg opens
  // anything. Looking the names up again would then lead outside, so the arguments have to reach
  // the folder and picture chosen earlier. "|| exit 1" keeps a failing ffmpeg from being hidden by
  // the exit code added at the end.
  const std::string swap = "cd " + quoted(on_disk("")) + "\n" +
                           "mv Exports Exports.real && ln -s " + quoted(outside.path()) +
                           " Exports\n" + "mv media/pic.png media/pic.real && ln -s " +
                           quoted(outside.path() / "pic.png") + " media/pic.png\n" +
                           quoted(installed("ffmpeg")) + " \"$@\" || exit 1\n";
  // Removing a symbolic link leaves its target alone. The links have to go first, because the real
  // folder cannot be renamed over a link that has its name.
  const auto swap_back = [&] {
    fs::remove(on_disk("Exports"));
    fs::rename(on_disk("Exports.real"), on_disk("Exports"));
    fs::remove(on_disk("media/pic.png"));
    fs::rename(on_disk("media/pic.real"), on_disk("media/pic.png"));
  };
  struct Case {
    std::string name;
    int code;
  };
  for (const Case& c : {Case{"rendered", 0}, Case{"failed after rendering", 1}}) {
    const ScopedVariable ffmpeg("CORVALEN_FFMPEG",
                                fake_ffmpeg(swap + "exit " + std::to_string(c.code)));
    const auto exported = export_found("Video");
    // Done before any assertion, so the checks below see the project's real folders under their
    // usual names.
    swap_back();

    // Asked before the folder is listed, since the listing would itself cause events.
    EXPECT_TRUE(watch.quiet()) << c.name;
    EXPECT_EQ(files_in(outside.path()), outside_before) << c.name;
    // That look was an event too.
    (void)watch.quiet();
    if (c.code == 0) {
      ASSERT_TRUE(exported) << exported.error().message();
      EXPECT_EQ(*exported, "Exports/Video.mp4");
      EXPECT_THAT(probe(on_disk(*exported)), ::testing::Contains("width=1920"));
      // Exactly one file means that no temporary output was left beside the finished one.
      EXPECT_THAT(files_in(on_disk("Exports")), ::testing::SizeIs(1));
      // Leaves the folder empty again, which the next case relies on when it expects nothing
      // there.
      fs::remove(on_disk(*exported));
    } else {
      // ffmpeg finished its work in this case, but the child's status decides, so the rendered
      // file must be removed from the real folder and nothing outside touched.
      EXPECT_EQ(exported.error(), ExportError(ExportError::Failed{"exit status: 1"}));
      EXPECT_THAT(files_in(on_disk("Exports")), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace corvalen

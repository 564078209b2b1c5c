#include "corvalen/export.hpp"

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvalen {
namespace {

using Args = std::vector<std::string>;

const std::string fit =
    "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:"
    "color=black,setsar=1,fps=30,format=yuv420p";

Part part(std::string name, std::string path, std::optional<double> trim = std::nullopt) {
  Part p;
  p.id = "part-" + name;
  p.name = std::move(name);
  p.options = {MediaOption{.id = "o1", .path = std::move(path)}};
  p.selected_option_id = "o1";
  p.trim_start = trim;
  return p;
}

Part continuing(std::string name) {
  Part p;
  p.name = std::move(name);
  p.continues = true;
  return p;
}

Scene scene(double duration, std::vector<Part> parts = {}) {
  Scene s;
  s.duration = duration;
  s.parts = std::move(parts);
  return s;
}

// The fixed arguments around the inputs, with the graph's chains joined by ";".
Args render(const Args& inputs, const std::vector<std::string>& chains, const std::string& total) {
  Args args{"-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::string graph;
  for (const std::string& chain : chains) {
    graph += (graph.empty() ? "" : ";") + chain;
  }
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

std::string picture_chain(int input, const std::string& d, int n) {
  return "[" + std::to_string(input) + ":v]" + fit + ",tpad=stop_mode=clone:stop_duration=" + d +
         ",trim=duration=" + d + ",setpts=PTS-STARTPTS[v" + std::to_string(n) + "]";
}

std::string blank_chain(int input, const std::string& d, int n) {
  return "[" + std::to_string(input) + ":v]format=yuv420p,setsar=1,trim=duration=" + d +
         ",setpts=PTS-STARTPTS[v" + std::to_string(n) + "]";
}

std::string sound_chain(int input, const std::string& d, const std::string& delay, int a) {
  return "[" + std::to_string(input) +
         ":a:0]aresample=48000,aformat=channel_layouts=stereo,atrim=duration=" + d +
         ",asetpts=PTS-STARTPTS,adelay=delays=" + delay + ":all=1[a" + std::to_string(a) + "]";
}

std::string blank_input(const std::string& d) {
  return "color=c=black:s=1920x1080:r=30:d=" + d;
}

struct ArgsCase {
  std::string name;
  std::vector<Scene> scenes;
  std::string root;  // the on-disk folder the played paths are resolved in
  std::set<std::string> sounding;
  Args expected;
};

TEST(ExportArgs, ArgumentLists) {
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
    const auto args = export_::ffmpeg_args(
        c.scenes, [&](std::string_view path) { return c.root + std::string(path); },
        [&](std::string_view path) { return c.sounding.contains(std::string(path)); });
    ASSERT_TRUE(args.has_value()) << c.name << ": " << args.error().message();
    EXPECT_EQ(*args, c.expected) << c.name;
  }
}

TEST(ExportArgs, Refusals) {
  const auto silent = [](std::string_view) { return false; };
  const std::vector<Scene> scenes = {scene(1, {part("V", "a.png")}),
                                     scene(1, {part("Voice", "v.wav")})};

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

  const auto args = export_::render_args(scenes, on_disk, silent, "/p/Exports/-i.mp4");
  ASSERT_TRUE(args.has_value());
  EXPECT_THAT(*args, testing::ElementsAreArray([&] {
    Args expected = *export_::ffmpeg_args(scenes, on_disk, silent);
    expected.push_back("/p/Exports/-i.mp4");
    return expected;
  }()));
  const auto relative = export_::render_args(scenes, on_disk, silent, "Exports/a.mp4");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(),
            "ffmpeg could not export the timeline: the output file has no absolute path on disk");

  EXPECT_EQ(export_::probe_args("/p/v.mp4"),
            (Args{"-hide_banner", "-loglevel", "quiet", "-nostdin", "-i", "/p/v.mp4", "-map",
                  "0:a:0", "-c", "copy", "-t", "0", "-f", "null", "-"}));
  EXPECT_EQ(export_::probe_args("concat:/p/v.mp4"), std::nullopt);
}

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
    EXPECT_EQ(export_::progress(c.line, 6.0), c.fraction) << c.line;
  }
}

TEST(ExportFailure, Text) {
  struct Case {
    std::string errors;
    int status;
    std::string text;
  };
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
    EXPECT_EQ(export_::failure_text(c.errors, c.status), c.text) << c.errors;
  }
}

TEST(ExportOutput, PlaceAndNames) {
  using export_::OutputPlace;
  EXPECT_EQ(export_::output_place("media/Video"), (OutputPlace{"media/Exports", "Video.mp4"}));
  EXPECT_EQ(export_::output_place("Video"), (OutputPlace{"Exports", "Video.mp4"}));
  EXPECT_EQ(export_::output_place(""), (OutputPlace{"Exports", ".mp4"}));
  EXPECT_EQ(export_::output_place("a/b/c d"), (OutputPlace{"a/b/Exports", "c d.mp4"}));
  EXPECT_EQ(export_::no_free_name("Video.mp4").message(),
            "ffmpeg could not export the timeline: no free name for \"Video.mp4\" in Exports");
}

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

}  // namespace
}  // namespace corvalen

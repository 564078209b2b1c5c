/*
 * Checks three window rules that need no open window: which capture requests a page is granted,
 * which event names are valid, and which dropped URIs become local paths.
 */
#include <gtest/gtest.h>

#include "corvalen/window.hpp"

namespace corvalen {
namespace {

TEST(WindowRules, OnlyTheMicrophoneForOurOwnPage) {
  const std::string_view ours = "corvalen://localhost/index.html";
  EXPECT_TRUE(window::grants_capture({.audio = true}, ours));
  EXPECT_FALSE(window::grants_capture({.video = true}, ours));
  EXPECT_FALSE(window::grants_capture({.audio = true, .video = true}, ours));
  EXPECT_FALSE(window::grants_capture({.display = true}, ours));
  EXPECT_FALSE(window::grants_capture({.audio = true, .display = true}, ours));
  // Each differs from our page in scheme or host, or is empty; sharing just the scheme or just
  // "localhost" is not enough.
  for (const std::string_view other :
       {"https://example.com/", "corvalen://elsewhere/", "asset://localhost/%2Fa.html", ""}) {
    EXPECT_FALSE(window::grants_capture({.audio = true}, other)) << other;
  }
}

TEST(WindowRules, EventNames) {
  for (const std::string_view good : {"fs-changed", "mcp-status", "settings", "files-dropped"}) {
    EXPECT_TRUE(window::valid_event_name(good)) << good;
  }
  for (const std::string_view bad : {"", "Fs-Changed", "a b", "x\");alert(1);(\"", "a_b"}) {
    EXPECT_FALSE(window::valid_event_name(bad)) << bad;
  }
}

TEST(WindowRules, DroppedFileUrisBecomeLocalPaths) {
  EXPECT_EQ(window::dropped_paths({"file:///home/me/a%20b.mp4", "https://example.com/x.png",
                                   "file:///tmp/%C3%A9t%C3%A9.wav", "not a uri"}),
            (std::vector<std::string>{"/home/me/a b.mp4", "/tmp/\u00e9t\u00e9.wav"}));
}

}  // namespace
}  // namespace corvalen

/*
 * Pins down the text rules for project paths: normalising, name checks, splitting and joining,
 * extensions, link schemes and the media kind that follows from an extension. Refusals are
 * compared by their full message as well as by error value, so rewording a message breaks these
 * tests. The functions under test work on text alone here, and no row needs a file on disk.
 * Several rows hold a NUL byte and use the s suffix, since a plain literal would end there.
 */
#include "corvalen/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvalen {
namespace {

using namespace std::string_literals;

struct NormalizeCase {
  std::string input;
  std::string expected;  // the path, or the refusal's message
  // Decides how the loop reads expected, and stays false for the rows that give just two values.
  bool refused = false;
};

TEST(PathsNormalize, CasesAndMessages) {
  // A text of nothing but separators is the empty path, yet "/." counts as absolute. Backslashes
  // separate like slashes, so "a\\b//c" becomes "a/b/c". A drive is refused when one ASCII letter
  // and a colon fill a whole component: "C:" and "a/Z:/b" fail, while "c:x", "ab:" and "é:" pass.
  // Spaces inside a component are kept.
  const NormalizeCase cases[] = {
      {"", ""},
      {"/", ""},
      {"//", ""},
      {"\\/\\", ""},
      {"a/", "a"},
      {"./a/./b/", "a/b"},
      {"a\\b//c", "a/b/c"},
      {" a /b ", " a /b "},
      {"...", "..."},
      {"ab:", "ab:"},
      {"c:x", "c:x"},
      {"é:", "é:"},
      {"Café/Ünï", "Café/Ünï"},
      {"/a", "\"/a\" is an absolute path; use a path relative to the project folder", true},
      {"\\a", "\"\\a\" is an absolute path; use a path relative to the project folder", true},
      {"/.", "\"/.\" is an absolute path; use a path relative to the project folder", true},
      {"/..", "\"/..\" is an absolute path; use a path relative to the project folder", true},
      {"a/../b", "\"a/../b\" leaves the project folder", true},
      {"..", "\"..\" leaves the project folder", true},
      {"a\\..", "\"a\\..\" leaves the project folder", true},
      {"C:", "\"C:\" leaves the project folder", true},
      {"c:/x", "\"c:/x\" leaves the project folder", true},
      {"a/Z:/b", "\"a/Z:/b\" leaves the project folder", true},
      {"a/b\0c"s, "\"a/b\0c\" leaves the project folder"s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = paths::normalize(c.input);
    if (c.refused) {
      // Asserted rather than expected because error() is read next; a failure here ends the test
      // and skips the remaining rows.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.expected);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(PathsNormalize, ErrorHoldsTheWholeText) {
  const auto result = paths::normalize("x/../y");
  ASSERT_FALSE(result);
  // The error carries the text as it was passed in, not just the component that caused the
  // refusal.
  EXPECT_EQ(result.error(), PathError(PathError::Leaves{"x/../y"}));
  EXPECT_TRUE(paths::normalize("/etc").error().is<PathError::Absolute>());
}

TEST(PathsValidateName, CasesAndMessages) {
  EXPECT_EQ(paths::validate_name("").error().message(), "a name cannot be empty");
  EXPECT_EQ(paths::validate_name("   ").error().message(), "a name cannot be empty");
  // Every Unicode white space counts, not only ASCII.
  EXPECT_EQ(paths::validate_name("\u00a0\u3000\t").error(), PathError(PathError::EmptyName{}));
  // " . " shows that the name is trimmed before it is compared with . and .., while the message
  // still quotes it untrimmed.
  const std::string unusable[] = {" . ", "..", "a/b", "a\\b", "a\0b"s};
  for (const auto& name : unusable) {
    SCOPED_TRACE(name);
    const auto result = paths::validate_name(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "\"" + name +
                                            "\" is not a usable name: it cannot contain / or \\, "
                                            "or be . or ..");
  }
  // Outer spaces alone do not make a name unusable, and three dots are an ordinary name.
  EXPECT_TRUE(paths::validate_name(" x "));
  EXPECT_TRUE(paths::validate_name("..."));
  EXPECT_TRUE(paths::validate_name(".hidden"));
}

TEST(PathsText, JoinParentFileName) {
  EXPECT_EQ(paths::join("", "x"), "x");
  EXPECT_EQ(paths::join("a", "x"), "a/x");
  EXPECT_EQ(paths::parent("a"), "");
  EXPECT_EQ(paths::parent("a/b/c"), "a/b");
  // The result is the text before the last slash, which is empty here just as it is for a path
  // without a slash.
  EXPECT_EQ(paths::parent("/a"), "");
  EXPECT_EQ(paths::file_name("a/b/c"), "c");
  EXPECT_EQ(paths::file_name("c"), "c");
  EXPECT_EQ(paths::file_name(""), "");
}

TEST(PathsText, Extension) {
  // The extension is what follows the last dot, unless that dot comes first: ".hidden" has none,
  // but "..x" gives "x". A slash does not stop the search, so "dir.v2/file" gives "v2/file".
  // Lower-casing touches ASCII letters alone, which leaves the Ö of "MÖV" as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.tar.gz", "gz"},
      {"Photo.JPG", "jpg"},
      {".hidden", ""},
      {"name.", ""},
      {"..x", "x"},
      {"noext", ""},
      {"dir.v2/file", "v2/file"},
      {"a/b.MÖV", "mÖv"},
  };
  for (const auto& [text, ext] : cases) {
    EXPECT_EQ(paths::extension(text), ext) << text;
  }
}

TEST(PathsText, LinkScheme) {
  EXPECT_EQ(paths::link_scheme("MAILTO:x"), "mailto");
  // A drive letter reads as a one-letter scheme.
  EXPECT_EQ(paths::link_scheme("C:\\x"), "c");
  EXPECT_EQ(paths::link_scheme("1a:b"), "1a");
  EXPECT_EQ(paths::link_scheme("svn+SSH://h"), "svn+ssh");
  // Nothing before the colon, no colon at all, or a space or slash ahead of it means that there is
  // no scheme.
  EXPECT_EQ(paths::link_scheme(":x"), std::nullopt);
  EXPECT_EQ(paths::link_scheme("abc"), std::nullopt);
  EXPECT_EQ(paths::link_scheme("a b:c"), std::nullopt);
  EXPECT_EQ(paths::link_scheme("a/b:c"), std::nullopt);
}

TEST(MediaKindOf, ByExtension) {
  // Letter case in the extension is ignored, and an unlisted or missing extension falls back to
  // Other. ".png" is Other because its leading dot starts a name, not an extension.
  const std::pair<std::string_view, MediaKind::Value> cases[] = {
      {"clip.MOV", MediaKind::Video},    {"notes.markdown", MediaKind::Text},
      {"archive.zip", MediaKind::Other}, {"README", MediaKind::Other},
      {"a.PNG", MediaKind::Image},       {"a.heic", MediaKind::Image},
      {"page.htm", MediaKind::Other},    {"pic.jfif", MediaKind::Other},
      {"v.opus", MediaKind::Audio},      {"s.toml", MediaKind::Text},
      {".png", MediaKind::Other},        {"dir.mp4/readme", MediaKind::Other},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(MediaKind::of(name), kind) << name;
  }
}

TEST(MediaKindOf, Names) {
  EXPECT_EQ(MediaKind(MediaKind::Image).name(), "image");
  EXPECT_EQ(MediaKind(MediaKind::Other).name(), "other");
  EXPECT_EQ(MediaKind::from_name("audio"), MediaKind(MediaKind::Audio));
  // Unlike extensions, kind names must match in exact case.
  EXPECT_EQ(MediaKind::from_name("Audio"), std::nullopt);
}

}  // namespace
}  // namespace corvalen

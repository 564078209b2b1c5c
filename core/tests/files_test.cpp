/*
 * Pins down how a whole-file read separates its outcomes: content comes back exactly, a missing
 * file is a successful read holding no text, and a folder is an error.
 */
#include "corvalen/files.hpp"

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

using testing::TempFolder;

TEST(PlainFiles, ReadAnswersNothingForAMissingFileAndRefusesAFolder) {
  const TempFolder dir;
  testing::put_file(dir.path() / "a.json", "[1]\n");
  EXPECT_EQ(files::read(dir.path() / "a.json").value(), std::optional<std::string>("[1]\n"));
  EXPECT_EQ(files::read(dir.path() / "missing.json").value(), std::nullopt);
  const auto folder = files::read(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, std::errc::is_a_directory);
}

}  // namespace
}  // namespace corvalen

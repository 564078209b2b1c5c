// The JSON reader's refusals that the window also says, when it tells a person why a
// metadata.json is damaged: checked against the table of cases its tests read, so both give the
// same words and the same place.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "corvalen/json.hpp"

namespace corvalen {
namespace {

TEST(JsonCases, TheReaderRefusesAsTheWindowSays) {
  std::ifstream file(std::string(CORVALEN_UI_CASES) + "/json_syntax.json", std::ios::binary);
  const auto cases = json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_TRUE(cases && cases->if_array() != nullptr) << "the shared JSON cases cannot be read";
  ASSERT_FALSE(cases->if_array()->empty());
  for (const json::Value& c : *cases->if_array()) {
    const std::string& text = *c.if_object()->find("text")->if_string();
    const json::Value* error = c.if_object()->find("error");
    SCOPED_TRACE(text);
    const auto read = json::parse(text);
    if (error->if_string() == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *error->if_string());
    }
  }
}

}  // namespace
}  // namespace corvalen

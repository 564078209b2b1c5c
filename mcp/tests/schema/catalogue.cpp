// Prints the tool catalogue as JSON, for the schema check run by node.

#include <cstdio>

#include "corvalen/json.hpp"
#include "corvalen/tools.hpp"

int main() {
  const std::string text = corvalen::json::to_string(corvalen::tools::definitions());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::ferror(stdout) != 0 ? 1 : 0;
}

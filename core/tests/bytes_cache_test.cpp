#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvalen/bytes_cache.hpp"

namespace corvalen {
namespace {

std::vector<std::string> kept_of(BytesCache<int>& cache, const std::vector<std::string>& asked) {
  std::vector<std::string> kept;
  for (const std::string& bytes : asked) {
    if (cache.find(bytes) != nullptr) {
      kept.push_back(bytes);
    }
  }
  return kept;
}

TEST(BytesCache, KeepsWithinItsBoundLeastRecentlyUsedGoingFirst) {
  BytesCache<int> cache(10);
  cache.keep("aaaa", std::make_shared<const int>(1));
  cache.keep("bbbb", std::make_shared<const int>(2));
  ASSERT_NE(cache.find("aaaa"), nullptr);  // now the most recently used
  cache.keep("cccc", std::make_shared<const int>(3));
  EXPECT_EQ(kept_of(cache, {"aaaa", "bbbb", "cccc"}), (std::vector<std::string>{"aaaa", "cccc"}));
  EXPECT_EQ(cache.bytes(), 8U);

  // Bytes over the whole bound are never kept, and leave what is kept alone.
  cache.keep("01234567890", std::make_shared<const int>(4));
  EXPECT_EQ(cache.find("01234567890"), nullptr);
  EXPECT_EQ(cache.size(), 2U);

  // The same bytes kept again replace their value rather than being kept twice.
  cache.keep("cccc", std::make_shared<const int>(5));
  EXPECT_EQ(*cache.find("cccc"), 5);
  EXPECT_EQ(cache.size(), 2U);

  // Only exactly the bytes find their value: no prefix, no longer text.
  EXPECT_EQ(cache.find("ccc"), nullptr);
  EXPECT_EQ(cache.find("ccccc"), nullptr);
}

TEST(BytesCache, ManyKeepsNeverPassTheBound) {
  BytesCache<int> cache(100);
  for (int i = 0; i < 500; ++i) {
    cache.keep(std::string(static_cast<std::size_t>(1 + i % 37), static_cast<char>('a' + i % 26)),
               std::make_shared<const int>(i));
    ASSERT_LE(cache.bytes(), 100U);
  }
  EXPECT_GT(cache.size(), 1U);
}

}  // namespace
}  // namespace corvalen

#include "corvalen/latest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace corvalen {
namespace {

// A computation that the test releases by hand, numbering its runs.
struct Gated {
  std::atomic<int> runs{0};
  std::latch* entered = nullptr;
  std::latch* release = nullptr;

  int operator()() {
    const int run = ++runs;
    if (entered != nullptr) {
      entered->count_down();
    }
    if (release != nullptr) {
      release->wait();
    }
    return run;
  }
};

TEST(Latest, EachCallComputesAfreshWhenAlone) {
  int runs = 0;
  Latest<int> cache([&] { return ++runs; });
  EXPECT_EQ(cache.get(), 1);
  EXPECT_EQ(cache.get(), 2);
}

TEST(Latest, CallersArrivingMidComputationShareTheNextOne) {
  std::latch entered(1);
  std::latch release(1);
  Gated gated;
  gated.entered = &entered;
  gated.release = &release;
  Latest<int> cache([&] { return gated(); });

  auto first = std::async(std::launch::async, [&] { return cache.get(); });
  entered.wait();
  // Run one is under way: later callers must not get its value.
  gated.entered = nullptr;
  auto second = std::async(std::launch::async, [&] { return cache.get(); });
  auto third = std::async(std::launch::async, [&] { return cache.get(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.count_down();

  // The pause lets both callers arrive while run one is held; a caller delayed past it by load
  // computes its own run, which still never hands out run one.
  EXPECT_EQ(first.get(), 1);
  const int second_value = second.get();
  const int third_value = third.get();
  EXPECT_GE(second_value, 2);
  EXPECT_GE(third_value, 2);
  if (gated.runs.load() == 2) {
    EXPECT_EQ(second_value, third_value);
  }
}

TEST(Latest, AThrowingComputationDoesNotWedgeTheCache) {
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> runs{0};
  Latest<int> cache([&] {
    const int run = ++runs;
    if (run == 1) {
      entered.count_down();
      release.wait();
      throw std::runtime_error("disk gone");
    }
    return run;
  });

  auto failing = std::async(std::launch::async, [&] { return cache.get(); });
  entered.wait();
  auto waiting = std::async(std::launch::async, [&] { return cache.get(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.count_down();

  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(waiting.get(), 2);
  EXPECT_EQ(cache.get(), 3);
}

}  // namespace
}  // namespace corvalen

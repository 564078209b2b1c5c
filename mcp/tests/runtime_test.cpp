/*
 * Runs Runtime and BlockingPool with real threads and checks how outcomes come back, how the pool
 * grows, stops at its cap and shrinks, and what still runs during shutdown. Tasks are held at a
 * Gate until the test has counted them, so the thread counts are read while the threads are known
 * to be busy. Where there is nothing to wait on, the tests poll in short sleeps with a bounded
 * number of tries.
 */
#include "corvalen/runtime.hpp"

#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvalen {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it; each waiter gives up after ten seconds, so
// a pool that never runs them fails the test instead of hanging it.
class Gate {
 public:
  // Counts one arrival and waits for the gate to open; answers whether it opened in time.
  bool pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    // The test and the tasks wait on the same condition variable, so all are woken; a single
    // wake-up could go to a task that still has to wait and leave the test asleep.
    changed_.notify_all();
    // Gives the state of open_ at the end: true at once for a task that comes after open(), false
    // after the timeout.
    return changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  // Waits until `count` tasks wait at the gate; answers whether they came in time.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
  }
  [[nodiscard]] int arrived() {
    const std::lock_guard lock(mutex_);
    return arrived_;
  }
  void open() {
    const std::lock_guard lock(mutex_);
    // Set under the mutex so that a task between its check and its sleep cannot miss the change.
    // The gate never closes again.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Only counts up; a task that has passed the gate stays counted.
  int arrived_ = 0;
  bool open_ = false;
};

TEST(Runtime, TasksHandBackValuesAndFailureTexts) {
  Runtime runtime(Runtime::Options{.workers = 2});
  // An expected equals a plain value only if it holds one, so a failure text would fail this
  // comparison too.
  EXPECT_EQ(runtime.spawn([] { return 7; }).get(), 7);
  EXPECT_EQ(runtime.run_blocking([] { return std::string("file work"); }), "file work");
  EXPECT_TRUE(runtime.run_blocking([] {}).has_value());
  // A task that answers an expected keeps its own failure.
  using Answer = std::expected<int, std::string>;
  EXPECT_EQ(runtime.run_blocking([]() -> Answer { return std::unexpected("refused"); }).error(),
            "refused");

  // The exception does not come out of get(); it arrives as the error text of the expected.
  EXPECT_EQ(runtime.spawn([]() -> int { throw std::runtime_error("worker boom"); }).get().error(),
            "worker boom");
  EXPECT_EQ(runtime.run_blocking([]() -> Answer { throw std::logic_error("pool boom"); }).error(),
            "pool boom");
  // An int is no std::exception and has no what(), hence the fixed text.
  EXPECT_EQ(runtime.run_blocking([] { throw 42; }).error(),
            "the task failed with an exception that carries no message");
  // Still serving after every failure.
  EXPECT_EQ(runtime.spawn([] { return 1; }).get(), 1);
  EXPECT_EQ(runtime.run_blocking([] { return 2; }), 2);
}

TEST(Runtime, AHandlerThatThrowsDoesNotStopTheWorkers) {
  // With a single worker, losing it to the exception would leave nobody to run the next task. The
  // handler is posted straight to the context, so spawn() does not turn its exception into a
  // result.
  Runtime runtime(Runtime::Options{.workers = 1});
  boost::asio::post(runtime.context(), [] { throw std::runtime_error("stray"); });
  EXPECT_EQ(runtime.spawn([] { return 3; }).get(), 3);
}

TEST(BlockingPoolGrowth, RunsAsManyBlockedTasksAtOnceAsAreGiven) {
  Runtime runtime(Runtime::Options{.workers = 2});
  // Far more than the two workers, so the tasks can only all be waiting if the pool has threads of
  // its own.
  constexpr int count = 40;
  Gate gate;
  std::vector<std::future<std::expected<bool, std::string>>> done;
  for (int i = 0; i < count; ++i) {
    done.push_back(runtime.spawn_blocking([&gate] { return gate.pass(); }));
  }
  // Every task waits at the gate at once: the pool grew to one thread each.
  EXPECT_TRUE(gate.wait_for_arrivals(count));
  EXPECT_GE(runtime.blocking_threads(), std::size_t{count});
  gate.open();
  for (auto& d : done) {
    EXPECT_EQ(d.get(), true);
  }
}

TEST(BlockingPoolGrowth, StopsAtItsCapAndQueuesTheRest) {
  // The idle time is long so that no thread retires while the test counts them.
  BlockingPool pool(BlockingPool::Limits{.max_threads = 2, .idle = 10s});
  Gate gate;
  std::atomic<bool> third_ran{false};
  pool.submit([&] { gate.pass(); });
  pool.submit([&] { gate.pass(); });
  pool.submit([&] { third_ran = true; });
  ASSERT_TRUE(gate.wait_for_arrivals(2));
  // Gives a third thread, if one were wrongly started, time to run the task.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_ran);
  EXPECT_EQ(pool.threads(), 2U);
  gate.open();
  // Up to 1000 waits of 10 ms, about ten seconds, ended early once the task has run.
  for (int i = 0; i < 1000 && !third_ran; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(third_ran);
}

TEST(BlockingPoolGrowth, RetiresIdleThreadsAndGrowsAgain) {
  BlockingPool pool(BlockingPool::Limits{.max_threads = 8, .idle = 30ms});
  Gate gate;
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] { gate.pass(); });
  }
  ASSERT_TRUE(gate.wait_for_arrivals(3));
  // Three blocked tasks make three threads, although the limit would allow eight.
  EXPECT_EQ(pool.threads(), 3U);
  gate.open();
  for (int i = 0; i < 500 && pool.threads() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool.threads(), 0U);

  std::promise<int> answer;
  // The pool has no threads left at this point, so submit() has to start one for the task to run.
  pool.submit([&] { answer.set_value(5); });
  EXPECT_EQ(answer.get_future().get(), 5);
}

TEST(BlockingPoolGrowth, RunsQueuedTasksBeforeItEnds) {
  std::atomic<int> ran{0};
  {
    // One thread and five tasks of 5 ms each: the destructor starts with tasks still queued and
    // must run them before the block ends.
    BlockingPool pool(BlockingPool::Limits{.max_threads = 1, .idle = 10s});
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(5ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran, 5);
}

TEST(Runtime, EndsAfterBlockingTasksThatStillNeedTheWorkers) {
  std::atomic<int> answer{0};
  std::atomic<bool> late_ran{false};
  {
    Runtime runtime(Runtime::Options{.workers = 1});
    // The runtime starts to end while this task sleeps, and the task then needs the only worker.
    // Workers must therefore outlast the pool's tasks, or get() would not deliver the 5.
    runtime.spawn_blocking([&] {
      std::this_thread::sleep_for(20ms);
      answer = runtime.spawn([] { return 5; }).get().value_or(-1);
    });
  }
  EXPECT_EQ(answer, 5);

  BlockingPool pool(BlockingPool::Limits{});
  pool.shutdown();
  pool.submit([&] { late_ran = true; });
  // Read without any wait, so after shutdown() a submitted task has to be finished by the time
  // submit() returns.
  EXPECT_TRUE(late_ran);
}

TEST(Runtime, AsyncBlockingCompletesOnTheContextWithTheOutcome) {
  Runtime runtime(Runtime::Options{.workers = 2});
  std::promise<std::pair<std::expected<int, std::string>, bool>> seen;
  std::thread::id pool_thread;
  runtime.async_blocking(
      [&pool_thread] {
        // A plain variable is enough: the work writes it before the completion handler, which
        // reads it, can run.
        pool_thread = std::this_thread::get_id();
        return 11;
      },
      [&](std::expected<int, std::string> outcome) {
        // Both conditions are needed to show that the handler runs on a context thread and not on
        // the pool thread that did the work.
        seen.set_value({outcome, runtime.context().get_executor().running_in_this_thread() &&
                                     std::this_thread::get_id() != pool_thread});
      });
  const auto [outcome, on_a_worker] = seen.get_future().get();
  EXPECT_EQ(outcome, 11);
  EXPECT_TRUE(on_a_worker);

  // With use_future the outcome comes through a future, and the exception is still an error text
  // that get() does not throw.
  auto failed = runtime.async_blocking([]() -> int { throw std::runtime_error("late boom"); },
                                       boost::asio::use_future);
  EXPECT_EQ(failed.get().error(), "late boom");
}

}  // namespace
}  // namespace corvalen

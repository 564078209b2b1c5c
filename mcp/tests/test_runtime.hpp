#pragma once

// An asynchronous run time for tests and benchmarks of the server: one io_context run by worker
// threads and a separate pool of blocking threads. Both stop and join when it goes.

#include <utility>  // Boost 1.74 needs it before its own headers

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "corvalen/server.hpp"

namespace corvalen::testing {

class TestRuntime {
 public:
  explicit TestRuntime(int workers = 4, int blocking_threads = 8)
      : work_(boost::asio::make_work_guard(io_)), pool_(blocking_threads) {
    for (int i = 0; i < workers; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;
  ~TestRuntime() {
    pool_.join();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  boost::asio::io_context& io() { return io_; }

  server::BlockingRunner blocking() {
    return [this](std::function<void()> job) { boost::asio::post(pool_, std::move(job)); };
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

}  // namespace corvalen::testing

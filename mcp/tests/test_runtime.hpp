#pragma once

// The application's run time as the server's tests and benchmarks use it: `workers` threads on
// the io_context beside the growing pool of blocking threads.

#include <cstddef>

#include "corvalen/runtime.hpp"
#include "corvalen/server.hpp"

namespace corvalen::testing {

class TestRuntime {
 public:
  explicit TestRuntime(std::size_t workers = 4) : runtime_(Runtime::Options{.workers = workers}) {}

  boost::asio::io_context& io() { return runtime_.context(); }
  server::BlockingRunner blocking() { return runtime_.blocking_submitter(); }

 private:
  Runtime runtime_;
};

}  // namespace corvalen::testing

#pragma once

// The asynchronous run time: one Boost.Asio io_context run by several worker threads, and a pool
// of blocking threads beside it for file work and long requests. The pool grows on demand up to
// a high cap and retires threads that stay idle, because one MCP request may hold a blocking
// thread for minutes and must not starve the window's commands. A task that throws ends with
// the exception's text as its failure; it never ends the process.

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvalen {

// What a task hands back: its value, or the failure text. A task that answers
// std::expected<T, std::string> itself keeps that type.
template <typename R>
struct TaskOutcome {
  using type = std::expected<R, std::string>;
};
template <typename T>
struct TaskOutcome<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
template <typename F>
using task_outcome_t = typename TaskOutcome<std::invoke_result_t<F&>>::type;

namespace runtime_detail {

// The text of an exception that ended a task.
std::string failure_text(std::exception_ptr error);

template <typename F>
task_outcome_t<F> guarded(F& work) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (...) {
    return std::unexpected(failure_text(std::current_exception()));
  }
}

}  // namespace runtime_detail

// Threads for work that blocks. A task goes to an idle thread, else to a new one while fewer
// than `max_threads` run, else waits for the next thread to become free. A thread idle for
// `idle` ends. Shutting down runs every queued task, then joins; a task given after that runs
// on the caller's thread, so that nobody waits for it in vain.
class BlockingPool {
 public:
  struct Limits {
    std::size_t max_threads = 512;
    std::chrono::milliseconds idle = std::chrono::seconds(10);
  };

  explicit BlockingPool(Limits limits);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // An exception that escapes `task` is dropped; `Runtime::spawn_blocking` reports it instead.
  void submit(std::move_only_function<void()> task);
  // Runs what is queued and joins every thread; also done by the destructor.
  void shutdown();

  // How many threads are alive now.
  [[nodiscard]] std::size_t threads() const;

 private:
  void serve();
  void start_thread();

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a task arrived, or the pool stops
  std::condition_variable all_gone_;  // the last thread ended while stopping
  std::deque<std::move_only_function<void()>> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;  // ended threads, joined by the next submit or at the end
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: one per processor, at least two
    BlockingPool::Limits blocking{};
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Lets the blocking tasks finish (the workers still serve them meanwhile), then stops the
  // io_context, whose handlers not yet run are dropped, and joins the workers.
  ~Runtime();

  [[nodiscard]] boost::asio::io_context& context() { return context_; }
  [[nodiscard]] boost::asio::io_context::executor_type executor() {
    return context_.get_executor();
  }
  [[nodiscard]] std::size_t blocking_threads() const { return pool_.threads(); }

  // Runs `work` on a worker thread; the future holds its outcome.
  template <typename F>
  std::future<task_outcome_t<F>> spawn(F work) {
    auto promise = std::make_shared<std::promise<task_outcome_t<F>>>();
    auto future = promise->get_future();
    boost::asio::post(context_, [promise, work = std::move(work)]() mutable {
      promise->set_value(runtime_detail::guarded(work));
    });
    return future;
  }

  // Runs `work` on a blocking thread; the future holds its outcome.
  template <typename F>
  std::future<task_outcome_t<F>> spawn_blocking(F work) {
    std::promise<task_outcome_t<F>> promise;
    auto future = promise.get_future();
    pool_.submit([promise = std::move(promise), work = std::move(work)]() mutable {
      promise.set_value(runtime_detail::guarded(work));
    });
    return future;
  }

  // Hands `work` to a blocking thread without waiting for it, for callers that take a plain
  // function (the HTTP server hands each request body over this way).
  [[nodiscard]] std::function<void(std::function<void()>)> blocking_submitter() {
    return [this](std::function<void()> work) { (void)spawn_blocking(std::move(work)); };
  }

  // Runs `work` on a blocking thread and waits for its outcome.
  template <typename F>
  task_outcome_t<F> run_blocking(F work) {
    return spawn_blocking(std::move(work)).get();
  }

  // The asynchronous form for code on the io_context: runs `work` on a blocking thread, then
  // completes `token` (a callback, use_future, use_awaitable...) with the outcome on the token's
  // executor, the io_context's by default. The context counts the work as pending meanwhile.
  template <typename F, typename Token>
  auto async_blocking(F work, Token&& token) {
    using Outcome = task_outcome_t<F>;
    return boost::asio::async_initiate<Token, void(Outcome)>(
        [this](auto handler, F work) {
          auto guard = boost::asio::make_work_guard(
              boost::asio::get_associated_executor(handler, context_.get_executor()));
          pool_.submit([handler = std::move(handler), work = std::move(work),
                        guard = std::move(guard)]() mutable {
            Outcome outcome = runtime_detail::guarded(work);
            auto target = guard.get_executor();
            boost::asio::post(
                target, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                  std::move(handler)(std::move(outcome));
                });
          });
        },
        token, std::move(work));
  }

 private:
  void serve();

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  BlockingPool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace corvalen

#pragma once

// A single-flight cache: every caller gets a value whose computation started after the call, and
// callers that arrive while one runs wait for the next and share it. A burst of callers thus costs
// at most two computations in a row.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace corvalen {

template <class T>
class Latest {
 public:
  explicit Latest(std::function<T()> compute) : compute_(std::move(compute)) {}

  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  // A computation that throws wedges nothing: the flag is cleared, waiters wake and one of them
  // computes afresh, and the exception goes on to the caller that ran it.
  T get() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = started_ + 1;
    for (;;) {
      if (value_ && generation_ >= ticket) {
        return *value_;
      }
      if (!running_) {
        break;
      }
      changed_.wait(lock);
    }
    running_ = true;
    const std::uint64_t generation = ++started_;
    lock.unlock();

    // Publishes on every exit, so a throwing computation still clears the flag and wakes waiters.
    struct Finish {
      Latest& cache;
      std::uint64_t generation;
      std::optional<T> result{};
      ~Finish() {
        {
          std::lock_guard guard(cache.mutex_);
          cache.running_ = false;
          if (result) {
            cache.value_ = std::move(result);
            cache.generation_ = generation;
          }
        }
        cache.changed_.notify_all();
      }
    } finish{*this, generation};
    finish.result.emplace(compute_());
    return *finish.result;
  }

 private:
  std::function<T()> compute_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_{};
  std::uint64_t generation_ = 0;
  std::uint64_t started_ = 0;
  bool running_ = false;
};

}  // namespace corvalen

#include "corvalen/runtime.hpp"

#include <system_error>

namespace corvalen {

namespace runtime_detail {

std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task failed with an exception that carries no message";
  }
}

}  // namespace runtime_detail

BlockingPool::BlockingPool(Limits limits) : limits_(limits) {
  if (limits_.max_threads == 0) {
    limits_.max_threads = 1;
  }
}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_gone_.wait(lock, [this] { return threads_.empty(); });
  std::vector<std::thread> ended = std::move(retired_);
  retired_.clear();
  lock.unlock();
  for (std::thread& thread : ended) {
    thread.join();
  }
}

void BlockingPool::submit(std::move_only_function<void()> task) {
  std::vector<std::thread> ended;
  std::move_only_function<void()> unplaced;
  {
    const std::lock_guard lock(mutex_);
    ended = std::move(retired_);
    retired_.clear();
    queue_.push_back(std::move(task));
    if (stopping_ && threads_.empty()) {
      // Shut down: no thread will come for it.
      unplaced = std::move(queue_.back());
      queue_.pop_back();
    } else if (queue_.size() > idle_ && threads_.size() < limits_.max_threads) {
      // Every queued task beyond the idle threads' count needs a thread of its own.
      try {
        start_thread();
      } catch (const std::system_error&) {
        // No thread to be had: with none alive the task would wait for ever, so the caller
        // runs it.
        if (threads_.empty()) {
          unplaced = std::move(queue_.back());
          queue_.pop_back();
        }
      }
    }
    if (!unplaced) {
      wake_.notify_one();
    }
  }
  for (std::thread& thread : ended) {
    thread.join();
  }
  if (unplaced) {
    try {
      unplaced();
    } catch (...) {
      // Dropped, as on a pool thread.
    }
  }
}

std::size_t BlockingPool::threads() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

// Called with the lock held, so the new thread finds itself in the map.
void BlockingPool::start_thread() {
  std::thread thread([this] { serve(); });
  const std::thread::id id = thread.get_id();
  threads_.emplace(id, std::move(thread));
}

void BlockingPool::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      {
        std::move_only_function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
          task();
        } catch (...) {
          // A failing task ends alone; the thread serves on.
        }
      }  // the task's own state goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) {
      break;
    }
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, limits_.idle, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) {
      break;
    }
  }
  const auto self = threads_.find(std::this_thread::get_id());
  retired_.push_back(std::move(self->second));
  threads_.erase(self);
  if (stopping_ && threads_.empty()) {
    all_gone_.notify_all();
  }
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : keep_running_(boost::asio::make_work_guard(context_)), pool_(options.blocking) {
  std::size_t count = options.workers;
  if (count == 0) {
    count = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] { serve(); });
  }
}

Runtime::~Runtime() {
  pool_.shutdown();
  keep_running_.reset();
  context_.stop();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void Runtime::serve() {
  while (true) {
    try {
      context_.run();
      return;
    } catch (...) {
      // A handler threw: it alone ends, and this worker goes on serving the others.
    }
  }
}

}  // namespace corvalen

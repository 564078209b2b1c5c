/*
 * Runs a watcher thread that sleeps until a step's deadline passes, then calls the callback once
 * and ends. enter() replaces the step and its deadline under the mutex and wakes the thread;
 * done() or the destructor tells it to stop.
 */
#include "start_guard.hpp"

#include <utility>

namespace corvalen::entry {

StartGuard::StartGuard(std::chrono::milliseconds limit, Expired expired)
    : limit_(limit), expired_(std::move(expired)), thread_([this] { watch(); }) {}

StartGuard::~StartGuard() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void StartGuard::enter(std::string step) {
  {
    const std::lock_guard lock(mutex_);
    step_ = std::move(step);
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }
  changed_.notify_one();
}

void StartGuard::done() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_one();
}

void StartGuard::watch() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    if (!step_) {
      changed_.wait(lock);
      continue;
    }
    // enter() may move the deadline while a timed-out wait is getting the mutex back, so the clock
    // is compared with the current deadline before a step is reported.
    if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !ended_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      const std::string step = *step_;
      lock.unlock();
      expired_(step);
      return;
    }
  }
}

}  // namespace corvalen::entry

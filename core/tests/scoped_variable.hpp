#pragma once

// An environment variable set (or unset, given no value) for one test; the old value, or its
// absence, comes back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>

namespace corvalen::testing {

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedVariable(const char* name, const std::string& value)
      : ScopedVariable(name, std::optional<std::string>(value)) {}
  ScopedVariable(const char* name, const char* value)
      : ScopedVariable(name, std::optional<std::string>(value)) {}
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace corvalen::testing

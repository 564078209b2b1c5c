#pragma once

// The I/O failure that file operations report: a kind (the operating system's error condition) and
// the message text that reaches the user. Errors from the operating system read as the system's
// description followed by " (os error N)"; errors that a store makes itself carry their own text.

#include <expected>
#include <string>
#include <system_error>

namespace corvalen {

// The system's description of an error number, then " (os error N)".
std::string os_error_message(int code);

struct IoError {
  std::errc kind{};
  std::string message;

  // The operating system's failure `code` (an errno value) with its standard message.
  static IoError from_os(int code);
  // The failure that errno holds right now.
  static IoError last_os_error();

  friend bool operator==(const IoError&, const IoError&) = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

}  // namespace corvalen

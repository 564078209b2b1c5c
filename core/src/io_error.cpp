/*
 * Builds IoError values from operating system error numbers, with a text such as "No such file or
 * directory (os error 2)".
 */
#include "corvalen/io_error.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace corvalen {

std::string os_error_message(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

IoError IoError::from_os(int code) {
  return IoError{static_cast<std::errc>(code), os_error_message(code)};
}

IoError IoError::last_os_error() {
  // errno must be read before another library call can overwrite it, so call this straight after
  // the failure.
  return from_os(errno);
}

}  // namespace corvalen

#include "corvalen/local_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace corvalen::local_socket {

namespace {

using boost::system::error_code;

error_code os_error(int number) {
  return {number, boost::system::system_category()};
}

}  // namespace

IoResult<tcp::acceptor> listen(const boost::asio::any_io_executor& executor, std::uint16_t port,
                               int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected(IoError::last_os_error());
  }
  tcp::acceptor acceptor(executor);
  error_code ec;
  // Until this succeeds the descriptor must be closed by hand; afterwards the acceptor closes it,
  // on the error return below too.
  acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(IoError::from_os(ec.value()));
  }
  const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
  // Never SO_REUSEPORT: another process could then share the port and split connections.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(backlog, ec);
  }
  if (ec) {
    return std::unexpected(IoError::from_os(ec.value()));
  }
  return acceptor;
}

void async_accept(tcp::acceptor& acceptor, const boost::asio::any_io_executor& executor,
                  Accepted accepted) {
  // The acceptor is held by reference, so it must outlive the wait; closing it ends the wait with
  // an error.
  acceptor.async_wait(
      tcp::acceptor::wait_read,
      [&acceptor, executor, accepted = std::move(accepted)](const error_code& waited) mutable {
        if (waited) {
          return accepted(waited, tcp::socket(executor));
        }
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          const int error = errno;
          // Nothing to take after all, or a signal came: wait again without telling the handler.
          // Other errors, such as EMFILE, reach it.
          if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR ||
              error == EPROTO) {
            return async_accept(acceptor, executor, std::move(accepted));
          }
          return accepted(os_error(error), tcp::socket(executor));
        }
        tcp::socket socket(executor);
        error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
          ::close(fd);
          return accepted(ec, tcp::socket(executor));
        }
        accepted({}, std::move(socket));
      });
}

}  // namespace corvalen::local_socket

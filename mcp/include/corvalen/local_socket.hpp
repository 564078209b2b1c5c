#pragma once

// Listening on 127.0.0.1 and accepting there with every descriptor close-on-exec from the moment
// it exists. Asio opens and accepts without that flag, and a child started meanwhile (the window's
// web processes inherit every descriptor not so marked) would hold the listener or a client's
// connection. Both servers of the program listen through here.

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>

#include "corvalen/io_error.hpp"

namespace corvalen::local_socket {

using boost::asio::ip::tcp;

// A listener on 127.0.0.1 at `port` (0: one the system picks), run by `executor`. The error is
// the failed step's own.
IoResult<tcp::acceptor> listen(const boost::asio::any_io_executor& executor, std::uint16_t port,
                               int backlog);

using Accepted = std::function<void(const boost::system::error_code&, tcp::socket)>;

// Waits for the next connection and accepts it close-on-exec; the socket runs on `executor`. A
// connection that the peer gave up on before it was taken is skipped, not reported.
void async_accept(tcp::acceptor& acceptor, const boost::asio::any_io_executor& executor,
                  Accepted accepted);

}  // namespace corvalen::local_socket

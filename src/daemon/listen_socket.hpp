// The socket the daemon listens on: one that systemd hands over (socket
// activation: LISTEN_PID is this process and LISTEN_FDS is 1, descriptor 3),
// a Unix socket it makes at a path, or a TCP socket on a loopback address.
// Passwords cross the socket in clear, so no other address is taken, from
// the command line or from systemd.
//
// Calling sequence, before privileges are dropped:
//   ListenSocket s = listen_socket(options.listen);
//   ... s.fd.get() to the server; s.path removed at scope end if made here ...
// Failures (Failure, one line):
//   "Address ADDR is not a loopback address: passwords would cross the network in clear."
//   "Invalid address ADDR: give a socket's path or IP:PORT."
//   "Could not listen on ADDR: ERROR"
//   "Socket ADDR is in use by another process."
//   "The socket from systemd is not a listening stream socket."
//   "--listen=ADDR is not taken with a socket from systemd."
#pragma once

#include <string>

#include "base/fd.hpp"

namespace quillet {

struct ListenSocket {
    Fd fd;
    std::string path;  // the Unix socket made here, removed when this goes
    ListenSocket() = default;
    ListenSocket(ListenSocket&&) = default;
    ListenSocket& operator=(ListenSocket&&) = default;
    ~ListenSocket();
};

// `address` is --listen's value, "" when it was not given.
ListenSocket listen_socket(const std::string& address);

// Whether the socket address `a` (of `size` bytes) is a Unix socket or a
// loopback address (127.0.0.0/8, ::1, or ::ffff:127.0.0.0/104).
bool local_only(const void* a, unsigned size);

}  // namespace quillet

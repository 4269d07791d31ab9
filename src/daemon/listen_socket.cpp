/*
 * Opens the daemon's listening socket and refuses an IP address that is not loopback.
 * listen_socket asks from_systemd first; only when nothing was passed does it make a socket
 * itself, by unix_socket for an address that begins with a slash and by tcp_socket otherwise.
 * Passed and self-made sockets are judged by the same local_only. A path in ListenSocket records
 * that a socket file was made here, and its destructor removes that file.
 */
#include "daemon/listen_socket.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "daemon/daemon_options.hpp"

namespace quillet {
namespace {

constexpr int BACKLOG = 1024;

Failure not_loopback(const std::string& address) {
    return Failure("Address " + printable(address) +
                   " is not a loopback address: passwords would cross the network in clear.");
}

// Whether a Unix socket at `path` answers: one that does not is left from
// an earlier run and may go.
bool answering(const sockaddr_un& a) {
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

ListenSocket unix_socket(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The closing NUL must fit too: with the 108 bytes of sun_path on Linux, a path of 107
    // characters is the longest taken.
    if (path.size() >= sizeof a.sun_path) {
        throw Failure("Could not listen on " + printable(path) + ": " + error_text(ENAMETOOLONG));
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ListenSocket s;
    s.fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.fd.valid()) {
        throw could_not("listen on " + printable(path), errno);
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so only a socket at the path itself is removed; a
    // link or another file stays, and bind then fails on it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        if (answering(a)) {
            throw Failure("Socket " + printable(path) + " is in use by another process.");
        }
        ::unlink(path.c_str());
    }
    // Reached by whoever may reach its directory: the directory decides.
    const mode_t old = ::umask(0);
    // bind makes the file with the rights the umask leaves, so 0 must be in force just here. The
    // umask belongs to the whole process and is put back even when bind fails.
    const int bound = ::bind(s.fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int err = errno;
    ::umask(old);
    if (bound != 0) {
        throw could_not("listen on " + printable(path), err);
    }
    // Set only once bind has made the file: set earlier, a failed bind would let the destructor
    // remove a file that is not ours. If listen fails below, the destructor does clean up.
    s.path = path;
    if (::listen(s.fd.get(), BACKLOG) != 0) {
        throw could_not("listen on " + printable(path), errno);
    }
    return s;
}

ListenSocket tcp_socket(const std::string& address) {
    // The last colon parts host from port, since an IPv6 host has colons of its own: "[::1]:8080"
    // splits at 5 into "[::1]" and "8080", and the brackets then go.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        throw Failure("Invalid address " + printable(address) + ": give a socket's path or IP:PORT.");
    }
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    // Numbers only, so no name is ever looked up: "localhost:80" is refused as invalid.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), address.c_str() + colon + 1, &hints, &found) != 0 ||
        found == nullptr) {
        throw Failure("Invalid address " + printable(address) + ": give a socket's path or IP:PORT.");
    }
    const bool local = local_only(found->ai_addr, found->ai_addrlen);
    ListenSocket s;
    s.fd.reset(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    // The chain stops at the first step that fails, so errno is that step's, and an address that
    // is not local is never bound. errno is kept before freeaddrinfo can change it.
    const bool ok = local && s.fd.valid() &&
                    ::setsockopt(s.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    ::bind(s.fd.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                    ::listen(s.fd.get(), BACKLOG) == 0;
    const int err = errno;
    ::freeaddrinfo(found);
    if (!local) {
        throw not_loopback(address);
    }
    if (!ok) {
        throw could_not("listen on " + printable(address), err);
    }
    return s;
}

// The socket systemd passed, if it passed one to this process.
bool from_systemd(ListenSocket& s) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // Another process's number means the variables were inherited and their descriptors were not
    // meant for this one.
    if (pid == nullptr || fds == nullptr || std::strtol(pid, nullptr, 10) != ::getpid()) {
        return false;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage a{};
    socklen_t a_size = sizeof a;
    // Passed descriptors begin at 3. SO_ACCEPTCONN is nonzero only for a socket that listen was
    // called on.
    if (std::strcmp(fds, "1") != 0 ||
        ::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0 ||
        ::getsockname(3, reinterpret_cast<sockaddr*>(&a), &a_size) != 0) {
        throw Failure("The socket from systemd is not a listening stream socket.");
    }
    if (!local_only(&a, a_size)) {
        throw Failure("Address of the socket from systemd is not a loopback address: passwords "
                      "would cross the network in clear.");
    }
    // path stays empty, so the destructor leaves systemd's socket file alone.
    s.fd.reset(3);
    return true;
}

}  // namespace

ListenSocket::~ListenSocket() {
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}

bool local_only(const void* a, unsigned size) {
    sockaddr_storage s{};
    // The copy is aligned and zero-filled, so a short address is never read past its end.
    std::memcpy(&s, a, std::min<std::size_t>(size, sizeof s));
    if (s.ss_family == AF_UNIX) {
        return true;
    }
    if (s.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (s.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
        const unsigned char* b = in6->sin6_addr.s6_addr;
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
               (std::memcmp(b, mapped, sizeof mapped) == 0 && b[12] == 127);
    }
    return false;
}

ListenSocket listen_socket(const std::string& address) {
    ListenSocket s;
    if (from_systemd(s)) {
        if (!address.empty()) {
            throw Failure("--listen=" + printable(address) + " is not taken with a socket from systemd.");
        }
        return s;
    }
    const std::string where = address.empty() ? DEFAULT_SOCKET : address;
    return where.starts_with("/") ? unix_socket(where) : tcp_socket(where);
}

}  // namespace quillet

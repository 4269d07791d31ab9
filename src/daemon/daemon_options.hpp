// The daemon's command line:
//   quilletd [OPTION...] PATH=FILE...
// Each PATH=FILE is a site: requests for PATH (beginning with '/') are
// answered from the password file FILE. The options, each --NAME=VALUE:
//   --listen=ADDR       a Unix socket's path (beginning with '/'), or
//                       IP:PORT of a loopback address (127.0.0.0/8, [::1]);
//                       default DEFAULT_SOCKET
//   --realm=TEXT        the realm of WWW-Authenticate (default "quilletd")
//   --cache-ttl=SECONDS how long a right password is let in from the cache
//                       (default 300; 1 to 86400)
//   --cache-size=N      digests in the cache at most (default 65536; up to 16777216)
//   --no-cache          no cache: every password is hashed
//   --threads=N         hashing threads (default: as many as the processors
//                       and the memory for the costliest stored yescrypt hash allow)
//   --queue=N           checks waiting for a thread at most (default 64 a thread)
//   --user=NAME         runs as NAME (its group too) once the socket is open
//   --help, --version
//
// parse_daemon_options() throws a Failure whose message is one line naming
// the word at fault; nothing here opens anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

inline constexpr const char* DEFAULT_SOCKET = "/run/quilletd/quilletd.sock";

struct DaemonOptions {
    bool help = false;
    bool version = false;
    std::string listen;  // empty: a socket from systemd, else DEFAULT_SOCKET
    std::string realm = "quilletd";
    std::chrono::seconds cache_ttl{300};
    std::size_t cache_size = 65536;
    bool cache = true;
    unsigned threads = 0;  // 0: chosen at start
    std::size_t queue = 0;  // 0: 64 a thread
    std::string user;
    std::vector<std::pair<std::string, std::string>> sites;  // path, file
};

DaemonOptions parse_daemon_options(const std::vector<std::string>& args);

// The --help text.
std::string daemon_usage();

}  // namespace quillet

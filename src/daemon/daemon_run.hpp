// The daemon from start to end: the options (daemon_options.hpp), the
// socket (listen_socket.hpp), root dropped (run_as.hpp), each site's file
// read, then the hashing pool, the cache, the reloading thread and the HTTP
// server, until SIGTERM or SIGINT. The process is kept out of core dumps
// from the start and again after a change of user.
//
// Standard error gets one line at start ("quilletd: serving N sites on
// ADDR with T hashing threads."), one per reload (site_reload.hpp), and,
// when the daemon cannot start, the reason as one line "quilletd: MESSAGE"
// with status 1. A site's file that a run of quillet holds locked at start
// is waited for ("quilletd: waiting for passwd file FILE, which a run of
// quillet has locked."); one whose interrupted update the daemon may not
// recover refuses the start.
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The status to end with: 0 after a signal to stop, --help or --version.
int run_daemon(const std::vector<std::string>& args);

}  // namespace quillet

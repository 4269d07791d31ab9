// Servers and their tools for the tests that check what real readers make of
// the program's output: a port on loopback, a server process owned by the
// test, and a run of a client tool with its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillet::testing {

// A port on 127.0.0.1 that was free a moment ago (-1 when none was found).
int free_port();

// Debian's nginx, the reader the tests start on loopback.
inline constexpr const char* NGINX = "/usr/sbin/nginx";

// `in` in base64 (RFC 4648, with padding), as a client sends it in
// "Authorization: Basic".
std::string base64(const std::string& in);

// nginx's whole configuration for a server owned by a test in `dir` (pid,
// logs and temporary paths all there, one worker, no daemon; as root, the
// worker stays root), with `http` (server blocks and the like) inside its
// http block. Makes `dir`/temp and `dir`/www/index.html ("in\n").
std::string nginx_conf(const std::string& dir, const std::string& http);

// A process started from `argv` (found on PATH), its standard input on
// /dev/null and its standard output and error appended to `log`; ended with
// SIGTERM (SIGKILL after 5 s) and reaped when it goes out of scope, on every
// path of a test.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, const std::string& log);
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned();
    bool started() const { return pid_ > 0; }
    // Whether it still runs (false once it ended, also when it never started).
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

struct ToolRun {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs `argv` (found on PATH) with `input` on its standard input, its
// output kept in files in `dir`; killed after `limit`.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& input = "",
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quillet::testing

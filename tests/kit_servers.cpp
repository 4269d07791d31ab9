/*
 * Starts child processes for the tests and makes sure they end. A server is started through
 * Spawned, on a configuration from nginx_conf() and a port from free_port(), while run_tool() runs
 * a client to its end and collects what it printed. Both start their child with spawn() and wait
 * for it with wait_for_end(). A child is reaped once, and its pid must not be signalled or waited
 * for after that.
 */
#include "kit_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kit_files.hpp"

extern char** environ;

namespace quillet::testing {

std::string base64(const std::string& in) {
    static const char* const A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The casts to unsigned char keep a byte above 0x7f from being sign-extended over the
        // other bits of `v`. Three bytes make 24 bits, read as four groups of six; "a:" is
        // 0x613a00, groups 24, 19, 40 and 0, so "YTo" and one '='.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        v |= i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0;
        v |= i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
        out += A[(v >> 18) & 63];
        out += A[(v >> 12) & 63];
        out += i + 1 < in.size() ? A[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? A[v & 63] : '=';
    }
    return out;
}

std::string nginx_conf(const std::string& dir, const std::string& http) {
    std::filesystem::create_directories(dir + "/temp");
    std::filesystem::create_directories(dir + "/www");
    write_file(dir + "/www/index.html", "in\n");
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    if (::geteuid() == 0) {
        conf += "user root root;\n";
    }
    conf += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n";
    conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n";
    // Without these lines nginx would use the temporary paths it was built with, outside `dir`.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += "  " + std::string(t) + "_temp_path " + dir + "/temp/" + t + ";\n";
    }
    return conf + http + "}\n";
}
namespace {

using Clock = std::chrono::steady_clock;

// Spawns `argv` with the standard streams on the given files; -1 when it
// could not.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // posix_spawnp() wants char* but does not change the strings; the pointers stay good
        // because `argv` outlives the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Spawned gives one file for both streams, each with an open of its own; O_APPEND keeps either
    // from writing over the other.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `limit` for `pid` to end; its wait status, or -1.
int wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // A status returned here means the child is reaped; after -1 the caller still has to kill
        // and reap it.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (Clock::now() > until) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0, so bind() lets the kernel choose a free one and getsockname() reads which.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::string& log)
    : pid_(spawn(argv, "/dev/null", log, log)) {}

bool Spawned::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    int status = 0;
    // Remembering the reaping keeps the destructor from signalling a pid the system may have given
    // to another process.
    reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return !reaped_;
}

Spawned::~Spawned() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (wait_for_end(pid_, std::chrono::seconds(5)) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& input, std::chrono::milliseconds limit) {
    const std::string in = dir + "/tool.in", out = dir + "/tool.out", err = dir + "/tool.err";
    write_file(in, input);
    // spawn() appends, so output of an earlier run in the same `dir` would otherwise stay in
    // front.
    write_file(out, "");
    write_file(err, "");
    ToolRun r;
    const pid_t pid = spawn(argv, in, out, err);
    if (pid > 0) {
        int status = wait_for_end(pid, limit);
        // A run past its limit keeps status -1, as does one ended by a signal, but what it printed
        // until then is still read.
        if (status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        } else if (WIFEXITED(status)) {
            r.status = WEXITSTATUS(status);
        }
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

}  // namespace quillet::testing

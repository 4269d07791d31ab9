// quilletd against real clients: its own socket spoken to directly (the
// answers to malformed headers, the challenge, the counters, overload), and
// nginx on 127.0.0.1 with auth_request in front of it: right and wrong
// passwords of all six methods, unknown users, locked entries, ':' in a
// password; then updates with quillet (length changes, deletes, batches,
// locks) while clients hammer users that no update touches: none of them
// refused, no wrong password let in, every change in service within 1 s;
// and Caddy's forward_auth in front of it.
// Every process is started and stopped by the test, in its scratch
// directory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit_servers.hpp"
#include "pty_run.hpp"

extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string basic(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
}

// The answer to `request` on the Unix socket `path` or 127.0.0.1:`port`,
// whole, as the server closed it; "" when none came (within 10 s).
std::string exchange(const std::string& path, int port, const std::string& request) {
    Fd s;
    if (!path.empty()) {
        s.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            return "";
        }
    } else {
        s.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            return "";
        }
    }
    // A socket that nobody serves (its listener still open) answers nothing.
    const timeval limit{10, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return "";
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(s.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

int status_in(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;  // "HTTP/1.1 204"
}

// A GET of `path` with `headers`, the connection closed after it.
std::string get(const std::string& path, const std::string& headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
           "\r\n";
}

// A port on 127.0.0.1 that was free a moment ago.
int free_port() {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return -1;
    }
    return ntohs(a.sin_port);
}

// A process of the test, its standard error in `log`; ended with SIGTERM
// and reaped at the end of its scope.
class Process {
public:
    // `inherited`, when not -1, becomes the process's descriptor 3.
    Process(const std::vector<std::string>& args, const std::string& log, int inherited = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inherited >= 0) {
            posix_spawn_file_actions_adddup2(&actions, inherited, 3);
        }
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        started_ = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    // The caller has reaped it.
    void forget() { started_ = false; }
    // SIGTERM and the status it ended with (-1 when it was not running).
    int stop() {
        if (!started_) {
            return -1;
        }
        started_ = false;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

std::string quilletd_binary() {
    return QUILLETD_BINARY;
}

// quilletd on the socket `sock` for /auth from `pw`, with `options`.
struct Daemon {
    Daemon(const std::string& dir, const std::string& pw, std::vector<std::string> options = {})
        : sock(dir + "/quilletd.sock"), log(dir + "/quilletd.log") {
        std::vector<std::string> args{quilletd_binary(), "--listen=" + sock, "--realm=test realm"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("/auth=" + pw);
        process = std::make_unique<Process>(args, log);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (status_in(exchange(sock, 0, get("/metrics"))) != 200 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int status(const std::string& headers) const {
        return status_in(exchange(sock, 0, get("/auth", headers)));
    }
    std::string sock;
    std::string log;
    std::unique_ptr<Process> process;
};

// nginx on 127.0.0.1:`port` in `dir`, with auth_request to quilletd on `sock`.
class Nginx {
public:
    Nginx(const std::string& dir, const std::string& sock, int port) : dir_(dir), port_(port) {
        std::string conf = "  upstream quilletd { server unix:" + sock + "; keepalive 8; }\n";
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n" +
                "    location / { auth_request /auth; root " + dir + "/www; }\n" +
                "    location = /auth {\n      internal;\n" +
                "      proxy_pass http://quilletd/auth;\n      proxy_http_version 1.1;\n" +
                "      proxy_set_header Connection \"\";\n" +
                "      proxy_pass_request_body off;\n      proxy_set_header Content-Length \"\";\n" +
                "    }\n  }\n";
        write_file(dir + "/nginx.conf", nginx_conf(dir, conf));
        process_ = std::make_unique<Process>(
            std::vector<std::string>{NGINX, "-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                     dir + "/error.log"},
            dir + "/stderr.log");
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (exchange("", port_, get("/")).empty() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int status(const std::string& user, const std::string& password) const {
        return status_in(exchange("", port_, get("/index.html", basic(user, password))));
    }
    std::string log() const { return read_file(dir_ + "/error.log"); }

private:
    std::string dir_;
    int port_;
    std::unique_ptr<Process> process_;
};

#define SKIP_WITHOUT_NGINX()                                                              \
    if (::access(NGINX, X_OK) != 0) {                                                    \
        if (checks_required()) {                                                         \
            FAIL() << "cannot run, nginx is not installed (every check must run here)"; \
        }                                                                                \
        GTEST_SKIP() << "nginx is not installed (install the Debian package nginx-light)"; \
    }

// A scratch directory that nginx, running as another user, may reach, with
// the password file `pw` in it.
struct Place {
    ScratchDir scratch;
    std::string base = fs::canonical(scratch.path()).string();
    std::string pw = base + "/pw";
    Place() { ::chmod(base.c_str(), 0755); }
    // Sets `user`'s password with quillet; its status.
    int set(const std::vector<std::string>& options, const std::string& user,
            const std::string& password) const {
        Options o = inside(base);
        o.terminal = false;
        std::vector<std::string> args{"--stdin"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(pw);
        args.push_back(user);
        return run_script(args, password + "\n", o).status;
    }
    int run(const std::vector<std::string>& args, const std::string& input = "") const {
        Options o = inside(base);
        o.terminal = false;
        return run_script(args, input, o).status;
    }
};

TEST(Quilletd, AnswersOnItsSocket) {
    Place p;
    write_file(p.pw, "# users\nalice:" + crypt_of("secret", "ab") + "\nlocked:!" +
                         crypt_of("secret", "cd") + "\ncolon:" + crypt_of("pa:ss", "ef") +
                         "\nalice:" + crypt_of("second", "gh") + "\n");
    Daemon d(p.base, p.pw);
    const std::string challenge = exchange(d.sock, 0, get("/auth"));
    ASSERT_EQ(status_in(challenge), 401) << read_file(d.log);
    EXPECT_NE(challenge.find("\r\nWWW-Authenticate: Basic realm=\"test realm\""), std::string::npos)
        << challenge;
    struct Case {
        std::string headers;
        int status;
    };
    const std::vector<Case> cases{
        {basic("alice", "secret"), 204},
        {basic("alice", "secret"), 204},  // from the cache
        {basic("alice", "wrong"), 401},
        {basic("alice", "wrong"), 401},   // never cached
        {basic("alice", "second"), 401},  // a later entry of the same name
        {basic("nobody", "secret"), 401},
        {basic("locked", "secret"), 401},
        {basic("colon", "pa:ss"), 204},
        {basic("colon", "pa"), 401},
        {basic("", "secret"), 401},
        {"Authorization: Bearer abc\r\n", 401},
        {"Authorization: Basic !!!\r\n", 400},
        {"Authorization: Basic\r\n", 400},
        {"Authorization: Basic " + base64("alice") + "\r\n", 400},
        {basic("alice", "secret") + basic("alice", "secret"), 400},
        {"Authorization: Basic " + base64(std::string("alice:secret\0x", 14)) + "\r\n", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(d.status(c.headers), c.status);
    }
    EXPECT_EQ(status_in(exchange(d.sock, 0, get("/other", basic("alice", "secret")))), 404);
    EXPECT_EQ(status_in(exchange(d.sock, 0,
                                 "POST /auth HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                     basic("alice", "secret") + "Content-Length: 5\r\n\r\nhello")),
              204);
    const std::string metrics = exchange(d.sock, 0, get("/metrics"));
    EXPECT_NE(metrics.find("\r\n\r\nrequests 18\nallowed 4\ndenied 10\nmalformed 4\nbusy 0\nlimited 0\n"
                           "cache_hits 2\nhashes 6\ncached 2\nentries{path=\"/auth\"} 4\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(d.process->stop(), 0);
    EXPECT_NE(read_file(d.log).find("quilletd: /auth: 4 entries from passwd file " + p.pw + ".\n"),
              std::string::npos)
        << read_file(d.log);
    EXPECT_FALSE(exists(d.sock));
}

// Passwords cross the socket in clear: no address but loopback is taken.
TEST(Quilletd, RefusesToListenBeyondTheLoopback) {
    Place p;
    write_file(p.pw, "alice:" + crypt_of("secret", "ab") + "\n");
    const std::string port = std::to_string(free_port());
    for (const std::string host : {"0.0.0.0", "192.0.2.1", "[::]", "[::ffff:10.0.0.1]"}) {
        const std::string address = host + ":" + port;
        SCOPED_TRACE(address);
        Process q({quilletd_binary(), "--listen=" + address, "/auth=" + p.pw}, p.base + "/log");
        int status = 0;
        pid_t ended = 0;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while ((ended = ::waitpid(q.pid(), &status, WNOHANG)) == 0 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(ended, q.pid()) << "still running, listening on " << address;
        q.forget();
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_file(p.base + "/log"),
                  "quilletd: Address " + address +
                      " is not a loopback address: passwords would cross the network in clear.\n");
    }
}

// Socket activation: the listening socket that systemd passes as descriptor
// 3, with LISTEN_PID the daemon's own process and LISTEN_FDS 1.
TEST(Quilletd, ServesOnTheSocketFromSystemd) {
    Place p;
    write_file(p.pw, "alice:" + crypt_of("secret", "ab") + "\n");
    const std::string sock = p.base + "/passed.sock";
    Fd listening(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listening.get(), 16), 0);
    // The shell's process becomes the daemon's: $$ is its pid.
    Process q({"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\"", quilletd_binary(),
               "/auth=" + p.pw},
              p.base + "/log", listening.get());
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (status_in(exchange(sock, 0, get("/metrics"))) != 200 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status_in(exchange(sock, 0, get("/auth", basic("alice", "secret")))), 204);
    EXPECT_EQ(status_in(exchange(sock, 0, get("/auth", basic("alice", "wrong")))), 401);
    EXPECT_EQ(q.stop(), 0);
    EXPECT_NE(read_file(p.base + "/log").find("on the socket from systemd with"), std::string::npos)
        << read_file(p.base + "/log");
    EXPECT_TRUE(exists(sock)) << "the socket is systemd's to remove";
}

// A hashing thread and a queue of one: a burst of checks that must hash gets
// 503 for those past the queue, at once, and never another 5xx. (Five: the
// daemon has room for the credentials of six, the queue, the thread and
// four polling threads, past which it answers 503 as well.)
TEST(Quilletd, AnswersBusyPastItsQueue) {
    Place p;
    ASSERT_EQ(p.set({"-c", "--method=yescrypt", "--cost=7"}, "slow", "right"), 0);
    Daemon d(p.base, p.pw, {"--threads=1", "--queue=1"});
    std::atomic<int> busy{0};
    std::atomic<int> denied{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back([&, i] {
            const int s = d.status(basic("slow", "wrong" + std::to_string(i)));
            (s == 503 ? busy : s == 401 ? denied : other) += 1;
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_GT(busy.load(), 0);
    EXPECT_GT(denied.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(d.status(basic("slow", "right")), 204);
}

// The counter `name` of /metrics, or -1.
long counter(const Daemon& d, const std::string& name) {
    const std::string metrics = exchange(d.sock, 0, get("/metrics"));
    const std::size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atol(metrics.c_str() + at + name.size() + 2);
}

// --max-failures: once a user's wrong passwords of the minute reach it, even
// the right one is refused, without hashing, but for one in the cache;
// other users are let in; without the option nobody is refused so.
TEST(Quilletd, RefusesAUserPastTheLimitOfFailures) {
    Place p;
    write_file(p.pw, "alice:" + crypt_of("right", "ab") + "\nbob:" + crypt_of("right", "cd") + "\n");
    struct Case {
        std::vector<std::string> options;
        bool cached_first;  // alice's right password in the cache before the failures
        int alice_after;
        long hashes;
        long limited;
    };
    const std::vector<Case> cases{
        {{"--max-failures=3", "--no-cache"}, false, 401, 4, 1},
        {{"--max-failures=3"}, true, 204, 5, 0},
        {{"--no-cache"}, false, 204, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        Daemon d(p.base, p.pw, c.options);
        if (c.cached_first) {
            ASSERT_EQ(d.status(basic("alice", "right")), 204) << read_file(d.log);
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(d.status(basic("alice", "wrong" + std::to_string(i))), 401) << read_file(d.log);
        }
        EXPECT_EQ(d.status(basic("alice", "right")), c.alice_after);
        EXPECT_EQ(d.status(basic("bob", "right")), 204);
        EXPECT_EQ(counter(d, "hashes"), c.hashes);
        EXPECT_EQ(counter(d, "limited"), c.limited);
    }
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// Wrong passwords for random users (most unknown, some known) leave nothing
// behind, the limit of failures counting them: the daemon's memory stays
// where it was.
TEST(Quilletd, KeepsItsMemoryUnderAFloodOfWrongPasswords) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: no measure of memory";
#endif
    Place p;
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += "user" + std::to_string(i) + ":" + crypt_of("right", "ab") + "\n";
    }
    write_file(p.pw, content);
    Daemon d(p.base, p.pw, {"--max-failures=5"});
    const auto flood = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            const std::string user = "user" + std::to_string(i * 7919 % 1000000);
            ASSERT_EQ(d.status(basic(user, "wrong" + std::to_string(i))), 401);
        }
    };
    flood(0, 2000);
    const long before = rss_kib(d.process->pid());
    flood(2000, 20000);
    const long after = rss_kib(d.process->pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 1024) << before << " KiB before, " << after << " KiB after";
}


// Waits until `check` holds, 1 s at most; the time it took, or -1.
template <typename Check>
double seen_within_a_second(const Check& check) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(1)) {
        if (check()) {
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

constexpr int KEPT = 200;
constexpr int UPDATES = 300;

TEST(QuilletdNginx, AnswersAuthRequestsThroughEveryKindOfUpdate) {
    SKIP_WITHOUT_NGINX();
    Place p;
    std::string content = "# users that stay\n";
    const std::string kept = crypt_of("kept", "ab");
    for (int i = 0; i < KEPT; ++i) {
        content += "keep" + std::to_string(i) + ":" + kept + "\n";
        if (i == KEPT / 2) {
            for (int b = 0; b < 20; ++b) {
                content += "batch" + std::to_string(b) + ":" + crypt_of("b", "cd") + "\n";
            }
        }
    }
    write_file(p.pw, content);
    ::chmod(p.pw.c_str(), 0644);
    const std::vector<std::vector<std::string>> methods{
        {"--method=des"},    {"--method=md5"},  {"--method=sha256"},
        {"--method=sha512"}, {"--method=bcrypt", "--cost=4"}, {"--method=yescrypt", "--cost=1"}};
    for (std::size_t m = 0; m < methods.size(); ++m) {
        ASSERT_EQ(p.set(methods[m], "method" + std::to_string(m), "right:" + std::to_string(m)), 0);
    }
    ASSERT_EQ(p.set({}, "switcher", "p0"), 0);
    ASSERT_EQ(p.set({}, "locker", "locked"), 0);

    Daemon d(p.base, p.pw);
    const int port = free_port();
    ASSERT_GT(port, 0);
    Nginx nginx(p.base + "/nginx", d.sock, port);
    ASSERT_EQ(nginx.status("keep1", "kept"), 200) << nginx.log() << read_file(d.log);
    for (std::size_t m = 0; m < methods.size(); ++m) {
        SCOPED_TRACE(methods[m][0]);
        const std::string user = "method" + std::to_string(m);
        EXPECT_EQ(nginx.status(user, "right:" + std::to_string(m)), 200);
        EXPECT_EQ(nginx.status(user, "right:" + std::to_string(m)), 200);  // cached
        EXPECT_EQ(nginx.status(user, "right"), 401);
        EXPECT_EQ(nginx.status(user, "wrong"), 401);
    }
    EXPECT_EQ(nginx.status("nobody", "kept"), 401);
    // Locked, no password of any method lets the user in, the cached right
    // one neither; unlocked, it does again.
    for (const char* operation : {"--lock", "--unlock"}) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
            ASSERT_EQ(p.run({operation, p.pw, "method" + std::to_string(m)}), 0);
        }
        for (std::size_t m = 0; m < methods.size(); ++m) {
            SCOPED_TRACE(std::string(operation) + " " + methods[m][0]);
            const int expected = operation == std::string("--lock") ? 401 : 200;
            const std::string user = "method" + std::to_string(m);
            EXPECT_GE(seen_within_a_second([&] {
                          return nginx.status(user, "right:" + std::to_string(m)) == expected;
                      }),
                      0);
        }
    }

    // Clients hammer the users that no update touches, with right and with
    // wrong passwords, while the updates run.
    std::atomic<bool> done{false};
    std::atomic<long> requests{0};
    std::atomic<long> refused{0};
    std::atomic<long> let_in{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
            const bool right = c < 2;
            for (long i = 0; !done && i < 1000000; ++i) {
                const std::string user = "keep" + std::to_string((i * 3 + c) % KEPT);
                const int s = nginx.status(user, right ? "kept" : "wrong" + std::to_string(i));
                ++requests;
                if (right && s != 200) {
                    ++refused;
                }
                if (!right && s != 401) {
                    ++let_in;
                }
            }
        });
    }
    double slowest = 0;
    int late = 0;
    const auto seen = [&](const std::function<bool()>& check) {
        const double t = seen_within_a_second(check);
        late += t < 0 ? 1 : 0;
        slowest = std::max(slowest, t);
    };
    const auto until = Clock::now() + std::chrono::seconds(120);
    std::string old = "p0";
    int updates = 0;
    for (int i = 1; i <= UPDATES && Clock::now() < until; ++i, ++updates) {
        const std::string now = "p" + std::to_string(i);
        switch (i % 4) {
        case 0:  // a new password whose hash changes length (des, md5, des, ...)
            ASSERT_EQ(p.set({i % 8 == 0 ? "--method=des" : "--method=md5"}, "switcher", now), 0);
            seen([&] { return nginx.status("switcher", now) == 200; });
            EXPECT_EQ(nginx.status("switcher", old), 401) << "update " << i;
            old = now;
            break;
        case 1:  // a user deleted, or added again
            if (i % 8 == 1) {
                ASSERT_EQ(p.run({"--delete", p.pw, "comer"}), i == 1 ? 1 : 0);
                seen([&] { return nginx.status("comer", "c") == 401; });
            } else {
                ASSERT_EQ(p.set({}, "comer", "c"), 0);
                seen([&] { return nginx.status("comer", "c") == 200; });
            }
            break;
        case 2: {  // a batch of 20 users
            std::string list;
            for (int b = 0; b < 20; ++b) {
                list += "batch" + std::to_string(b) + ":" + now + "\n";
            }
            write_file(p.base + "/list", list);
            ASSERT_EQ(p.run({"--batch", "--method=des", p.pw, p.base + "/list"}), 0);
            seen([&] { return nginx.status("batch" + std::to_string(i % 20), now) == 200; });
            break;
        }
        default:  // a lock, or an unlock
            ASSERT_EQ(p.run({i % 8 == 3 ? "--lock" : "--unlock", p.pw, "locker"}), 0);
            seen([&] { return nginx.status("locker", "locked") == (i % 8 == 3 ? 401 : 200); });
            break;
        }
    }
    done = true;
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(late, 0) << "changes not in service within 1 s, of " << updates;
    EXPECT_GT(requests.load(), 0);
    EXPECT_EQ(refused.load(), 0) << "of " << requests << " requests";
    EXPECT_EQ(let_in.load(), 0) << "of " << requests << " requests";
    std::cerr << updates << " updates, " << requests << " requests through nginx, " << refused
              << " refused, " << let_in << " wrong let in; slowest change in service after "
              << slowest << " s\n";
    RecordProperty("updates", updates);
    RecordProperty("requests", static_cast<int>(requests.load()));
}

// Caddy's forward_auth speaks the same protocol: right and wrong passwords,
// the challenge passed on, a lock and a new password in service within 1 s.
TEST(QuilletdCaddy, ForwardAuthAsksQuilletd) {
    const char* const CADDY = "/usr/bin/caddy";
    if (::access(CADDY, X_OK) != 0) {
        if (checks_required()) {
            FAIL() << "cannot run, caddy is not installed (every check must run here)";
        }
        GTEST_SKIP() << "caddy is not installed (install the Debian package caddy)";
    }
    Place p;
    ASSERT_EQ(p.set({"-c", "--method=yescrypt", "--cost=1"}, "alice", "pa:ss"), 0);
    ASSERT_EQ(p.set({"--method=des"}, "bob", "secret"), 0);
    Daemon d(p.base, p.pw);
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string dir = p.base + "/caddy";
    fs::create_directories(dir + "/data");
    write_file(dir + "/Caddyfile", "{\n\tadmin off\n\tauto_https off\n\tstorage file_system " + dir +
                                       "/data\n}\nhttp://:" + std::to_string(port) +
                                       " {\n\tbind 127.0.0.1\n\tforward_auth unix/" + d.sock +
                                       " {\n\t\turi /auth\n\t}\n\trespond \"in\" 200\n}\n");
    const std::string env = "HOME=" + dir;
    Process caddy({"/usr/bin/env", env, "XDG_DATA_HOME=" + dir + "/data",
                   "XDG_CONFIG_HOME=" + dir + "/config", CADDY, "run", "--config",
                   dir + "/Caddyfile", "--adapter", "caddyfile"},
                  dir + "/caddy.log");
    const auto status = [&](const std::string& headers) {
        return status_in(exchange("", port, get("/", headers)));
    };
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (status("") == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string challenge = exchange("", port, get("/"));
    ASSERT_EQ(status_in(challenge), 401) << challenge << read_file(dir + "/caddy.log");
    EXPECT_NE(challenge.find("Www-Authenticate: Basic realm=\"test realm\""), std::string::npos)
        << challenge;
    EXPECT_EQ(status(basic("alice", "pa:ss")), 200);
    EXPECT_EQ(status(basic("alice", "pa")), 401);
    EXPECT_EQ(status(basic("bob", "secret")), 200);
    EXPECT_EQ(status(basic("bob", "wrong")), 401);
    EXPECT_EQ(status(basic("carol", "secret")), 401);
    EXPECT_EQ(status("Authorization: Basic !!!\r\n"), 400);
    ASSERT_EQ(p.run({"--lock", p.pw, "alice"}), 0);
    EXPECT_GE(seen_within_a_second([&] { return status(basic("alice", "pa:ss")) == 401; }), 0);
    ASSERT_EQ(p.set({}, "bob", "new"), 0);
    EXPECT_GE(seen_within_a_second([&] { return status(basic("bob", "new")) == 200; }), 0);
    EXPECT_EQ(status(basic("bob", "secret")), 401);
}

// A file whose journal a run of quillet killed in the middle of a change of
// bob's password (same length: in place) left behind.
struct Journaled : Place {
    std::string journal = base + "/.pw.quillet-journal";
    Journaled() {
        write_file(pw, "alice:" + crypt_of("right", "ab") + "\nbob:" + crypt_of("old", "cd") + "\n");
    }
    // bob's password made "new" by a run killed at the first `call` on the file.
    Outcome killed_change(const std::string& call) const {
        Options o = inside(base);
        o.terminal = false;
        o.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", pw, "-e", "trace=" + call,
                    "-e", "inject=" + call + ":signal=SIGKILL:when=1"};
        o.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        return run_script({"--stdin", "--method=des", pw, "bob"}, "new\n", o);
    }
    std::string recovered() const {
        return "Recovered an interrupted update of passwd file " + pw + ".\n";
    }
};

// Killed before the file is written: the file has the old entries, the
// journal the new ones. A daemon that may write the file recovers it at
// start and answers from the new entries; one that may not (here run as
// nobody) refuses to start, and leaves both as they are.
TEST(QuilletdJournal, RecoversAtStartOrRefusesToStart) {
    SKIP_WITHOUT_STRACE_PATHS();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a daemon that may not write the file runs as nobody";
    }
    for (const bool may_write : {true, false}) {
        SCOPED_TRACE(may_write ? "may write" : "may not write");
        Journaled p;
        const std::string old_content = read_file(p.pw);
        ASSERT_NE(p.killed_change("pwrite64").signal, 0);
        ASSERT_TRUE(exists(p.journal));
        ASSERT_EQ(read_file(p.pw), old_content);
        if (may_write) {
            Daemon d(p.base, p.pw);
            EXPECT_EQ(d.status(basic("bob", "new")), 204) << read_file(d.log);
            EXPECT_EQ(d.status(basic("bob", "old")), 401);
            EXPECT_EQ(d.status(basic("alice", "right")), 204);
            EXPECT_NE(read_file(d.log).find(p.recovered()), std::string::npos) << read_file(d.log);
            EXPECT_FALSE(exists(p.journal));
            continue;
        }
        Process d({quilletd_binary(), "--listen=" + p.base + "/quilletd.sock", "--user=nobody",
                   "/auth=" + p.pw},
                  p.base + "/quilletd.log");
        ASSERT_TRUE(d.started());
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(d.pid(), &status, WNOHANG) == 0 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (Clock::now() >= until) {
            ADD_FAILURE() << "the daemon started: " << read_file(p.base + "/quilletd.log");
            continue;  // d stops it
        }
        d.forget();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(p.base + "/quilletd.log"),
                  "quilletd: passwd file " + p.pw +
                      " has an interrupted update to recover: run quillet on it first.\n");
        EXPECT_TRUE(exists(p.journal));
        EXPECT_EQ(read_file(p.pw), old_content);
    }
}

// Killed once the file is written, before it is synced: a daemon that may
// not write the file (run as nobody) keeps the entries it had until a run of
// quillet has recovered the journal, then takes the new ones within 1 s.
TEST(QuilletdJournal, KeepsTheOldEntriesUntilARunRecovers) {
    SKIP_WITHOUT_STRACE_PATHS();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the daemon that may not write the file runs as nobody";
    }
    Journaled p;
    Daemon d(p.base, p.pw, {"--user=nobody"});
    ASSERT_EQ(d.status(basic("bob", "old")), 204) << read_file(d.log);
    ASSERT_NE(p.killed_change("fsync").signal, 0);
    ASSERT_TRUE(exists(p.journal));
    const std::string pending = "quilletd: /auth: passwd file " + p.pw +
                                " has an interrupted update to recover; the entries read before "
                                "stay in service until a run of quillet has recovered it.\n";
    EXPECT_GE(seen_within_a_second([&] { return read_file(d.log).find(pending) != std::string::npos; }),
              0)
        << read_file(d.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few retries
    EXPECT_EQ(d.status(basic("bob", "old")), 204);
    EXPECT_EQ(d.status(basic("bob", "new")), 401);
    const Outcome run = run_script({"--verify", "--stdin", p.pw, "bob"}, "new\n", [&] {
        Options o = inside(p.base);
        o.terminal = false;
        return o;
    }());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, p.recovered());
    EXPECT_FALSE(exists(p.journal));
    EXPECT_GE(seen_within_a_second([&] { return d.status(basic("bob", "new")) == 204; }), 0)
        << read_file(d.log);
    EXPECT_EQ(d.status(basic("bob", "old")), 401);
}

}  // namespace
}  // namespace quillet::testing

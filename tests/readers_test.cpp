// Readers that take no lock see a whole file while it is updated: 300 mixed
// updates (a user's hash switched between des and yescrypt, which changes the
// length; other users deleted and added again; batches of 100 users) run
// while readers read. First plain whole-file reads in several threads, then
// a real reader, nginx, on 127.0.0.1 with auth_basic_user_file: every read
// must hold every unchanged entry whole, and every request as an unchanged
// user must be let in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kit_servers.hpp"
#include "pty_run.hpp"

// Runs the same series of updates, run_updates(), against two kinds of concurrent reader.
// start_file() builds the file and the lines that must survive; the first test looks for those
// lines with whole() in four threads, the second sends requests to nginx through status_of(). Both
// tests start their readers first, run the updates in the test's own thread, then set an atomic
// flag and join before they look at the counts. The updates run one after another on one file, so
// a change of inode across a run belongs to that run.
extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The entries that no update touches, and the file they start in: the
// batch's users in the middle, whose entries grow and shrink by about 9 kB
// with each batch, a user whose method switches before them.
constexpr int KEPT = 1000;

// The first test keeps string views into `unchanged`, so a Start must outlive the readers that
// compare against it.
struct Start {
    std::vector<std::string> unchanged;  // whole lines, without the line end
    std::string content;
};

Start start_file() {
    Start s;
    s.content = "# users that stay\n";
    // Hashed once and shared by the 1000 kept entries; "kept" is the password with which the nginx
    // test logs in as any of them.
    const std::string kept = crypt_of("kept", "ab");
    for (int i = 0; i < KEPT; ++i) {
        const std::string line = "keep" + std::to_string(i) + ":" + kept;
        s.unchanged.push_back(line);
        s.content += line + "\n";
        // A change of this entry's length moves what follows it: the kept entries from keep251 on,
        // and the batch's users.
        if (i == KEPT / 4) {
            s.content += "switcher:" + crypt_of("first", "cd") + "\n";
        }
        if (i == KEPT / 2) {
            // The batch's users, whose entries change length with each batch.
            for (int u = 0; u < 100; ++u) {
                s.content += "batch" + std::to_string(u) + ":" + crypt_of("b", "gh") + "\n";
            }
        }
        // True at i = 50, 150, ... 950, which spreads mover0 to mover9 through the file: i = 350
        // leaves 50 and gives mover3.
        if (i % (KEPT / 10) == KEPT / 20) {
            s.content +=
                "mover" + std::to_string(i / (KEPT / 10)) + ":" + crypt_of("m", "ef") + "\n";
        }
    }
    // The comment line counts as unchanged too, so a whole file holds 1001 expected lines.
    s.unchanged.emplace_back("# users that stay");
    return s;
}

// How the updates went: the runs that failed, and of each kind how many
// replaced the file by rename (a new inode) and how many wrote it in place.
struct Tally {
    int failed = 0;
    int unchanged = 0;  // runs after which the file held what it held before
    std::map<std::string, std::pair<int, int>> ways;  // kind: {renamed, in place}
};

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs the 300 updates on `pw`, with lists and TMPDIR in `scratch`.
Tally run_updates(const std::string& pw, const std::string& scratch) {
    Options o = inside(scratch);
    o.terminal = false;
    Tally t;
    const std::string list = scratch + "/list";
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> args;
        std::string input;
        std::string kind;
        const int round = i / 3;
        if (i % 3 == 0) {
            kind = round % 2 == 0 ? "method switch to yescrypt" : "method switch to des";
            args = {"--stdin", round % 2 == 0 ? "--method=yescrypt" : "--method=des", pw,
                    "switcher"};
            if (round % 2 == 0) {
                args.insert(args.begin() + 2, "--cost=1");
            }
            input = "pw" + std::to_string(i) + "\n";
        } else if (i % 3 == 1) {
            const std::string user = "mover" + std::to_string(round % 10);
            const bool deleting = (round / 10) % 2 == 0;
            kind = deleting ? "delete" : "add again (append)";
            args = deleting ? std::vector<std::string>{"--delete", pw, user}
                            : std::vector<std::string>{"--stdin", pw, user};
            input = "m\n";
        } else {
            std::string text;
            for (int u = 0; u < 100; ++u) {
                text += "batch" + std::to_string(u) + ":b" + std::to_string(i) + "\n";
            }
            write_file(list, text);
            kind = round % 2 == 0 ? "batch of 100, sha512" : "batch of 100, des";
            args = round % 2 == 0 ? std::vector<std::string>{"--batch", "--method=sha512",
                                                             "--cost=1000", pw, list}
                                  : std::vector<std::string>{"--batch", "--method=des", pw, list};
        }
        const ino_t before = inode_of(pw);
        const std::string content = read_file(pw);
        Outcome r = run_script(args, input, o);
        t.failed += r.status == 0 ? 0 : 1;
        t.unchanged += read_file(pw) == content ? 1 : 0;
        auto& way = t.ways[kind];
        (inode_of(pw) != before ? way.first : way.second) += 1;
    }
    return t;
}

void record(const Tally& t) {
    // For information only: neither test expects a certain split between the two ways.
    for (const auto& [kind, way] : t.ways) {
        std::cerr << "  " << kind << ": " << way.first << " by rename, " << way.second
                  << " in place\n";
    }
}

// Whether `content` holds every line of `unchanged` whole.
bool whole(std::string_view content, const std::unordered_set<std::string_view>& unchanged) {
    std::size_t found = 0;
    // Keeps a line that occurs twice from counting twice; otherwise a duplicate could make up for
    // a missing entry and the totals would still agree.
    std::unordered_set<std::string_view> seen;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos) {
            break;  // a last line without its end is not whole
        }
        std::string_view line = content.substr(at, end - at);
        // Compares whole lines, so an entry that is cut short or mixed with another's bytes is not
        // found and leaves `found` below the set's size.
        if (unchanged.count(line) != 0 && seen.insert(line).second) {
            ++found;
        }
        at = end + 1;
    }
    return found == unchanged.size();
}

TEST(Readers, WholeFileReadsAlwaysHoldEveryUnchangedEntry) {
    ScratchDir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string pw = base + "/pw";
    const Start start = start_file();
    write_file(pw, start.content);
    const std::unordered_set<std::string_view> unchanged(start.unchanged.begin(),
                                                         start.unchanged.end());

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> torn{0};
    std::atomic<long> changes_seen{0};  // reads that differ from the reader's read before
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            std::string buffer(1 << 20, '\0');
            std::string last = start.content;
            while (!done) {
                int fd = ::open(pw.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    ++torn;  // the name must always lead to a file
                    continue;
                }
                std::size_t n = 0;
                while (n < buffer.size()) {
                    ssize_t got = ::read(fd, buffer.data() + n, buffer.size() - n);
                    if (got <= 0) {
                        break;
                    }
                    n += static_cast<std::size_t>(got);
                }
                ::close(fd);
                ++reads;
                const std::string_view got(buffer.data(), n);
                if (!whole(got, unchanged)) {
                    ++torn;
                }
                if (got != last) {
                    ++changes_seen;
                    last.assign(got);
                }
            }
        });
    }
    const Tally t = run_updates(pw, base);
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(t.failed, 0);
    EXPECT_EQ(t.unchanged, 0);  // every update changed the file
    EXPECT_GT(reads, 0);
    EXPECT_GT(changes_seen, 0) << "of " << reads << " reads";
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    std::cerr << reads << " whole-file reads, " << torn << " lacked an unchanged entry\n";
    record(t);
    RecordProperty("reads", static_cast<int>(reads));
    RecordProperty("torn", static_cast<int>(torn));
}

// ---------------------------------------------------------------------------
// nginx

// The HTTP status of a GET as `user` with `password`; 0 when no answer came.
int status_of(int port, const std::string& user, const std::string& password) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return 0;
    }
    const std::string request =
        "GET /index.html HTTP/1.0\r\nHost: localhost\r\nAuthorization: Basic " +
        base64(user + ":" + password) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error here instead of a
    // SIGPIPE. A partly sent request counts as no answer.
    if (::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return 0;
    }
    char head[64] = {};
    std::size_t n = 0;
    // Twelve bytes reach through the three digits of the status, and an answer may come in pieces.
    // The limit on recv leaves the last byte of `head` zero, so atoi finds an end.
    while (n < 12) {
        ssize_t got = ::recv(s.get(), head + n, sizeof head - 1 - n, 0);
        if (got <= 0) {
            return 0;
        }
        n += static_cast<std::size_t>(got);
    }
    return std::atoi(head + 9);  // "HTTP/1.1 200"
}

// nginx on 127.0.0.1:`port` in `dir` (its configuration, pid, logs and
// temporary paths all there), checking `pw`; stopped at the end of scope.
class Nginx {
public:
    Nginx(const std::string& dir, const std::string& pw, int port) : dir_(dir) {
        write_file(dir + "/nginx.conf",
                   nginx_conf(dir, "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                                       ";\n    location / {\n      auth_basic \"quillet\";\n"
                                       "      auth_basic_user_file " +
                                       pw + ";\n      root " + dir + "/www;\n    }\n  }\n"));
        const std::string prefix = dir + "/";
        const std::string config = dir + "/nginx.conf";
        const std::string error_log = dir + "/error.log";
        const char* argv[] = {NGINX,          "-p", prefix.c_str(),    "-c",
                              config.c_str(), "-e", error_log.c_str(), nullptr};
        started_ = ::posix_spawn(&pid_, NGINX, nullptr, nullptr, const_cast<char* const*>(argv),
                                 environ) == 0;
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    ~Nginx() {
        if (started_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }
    std::string log() const { return read_file(dir_ + "/error.log"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(Readers, NginxLetsAnUnchangedUserInDuringEveryUpdate) {
    if (::access(NGINX, X_OK) != 0) {
        if (checks_required()) {
            FAIL() << "cannot run, nginx is not installed (every check must run here)";
        }
        GTEST_SKIP() << "nginx is not installed (install the Debian package nginx-light)";
    }
    ScratchDir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    ::chmod(base.c_str(), 0755);
    const std::string pw = base + "/pw";
    write_file(pw, start_file().content);
    ::chmod(pw.c_str(), 0644);

    // A user of every method, for right and wrong passwords.
    Options o = inside(base);
    o.terminal = false;
    const std::vector<std::vector<std::string>> methods{{"--method=des"},
                                                        {"--method=md5"},
                                                        {"--method=sha256"},
                                                        {"--method=sha512"},
                                                        {"--method=bcrypt", "--cost=4"},
                                                        {"--method=yescrypt", "--cost=1"}};
    for (std::size_t m = 0; m < methods.size(); ++m) {
        std::vector<std::string> args = methods[m];
        args.insert(args.begin(), "--stdin");
        args.push_back(pw);
        args.push_back("method" + std::to_string(m));
        ASSERT_EQ(run_script(args, "right" + std::to_string(m) + "\n", o).status, 0);
    }

    const int port = free_port();
    ASSERT_GT(port, 0);
    Nginx nginx(base + "/nginx", pw, port);
    ASSERT_TRUE(nginx.started());
    const auto up_by = Clock::now() + std::chrono::seconds(10);
    while (status_of(port, "keep1", "kept") == 0 && Clock::now() < up_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status_of(port, "keep1", "kept"), 200) << nginx.log();
    for (std::size_t m = 0; m < methods.size(); ++m) {
        SCOPED_TRACE(methods[m][0]);
        const std::string user = "method" + std::to_string(m);
        EXPECT_EQ(status_of(port, user, "right" + std::to_string(m)), 200);
        EXPECT_EQ(status_of(port, user, "wrong" + std::to_string(m)), 401);
    }
    // A locked entry lets nobody in, the right password neither; unlocked, it
    // takes it again.
    for (const char* operation : {"--lock", "--unlock"}) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
            ASSERT_EQ(run_script({operation, pw, "method" + std::to_string(m)}, "", o).status, 0);
        }
        for (std::size_t m = 0; m < methods.size(); ++m) {
            SCOPED_TRACE(std::string(operation) + " " + methods[m][0]);
            const std::string user = "method" + std::to_string(m);
            EXPECT_EQ(status_of(port, user, "right" + std::to_string(m)),
                      operation == std::string("--lock") ? 401 : 200);
        }
    }

    std::atomic<bool> done{false};
    long requests = 0;
    long refused = 0;
    std::thread client([&] {
        const auto until = Clock::now() + std::chrono::seconds(300);
        for (long i = 0; !done && i < 2000000 && Clock::now() < until; ++i) {
            const std::string user = "keep" + std::to_string(i % KEPT);
            ++requests;
            refused += status_of(port, user, "kept") == 200 ? 0 : 1;
        }
    });
    const Tally t = run_updates(pw, base);
    done = true;
    client.join();
    EXPECT_EQ(t.failed, 0);
    EXPECT_EQ(t.unchanged, 0);  // every update changed the file
    EXPECT_GT(requests, 0);
    EXPECT_EQ(refused, 0) << "of " << requests << " requests";
    std::cerr << requests << " requests to nginx, " << refused << " refused\n";
    record(t);
    RecordProperty("requests", static_cast<int>(requests));
    RecordProperty("refused", static_cast<int>(refused));
}

}  // namespace
}  // namespace quillet::testing

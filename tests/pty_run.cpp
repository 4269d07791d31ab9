#include "pty_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quillet::testing {
namespace {

// Whether the process of /proc/PID `proc` sleeps (state S in its stat line).
bool sleeping(const std::string& proc) {
    std::string stat = read_file(proc + "/stat");
    // The process name stands in parentheses and may itself contain ')', so the last one is the
    // end: in "7 (a) b) S 1" the state is two characters after it.
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Call it right after the system call, with nothing between, because the message is taken from
// errno.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// A pipe's read and write ends, closed on exec.
std::pair<Fd, Fd> make_pipe() {
    int ends[2];
    // Without O_CLOEXEC the child would keep its own copy of the input pipe's write end and never
    // see end of input. The copies made by dup2 do not inherit the flag.
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
    return {Fd(ends[0]), Fd(ends[1])};
}

// A run that ends before it has read all its input must not end the test
// with it: writes to its pipe fail with EPIPE instead.
void ignore_sigpipe() {
    // A static's initialiser runs once, so later sessions do not set the handler again. The
    // setting holds for the whole test process.
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Reads what is there from `fd` into `into`; false at its end (EIO on a pty
// master: the other side has gone).
bool drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // EAGAIN and EINTR mean there is nothing to read just now; 0 or any other error counts as the
    // end.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Starts from the test's own environment and lets entries of `extra` take the place of those with
// the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& x : extra) {
            // The names are compared with their '=', so "PATH=" does not match "PATHS=".
            if (entry.substr(0, entry.find('=') + 1) ==
                std::string_view(x).substr(0, x.find('=') + 1)) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

bool has_variable(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& e : env) {
        // The length is checked first, so the index stays inside the entry; "TMPDIRX=1" does not
        // count as TMPDIR.
        if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
            return true;
        }
    }
    return false;
}

// The value of `name` in `env` ("" when it has none).
std::string value_of(const std::vector<std::string>& env, std::string_view name) {
    std::string value;
    for (const std::string& e : env) {
        if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
            value = e.substr(name.size() + 1);
        }
    }
    return value;
}

std::string tmpdir_of(const std::vector<std::string>& env) {
    return value_of(env, "TMPDIR");
}

// Throws, run as root, when the run would be handed a path outside every
// scratch directory that lives.
void refuse_outside_scratch(const std::vector<std::string>& args, const Options& options) {
    if (::geteuid() != 0) {
        return;
    }
    std::vector<std::string> paths = {options.cwd, tmpdir_of(options.env)};
    if (const std::string state = value_of(options.env, "QUILLET_STATE_DIR"); !state.empty()) {
        paths.push_back(state);
    }
    for (const std::string& arg : args) {
        if (!arg.starts_with('-') || arg.find('/') != std::string::npos) {
            paths.push_back(arg);
        }
    }
    for (const std::string& path : paths) {
        if (!within_scratch(path, options.cwd)) {
            throw std::runtime_error("refused to hand the program \"" + path +
                                     "\", which lies outside the test's scratch directory, as "
                                     "root (a faulty build could remove or replace it)");
        }
    }
}

// strace's -P matches a path given to a call as a whole string (or an
// open descriptor of it), but the program opens the files beside the
// password file by their names relative to the directory's descriptor
// (openat(dir, "pw")): each "-P PATH" of a file that is no directory is
// given again by its last component, so that those calls match too (and
// strace's -qq is spelt out, with its note on a name it resolves silenced).
std::vector<std::string> traced_by_name(std::vector<std::string> prefix) {
    if (prefix.empty() || prefix[0] != "strace") {
        return prefix;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] == "-qq") {
            out.emplace_back("--quiet=attach,personality,exit,path-resolution");
            continue;
        }
        out.push_back(prefix[i]);
        if (prefix[i] == "-P" && i + 1 < prefix.size()) {
            const std::string& path = prefix[++i];
            out.push_back(path);
            const std::string::size_type slash = path.find_last_of('/');
            if (slash != std::string::npos && slash + 1 < path.size() &&
                !std::filesystem::is_directory(path)) {
                out.insert(out.end(), {"-P", path.substr(slash + 1)});
            }
        }
    }
    return out;
}

// The result borrows the strings' buffers, so they must stay alive and unchanged until exec. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

// Gives the settings of a terminal that no program has touched, to compare with those a run leaves
// behind. The descriptor closes on return.
termios fresh_settings() {
    termios t{};
    Fd fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::tcgetattr(fd.get(), &t), 0);
    return t;
}

// Compares field by field, so a failure names the flags that differ; line speeds are not compared.
void expect_same_settings(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

const char* program() {
    return QUILLET_BINARY;
}

// dir_ needs scratch_, and pw_ and tmp_ need dir_. Members are initialised in the order the class
// declares them, so that order must match. canonical resolves symbolic links, so the paths are the
// real ones.
Place::Place(Mode mode, std::string old)
    : mode_(mode),
      dir_(std::filesystem::canonical(scratch_.path()).string()),
      pw_(dir_ + "/pw"),
      tmp_(dir_ + "/tmp") {
    std::filesystem::create_directory(tmp_);
    if (mode_ != Mode::create_new) {
        write_file(pw_, old);
    }
    // Comes last, so that the list of names already includes tmp and, unless the mode is
    // create_new, pw.
    remember();
}

std::vector<std::string> Place::args(const std::string& user) const {
    return args_for(mode_, pw_, user);
}

Options Place::options(bool terminal) const {
    Options o = inside(dir_);
    // inside puts its TMPDIR entry last, and this line relies on that: if inside added anything
    // after it, the wrong entry would be replaced.
    o.env.back() = "TMPDIR=" + tmp_;
    o.terminal = terminal;
    return o;
}

// Sets the state that expect_unchanged compares with; a test that changes the directory on purpose
// has to call it again first.
void Place::remember() {
    old_ = exists(pw_) ? read_file(pw_) : "";
    entries_ = names_in(dir_);
}

// A failed run must leave neither a new passwd file, nor a changed one, nor anything in the
// temporary directory.
void Place::expect_unchanged() const {
    if (mode_ == Mode::create_new) {
        EXPECT_FALSE(exists(pw_));
    } else {
        EXPECT_TRUE(same_content(read_file(pw_), old_));
    }
    EXPECT_TRUE(names_in(tmp_).empty());
    EXPECT_EQ(names_in(dir_), entries_);
}

Options inside(const std::string& dir) {
    Options options;
    options.cwd = dir;
    options.env.push_back("TMPDIR=" + dir);
    return options;
}

Options with_tmp(const std::string& tmp, bool terminal) {
    Options options = inside(tmp);
    options.terminal = terminal;
    return options;
}

Session::Session(std::vector<std::string> args, Options options)
    : pending_(std::move(options.input)), close_input_(options.close_input) {
    ignore_sigpipe();
    const bool own_tmp = !has_variable(options.env, "TMPDIR");
    if (options.cwd.empty() || own_tmp) {
        own_ = std::make_unique<ScratchDir>();
        if (options.cwd.empty()) {
            options.cwd = own_->path();
        }
        if (own_tmp) {
            options.env.push_back("TMPDIR=" + own_->path());
        }
    }
    // The shared journal's place, which is the user's own state directory
    // (for root /var/lib/quillet) unless set: in the run's TMPDIR, never the
    // system's or the home directory's.
    if (!has_variable(options.env, "QUILLET_STATE_DIR")) {
        options.env.push_back("QUILLET_STATE_DIR=" + tmpdir_of(options.env));
    }
    refuse_outside_scratch(args, options);
    std::vector<std::string> argv = traced_by_name(options.prefix);
    argv.emplace_back(options.binary.empty() ? program() : options.binary.c_str());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment(options.env);
    std::vector<char*> argp = pointers(argv);
    std::vector<char*> envp = pointers(env);

    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    Fd in_read;
    Fd in_write;
    std::string slave_name;
    if (options.terminal) {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        check(master_.valid() && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0,
              "posix_openpt");
        slave_name = ::ptsname(master_.get());
    } else {
        std::tie(in_read, in_write) = make_pipe();
    }

    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::setsid();
        int stdin_fd = in_read.get();
        if (options.terminal) {
            stdin_fd = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            if (stdin_fd < 0 || ::ioctl(stdin_fd, TIOCSCTTY, 0) != 0) {
                ::_exit(126);
            }
        }
        ::dup2(stdin_fd, 0);
        ::dup2(out_write.get(), 1);
        ::dup2(err_write.get(), 2);
        if (stdin_fd > 2) {
            ::close(stdin_fd);
        }
        for (int fd : options.closed) {
            ::close(fd);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            ::signal(sig, SIG_DFL);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    out_fd_ = std::move(out_read);
    err_fd_ = std::move(err_read);
    input_ = std::move(in_write);
    // The child's ends close here, so that a run that has ended is seen as
    // gone (end of output, EPIPE) from the first write on.
    out_write.reset();
    err_write.reset();
    in_read.reset();
    for (const Fd* fd : {&out_fd_, &err_fd_, &master_, &input_}) {
        if (fd->valid()) {
            ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
        }
    }
    write_input();  // small inputs go at once, before the program waits for them
}

Session::~Session() {
    // Covers a test that leaves before finish: the run is killed and reaped, so neither a process
    // nor a zombie remains.
    if (!done_) {
        kill_all();
        ::waitpid(pid_, nullptr, 0);
    }
}

// The second kill covers the short time before the child has called setsid, when no group with its
// number exists yet.
void Session::kill_all() {
    // The run leads its own process group (setsid), which holds whatever it
    // started too, such as the program under strace.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

// Sends what the pipe accepts now and keeps the rest in pending_ for a later pump.
void Session::write_input() {
    while (input_.valid() && !pending_.empty()) {
        ssize_t n = ::write(input_.get(), pending_.data(), pending_.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;  // the pipe is full: the rest goes when the program reads
        }
        if (n <= 0) {
            pending_.clear();  // the program stopped reading (EPIPE)
            break;
        }
        pending_.erase(0, static_cast<std::size_t>(n));
    }
    // Closing the write end is how the program learns of the end of its input, so it waits until
    // pending_ is empty. With close_input_ false the pipe stays open for give_input.
    if (input_.valid() && pending_.empty() && close_input_) {
        input_.reset();
    }
}

void Session::pump(int timeout_ms) {
    const bool writing = input_.valid() && !pending_.empty();
    // poll skips entries with a negative descriptor. The input is entered only while bytes are
    // pending; otherwise a writable pipe would end every wait at once.
    pollfd fds[4] = {{out_fd_.get(), POLLIN, 0},
                     {err_fd_.get(), POLLIN, 0},
                     {screen_done_ ? -1 : master_.get(), POLLIN, 0},
                     {writing ? input_.get() : -1, POLLOUT, 0}};
    // A timeout or an interrupting signal just ends this round; the callers loop against their own
    // deadlines.
    if (::poll(fds, 4, timeout_ms) <= 0) {
        return;
    }
    // Any event counts, since a hang-up can be reported without POLLIN and only a read then shows
    // the end.
    if (fds[0].revents != 0 && !drain(out_fd_.get(), out_)) {
        out_fd_.reset();
    }
    if (fds[1].revents != 0 && !drain(err_fd_.get(), err_)) {
        err_fd_.reset();
    }
    if (fds[2].revents != 0) {
        // The master stays open after the program's side has gone (EIO), so
        // that its settings can still be read; it is only not polled again.
        screen_done_ = !drain(master_.get(), screen_);
    }
    if (fds[3].revents != 0) {
        write_input();
    }
}

// The search starts at seen_, just after the last match, so a prompt already answered is not found
// twice. The buffer is searched before the deadline is checked, so text brought by the last pump
// still counts.
bool Session::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t at = err_.find(text, seen_);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline || !err_fd_.valid()) {
            return false;
        }
        pump(20);
    }
}

void Session::type(std::string_view keys) {
    while (!keys.empty()) {
        ssize_t n = ::write(master_.get(), keys.data(), keys.size());
        if (n < 0 && errno == EAGAIN) {
            // The terminal's buffer is full; pumping reads what has been echoed and gives the
            // program time to take its keys.
            pump(10);
            continue;
        }
        check(n > 0, "write to terminal");
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Session::give_input(std::string_view input) {
    pending_.append(input);
    // After this call the pipe closes once the text is sent, so it must be the last input.
    close_input_ = true;
    write_input();
}

bool Session::wait_reading_input(std::chrono::milliseconds limit) {
    // /proc/PID/syscall starts with the call's number and its arguments. The
    // program waits for its keys in a read of descriptor 0, or in a ppoll of
    // one descriptor (standard input's) before it reads. Once the program has
    // made itself not dumpable, only root may read the file; others see the
    // program sleep in /proc/PID/stat, which is the best they can know.
    const std::string proc = "/proc/" + std::to_string(pid_);
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    const std::string polling = std::to_string(SYS_ppoll) + " ";
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string now = read_file(proc + "/syscall");
        // The search starts where the first argument begins and finds the blank after it. In "271
        // 0x7ffd10 0x1 0x0" the five characters from there are " 0x1 ", a count of one descriptor.
        std::size_t second = now.find(' ', polling.size());
        if (now.starts_with(reading) || (now.starts_with(polling) && second != std::string::npos &&
                                         now.compare(second, 5, " 0x1 ") == 0)) {
            return true;
        }
        bool hidden =
            now.empty() && ::access((proc + "/syscall").c_str(), R_OK) != 0 && errno == EACCES;
        // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid is then 0, so the
        // number must be compared as well.
        siginfo_t ended{};
        if ((now.empty() && !hidden) ||
            (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == pid_)) {
            return false;  // the run has ended (it stays to be reaped by finish)
        }
        if (hidden && sleeping(proc)) {
            return true;
        }
        // Keeps reading the output meanwhile; a program blocked on a full pipe would never get as
        // far as reading its input.
        pump(5);
    }
    return false;
}

termios Session::settings() const {
    termios t{};
    check(::tcgetattr(master_.get(), &t) == 0, "tcgetattr");
    return t;
}

// Closing the master is what a lost terminal looks like to the program: the kernel sends SIGHUP to
// the session leader.
void Session::hang_up() {
    master_.reset();
}

// Signals the started process alone and not its group, unlike kill_all.
void Session::send(int sig) {
    ::kill(pid_, sig);
}

// Waits for the end while pumping, so that a run with much output can finish. A second call
// returns the saved outcome, because the process can be reaped only once.
Outcome Session::finish(std::chrono::milliseconds limit) {
    if (done_) {
        return outcome_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out_ = true;
            kill_all();
            ::waitpid(pid_, &wstatus, 0);
            break;
        }
        pump(10);
    }
    // From here on the process number may be given to another process, so the destructor must not
    // signal it.
    done_ = true;
    input_.reset();
    pending_.clear();
    // The program is gone; its pipes end once every writer is gone too.
    auto drain_deadline = std::chrono::steady_clock::now() + 2s;
    // A descendant that is still running may hold the pipes open, hence the limit of two seconds.
    while ((out_fd_.valid() || err_fd_.valid()) &&
           std::chrono::steady_clock::now() < drain_deadline) {
        pump(10);
    }
    if (master_.valid() && !screen_done_) {
        // One last round without waiting, for text the program wrote to the terminal just before
        // it ended.
        pump(0);
    }
    // A run killed by a signal has status -1 and the signal's number, which is SIGKILL after a
    // timeout; a normal exit has signal 0.
    outcome_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome_.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    outcome_.out = out_;
    outcome_.err = err_;
    outcome_.screen = screen_;
    return outcome_;
}

Outcome run_script(std::vector<std::string> args, std::string input, Options options) {
    options.terminal = false;
    options.input = std::move(input);
    Session s(std::move(args), std::move(options));
    return s.finish();
}

// Answers at most two prompts and stops early if one does not come, so the outcome shows what the
// program said instead.
Outcome run_dialogue(std::vector<std::string> args, const std::vector<std::string>& answers,
                     Options options) {
    options.terminal = true;
    Session s(std::move(args), std::move(options));
    const char* prompts[] = {FIRST_PROMPT, SECOND_PROMPT};
    for (std::size_t i = 0; i < answers.size() && i < 2; ++i) {
        if (!s.wait_for(prompts[i])) {
            break;
        }
        s.type(answers[i]);
    }
    return s.finish();
}

Options under_strace(const std::string& tmp, const std::vector<std::string>& strace_options,
                     bool terminal) {
    Options options = with_tmp(tmp, terminal);
    // strace follows child processes, stays quiet and writes its trace to /dev/null, so that
    // standard error holds the program's own text.
    options.prefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
    options.prefix.insert(options.prefix.end(), strace_options.begin(), strace_options.end());
    options.prefix.emplace_back("--");
    // The leak check of AddressSanitizer does not work under ptrace, which strace uses, and would
    // make the run fail.
    options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return options;
}

std::string private_namespace_unusable() {
    static const std::string why = [] {
        std::string said;
        FILE* run = ::popen("unshare -m --propagation private true 2>&1", "r");
        if (run == nullptr) {
            return std::string("cannot run unshare");
        }
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, run)) > 0;) {
            said.append(buf, n);
        }
        if (::pclose(run) == 0) {
            return std::string();
        }
        while (!said.empty() && said.back() == '\n') {
            said.pop_back();
        }
        return "cannot make a private mount namespace here (" +
               (said.empty() ? std::string("unshare -m fails") : said) + ")";
    }();
    return why;
}

std::string strace_unusable() {
    // Asked once: the answer does not change while the tests run.
    static const std::string why = [] {
        ScratchDir dir;
        // strace makes getppid return 42, and the shell shows the result as $PPID: the test
        // succeeds only if injection works here.
        Options options = under_strace(dir.path(), {"-e", "inject=getppid:retval=42"});
        options.binary = "/bin/sh";
        Session s({"-c", "test \"$PPID\" = 42"}, options);
        Outcome r = s.finish(10s);
        if (r.status == 127) {
            return std::string("not found: strace; install strace");
        }
        if (r.status != 0) {
            return "strace cannot inject faults here: " + r.err;
        }
        return std::string();
    }();
    return why;
}

std::string strace_paths_hidden() {
    static const std::string why = [] {
        ScratchDir dir;
        const std::string file = dir / "probe";
        write_file(file, "");
        // Injects the error only into calls that concern this file, so it depends on strace being
        // able to tell which path a descriptor belongs to. An empty answer means it can.
        Options options = under_strace(
            dir.path(), {"-P", file, "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"});
        options.binary = QUILLET_STRACE_PROBE;
        Session s({file}, options);
        Outcome r = s.finish(10s);
        if (r.status == 0) {
            return std::string();
        }
        if (r.status == 1 && ::geteuid() != 0) {
            return std::string(
                "needs root: strace cannot see the paths of a non-dumpable process of the same "
                "user");
        }
        return "strace cannot see the paths of a non-dumpable process here (probe status " +
               std::to_string(r.status) + "): " + r.err;
    }();
    return why;
}

// For the second prompt the first is answered with "secret", so a caller who wants matching
// answers must type the same.
bool reach_prompt(Session& s, int prompt) {
    if (!s.wait_for(FIRST_PROMPT)) {
        return false;
    }
    if (prompt == 2) {
        s.type("secret\r");
        return s.wait_for(SECOND_PROMPT);
    }
    return true;
}

bool wait_for_echo_off(const Session& s) {
    // 2000 steps of 10 ms give about 20 seconds. Nothing is pumped meanwhile, so the session's
    // buffers do not change.
    for (int i = 0; i < 2000; ++i) {
        if ((s.settings().c_lflag & ECHO) == 0) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool wait_for_threads(const Session& s, std::size_t n, std::chrono::milliseconds limit) {
    // /proc/PID/stat can be read also for a process that keeps itself out of
    // dumps; after the ")" of the name: state, then num_threads as the 18th.
    const std::string stat = "/proc/" + std::to_string(s.pid()) + "/stat";
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = read_file(stat);
        const std::size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) {
            return false;  // the run is gone
        }
        std::istringstream fields(text.substr(name_end + 1));
        std::string state;
        fields >> state;
        std::size_t threads = 0;
        std::string skip;
        // The state is field 1 after the name, the loop skips fields 2 to 17, and the next read
        // takes the 18th.
        for (int i = 0; i < 16; ++i) {
            fields >> skip;
        }
        fields >> threads;
        // A zombie or dead process can start no more threads, so waiting longer is pointless.
        if (state == "Z" || state == "X") {
            return false;
        }
        if (threads >= n) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

bool checks_required() {
    const char* ci = std::getenv("CI");
    // Either the build setting or CI=true is enough; another value, such as CI=1, does not count.
    return QUILLET_REQUIRE_CHECKS || (ci != nullptr && std::string_view(ci) == "true");
}

std::string waiting_line(const std::string& file) {
    return "Waiting for passwd file " + file + ", which another run has locked.\n";
}

std::string mode_name(Mode mode) {
    switch (mode) {
        case Mode::create_new:
            return "CreateNew";
        case Mode::create_existing:
            return "CreateExisting";
        case Mode::update:
            return "Update";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

void PrintTo(Mode mode, std::ostream* os) {
    *os << mode_name(mode);
}

// Both create modes give the same command line; they differ in whether Place has written a file
// beforehand.
std::vector<std::string> args_for(Mode mode, const std::string& file, const std::string& user) {
    if (mode == Mode::update) {
        return {file, user};
    }
    return {"-c", file, user};
}

}  // namespace quillet::testing

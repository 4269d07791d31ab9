// The signals that end a run at its prompts (and in the operations that
// read at the terminal or hash a batch), the file size limit, what keeps the
// answers out of dumps and out of memory after hashing, and what the run
// leaves at a terminal, at a real terminal.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const char* const OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";

// ---------------------------------------------------------------------------
// A signal at a prompt (of the dialogue or of --verify), while --stdin reads
// its line at the terminal, or while a batch run hashes (before it takes
// the lock). SIGINT, SIGTERM and SIGHUP end the run with "Interrupted." and
// status 1; every other signal whose default action ends the process ends
// the run by that signal. Either way the terminal's settings are back, the
// file is as it was and no file is left behind.

enum class Where { prompt1, prompt2, verify_prompt, stdin_line, batch_hashing };

struct SignalCase {
    int sig;
    Where where;
    Mode mode;
    bool typed = false;  // sent by its key at the terminal (Ctrl-C, Ctrl-\)
};

std::string signal_name(int sig) {
    if (sig == SIGRTMIN || sig == SIGRTMAX) {
        return sig == SIGRTMIN ? "RTMIN" : "RTMAX";
    }
    return sigabbrev_np(sig);
}

std::string where_name(Where where) {
    switch (where) {
        case Where::prompt1:
            return "AtPrompt1";
        case Where::prompt2:
            return "AtPrompt2";
        case Where::verify_prompt:
            return "AtTheVerifyPrompt";
        case Where::stdin_line:
            return "ReadingTheStdinLine";
        case Where::batch_hashing:
            return "InABatchHashing";
    }
    return "";
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << signal_name(c.sig) << (c.typed ? "Key" : "") << where_name(c.where) << mode_name(c.mode);
}

// The command line of the run, with the batch list made in `place`.
std::vector<std::string> args_at(const SignalCase& c, const Place& place) {
    switch (c.where) {
        case Where::verify_prompt:
            return {"--verify", place.pw(), "alice"};
        case Where::stdin_line:
            return {"--stdin", place.pw(), "alice"};
        case Where::batch_hashing:
            // Costly hashes, so that the temporary file is there for a while.
            write_file(place / "list", "alice:one\nbob:two\ncarol:three\n");
            return {"--batch", "--method=bcrypt", "--cost=15", place.pw(), place / "list"};
        default:
            return place.args();
    }
}

// Brings the run to the moment of the signal, and returns what it has shown
// on standard error by then.
std::string reach(const SignalCase& c, Session& s) {
    switch (c.where) {
        case Where::prompt1:
        case Where::prompt2: {
            const int prompt = c.where == Where::prompt1 ? 1 : 2;
            EXPECT_TRUE(reach_prompt(s, prompt)) << s.err();
            return prompt == 1 ? FIRST_PROMPT : PROMPTS;
        }
        case Where::verify_prompt:
            EXPECT_TRUE(s.wait_for("Password:")) << s.err();
            return "Password:";
        case Where::stdin_line:
            EXPECT_TRUE(wait_for_echo_off(s));
            return "";
        case Where::batch_hashing:
            // The hashes are made before the lock and the temporary file.
            EXPECT_TRUE(wait_for_threads(s, 2));
            return "";
    }
    return "";
}

class SignalAtPrompt : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAtPrompt, EndsTheRunAndUndoesEverything) {
    const SignalCase& c = GetParam();
    const bool interrupting = c.sig == SIGINT || c.sig == SIGTERM || c.sig == SIGHUP;
    // The run leaves a signal ignored that its caller ignores, as a
    // background job of a non-interactive shell ignores SIGQUIT; here it must
    // have its default action.
    ::signal(c.sig, SIG_DFL);
    Place place(c.mode, OLD);
    std::vector<std::string> args = args_at(c, place);
    place.remember();
    const termios before = fresh_settings();
    Session s(args, place.options());
    const std::string shown = reach(c, s);
    ASSERT_FALSE(HasFailure());
    if (c.typed) {
        s.type(std::string("abc") + (c.sig == SIGINT ? '\x03' : '\x1c'));  // mid-answer
    } else {
        s.send(c.sig);
    }
    Outcome r = s.finish();

    if (interrupting) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, shown + "Interrupted.\n");
    } else {
        EXPECT_EQ(r.signal, c.sig) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.err, shown);
    }
    expect_same_settings(s.settings(), before);
    place.expect_unchanged();
}

// A signal that the run's caller ignores stays ignored (a background job of
// a non-interactive shell ignores SIGQUIT): sent at the prompt, it changes
// nothing, and the run goes on to its end.
TEST(SignalIgnoredByTheCaller, StaysIgnoredAtThePrompt) {
    for (int sig : {SIGQUIT, SIGUSR1, SIGRTMIN + 1}) {
        SCOPED_TRACE(sig);
        struct Restore {
            int sig;
            ~Restore() { ::signal(sig, SIG_DFL); }
        } restore{sig};
        ::signal(sig, SIG_IGN);  // inherited by the run
        Place place(Mode::update, OLD);
        Session s(place.args(), place.options());
        ASSERT_TRUE(s.wait_for(FIRST_PROMPT)) << s.err();
        s.send(sig);
        s.type("secret\r");
        ASSERT_TRUE(s.wait_for(SECOND_PROMPT)) << s.err();
        s.type("secret\r");
        Outcome r = s.finish();
        EXPECT_EQ(r.status, 0) << "signal " << r.signal << ": " << r.err;
    }
}

// Each of `signals` at each place of `wheres` in each of `modes` (sent by
// their keys when `typed`).
std::vector<SignalCase> cases(std::initializer_list<int> signals,
                              std::initializer_list<Where> wheres,
                              std::initializer_list<Mode> modes, bool typed = false) {
    std::vector<SignalCase> all;
    for (int sig : signals) {
        for (Where where : wheres) {
            for (Mode mode : modes) {
                all.push_back({sig, where, mode, typed});
            }
        }
    }
    return all;
}

std::string case_name(const ::testing::TestParamInfo<SignalCase>& info) {
    return signal_name(info.param.sig) + (info.param.typed ? "Key" : "") +
           where_name(info.param.where) + mode_name(info.param.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtPrompt,
    ::testing::ValuesIn(cases({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1},
                              {Where::prompt1, Where::prompt2},
                              {Mode::create_new, Mode::create_existing, Mode::update})),
    case_name);

// Ctrl-C and Ctrl-\ typed during an answer: the terminal's signal keys work
// at the prompts, as those signals do.
INSTANTIATE_TEST_SUITE_P(
    Keys, SignalAtPrompt,
    ::testing::ValuesIn(cases({SIGINT, SIGQUIT}, {Where::prompt1, Where::prompt2},
                              {Mode::create_new, Mode::create_existing, Mode::update}, true)),
    case_name);

// The rest of the signals that end the process by default, at the first
// prompt of an update. SIGSEGV, SIGBUS and SIGFPE are left out: the
// sanitizer builds handle them with their own reports.
INSTANTIATE_TEST_SUITE_P(OtherSignals, SignalAtPrompt,
                         ::testing::ValuesIn(cases({SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT,
                                                    SIGILL, SIGTRAP, SIGSYS, SIGIO, SIGPWR,
                                                    SIGSTKFLT, SIGRTMIN, SIGRTMAX},
                                                   {Where::prompt1}, {Mode::update})),
                         case_name);

// The operations beyond the two base modes.
INSTANTIATE_TEST_SUITE_P(Operations, SignalAtPrompt,
                         ::testing::Values(SignalCase{SIGQUIT, Where::verify_prompt, Mode::update},
                                           SignalCase{SIGUSR1, Where::verify_prompt, Mode::update},
                                           SignalCase{SIGALRM, Where::stdin_line, Mode::update},
                                           SignalCase{SIGQUIT, Where::stdin_line, Mode::update},
                                           SignalCase{SIGUSR1, Where::batch_hashing, Mode::update},
                                           SignalCase{SIGALRM, Where::batch_hashing, Mode::update}),
                         case_name);

// ---------------------------------------------------------------------------
// A file size limit (prlimit) smaller than the new content: the write fails
// with EFBIG and the run takes the ordinary failure path (one message, status
// 1) with nothing lost, instead of dying of SIGXFSZ part way.

struct SizeLimit {
    const char* name;
    Mode mode;
    std::size_t old_lines;   // of the old content
    long below_new_content;  // the limit is the new content's size less this
};

// An old content of `lines` entries (alice's among them).
std::string old_content(std::size_t lines) {
    std::string old = "# staff\n";
    for (std::size_t i = 0; i < lines; ++i) {
        old += "user" + std::to_string(i) + ":abcdefghijklm\n";
        if (i == lines / 2) {
            old += "alice:nopqrstuvwxyz\n";
        }
    }
    return old;
}

class FileSizeLimit : public ::testing::TestWithParam<SizeLimit> {};

TEST_P(FileSizeLimit, FailsWithAMessageAndLosesNothing) {
    const SizeLimit& c = GetParam();
    std::string old = old_content(c.old_lines);
    Place place(c.mode, old);
    const std::size_t entry = std::string("alice:").size() + 14;
    const std::size_t new_size = c.mode == Mode::update ? old.size() : entry;
    Options options = place.options();
    options.prefix = {
        "prlimit", "--fsize=" + std::to_string(static_cast<long>(new_size) - c.below_new_content),
        "--"};
    Outcome r = run_dialogue(place.args(), {"secret\r", "secret\r"}, options);

    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_TRUE(r.err.starts_with(PROMPTS + std::string("Could not write "))) << r.err;
    EXPECT_TRUE(r.err.ends_with(": File too large\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    place.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(SizeLimit{"update_far_below", Mode::update, 1000, 10000},
                      SizeLimit{"update_one_byte_short", Mode::update, 1000, 1},
                      SizeLimit{"create_over_an_existing_file", Mode::create_existing, 1000, 1},
                      SizeLimit{"create_a_new_file", Mode::create_new, 0, 1}),
    [](const auto& info) { return info.param.name; });

// A limit of exactly the new content's size is room enough: a delete that
// leaves 26 bytes under --fsize=26, in place and by rename.
TEST(FileSizeLimit, OfExactlyTheNewSizeIsEnough) {
    const std::string kept = "# staff\nbob:abcdefghijklm\n";
    ASSERT_EQ(kept.size(), 26U);
    for (const bool in_place : {true, false}) {
        Place place(Mode::update, kept + "alice:nopqrstuvwxyz\n");
        Options options = place.options(false);
        options.prefix = {"prlimit", "--fsize=26", "--"};
        std::vector<std::string> args = {"--delete", place.pw(), "alice"};
        if (in_place) {
            args.insert(args.begin(), "--in-place");
        }
        Outcome r = run_script(args, "", options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(place.pw()), kept) << "in place " << in_place;
    }
}

// ---------------------------------------------------------------------------
// While the run waits at a prompt it is not dumpable (its /proc files then
// belong to root, whatever user runs it), its core size limit is 0, and it
// has locked memory (the answer buffers).

// The value of the field `name` in /proc/`pid`/status ("" when absent).
std::string status_field(pid_t pid, const std::string& name) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name + ":")) {
            return line.substr(name.size() + 1);
        }
    }
    return "";
}

TEST(AtAPrompt, TheRunIsNotDumpableAndHoldsItsAnswersInLockedMemory) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);
    Options options = inside(dir.path());
    // The run starts with the highest core size limit allowed, which it must lower.
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    const bool core_limited = core.rlim_max != 0;
    if (core_limited) {
        std::string most =
            core.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(core.rlim_max);
        options.prefix = {"prlimit", "--core=" + most, "--"};
    }
    if (::geteuid() == 0) {
        // Root's /proc files belong to root anyway: the run is made another user's.
        const std::string can_run = "setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" +
                                    std::string(program()) + "'";
        if (std::system(can_run.c_str()) != 0) {
            GTEST_SKIP() << "user 65534 may not run " << program() << " here";
        }
        for (const char* arg : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) {
            options.prefix.emplace_back(arg);
        }
    }
    Session s({"-c", dir / "pw", "alice"}, options);
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT, 10s)) << "no prompt: " << s.err();
    const std::string proc = "/proc/" + std::to_string(s.pid());
    std::istringstream uids(status_field(s.pid(), "Uid"));
    uid_t real = 0;
    uids >> real;
    ASSERT_NE(real, 0U);
    struct stat st {};
    ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U) << "the run is dumpable: its /proc files belong to its user";

    if (core_limited) {
        std::string limits = read_file(proc + "/limits");
        std::size_t at = limits.find("Max core file size");
        ASSERT_NE(at, std::string::npos);
        std::istringstream fields(limits.substr(at + std::string("Max core file size").size()));
        std::string soft;
        fields >> soft;
        EXPECT_EQ(soft, "0");
    }

    rlimit memlock{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &memlock), 0);
#ifdef __SANITIZE_ADDRESS__
    const bool can_lock = false;  // AddressSanitizer turns mlock into a no-op
#else
    const bool can_lock = memlock.rlim_cur >= rlim_t{64} * 1024;
#endif
    if (can_lock) {
        std::istringstream locked(status_field(s.pid(), "VmLck"));
        long kib = 0;
        locked >> kib;
        EXPECT_GT(kib, 0) << "no memory locked";
    }

    s.type("secret\r");
    ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
    s.type("secret\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------------------
// The password's bytes are gone from the run's memory once the hash is made.

// The one child of `parent`, once it has started; -1 when none comes.
pid_t child_of(pid_t parent) {
    const std::string file =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int i = 0; i < 2000; ++i) {
        std::istringstream children(read_file(file));
        pid_t child = -1;
        if (children >> child) {
            return child;
        }
        ::usleep(10000);
    }
    return -1;
}

// Whether `pid` runs the program and is held in a ptrace stop at the entry
// of system call `nr`.
bool held_at(pid_t pid, long nr) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[4096] = {};
    if (pid <= 0 || ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1) <= 0 ||
        std::string_view(exe) != program()) {
        return false;
    }
    const std::string stat = read_file(proc + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 't' &&
           read_file(proc + "/syscall").starts_with(std::to_string(nr) + " ");
}

// Where `needle` stands in the readable memory of `pid`: the line of
// /proc/PID/maps and the offset, for each copy.
std::vector<std::string> copies_in_memory(pid_t pid, const std::string& needle) {
    const std::string proc = "/proc/" + std::to_string(pid);
    Fd mem(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(mem.valid()) << strerror(errno);
    std::istringstream maps(read_file(proc + "/maps"));
    std::vector<std::string> copies;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            line.find("[vvar") != std::string::npos) {
            continue;
        }
        std::string area(to - from, '\0');
        ssize_t n = ::pread(mem.get(), area.data(), area.size(), static_cast<off_t>(from));
        if (n <= 0) {
            continue;
        }
        area.resize(static_cast<std::size_t>(n));
        for (std::size_t at = area.find(needle); at != std::string::npos;
             at = area.find(needle, at + 1)) {
            copies.push_back(line + " +" + std::to_string(at));
        }
    }
    return copies;
}

// ---------------------------------------------------------------------------
// Standard input on a terminal that is not the run's controlling terminal
// (setsid): an interrupt at a prompt still puts the settings back.

TEST(OffTheControllingTerminal, AnInterruptPutsTheSettingsBack) {
    Place place(Mode::update, OLD);
    Options options = place.options();
    options.prefix = {"setsid", "--wait"};  // the run in a session of its own, without a terminal
    Session s(place.args(), options);
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT)) << s.err();
    const pid_t run = child_of(s.pid());
    ASSERT_GT(run, 0);
    ASSERT_EQ(::kill(run, SIGINT), 0);
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FIRST_PROMPT + "Interrupted.\n"s);
    expect_same_settings(s.settings(), fresh_settings());
    place.expect_unchanged();
}

// ---------------------------------------------------------------------------
// Keys typed while the run works (here: while it waits for another run's
// lock) never reach the program that reads the terminal after it, whichever
// way the run ends.

struct TypedAhead {
    const char* name;
    const char* user;
    int sig;  // sent while the run waits, or 0
    int status;
};

class KeysTypedDuringTheRun : public ::testing::TestWithParam<TypedAhead> {};

TEST_P(KeysTypedDuringTheRun, NeverReachTheNextProgram) {
    const TypedAhead& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, OLD);
    Session holder({pw, "alice"}, inside(dir.path()));  // holds the lock at its prompt
    ASSERT_TRUE(holder.wait_for(FIRST_PROMPT)) << holder.err();
    Options options = inside(dir.path());
    // The next program: what is left to read at the terminal, after "next:".
    options.prefix = {"/bin/sh", "-c",
                      "\"$0\" \"$@\"; s=$?; stty -icanon min 0 time 5; printf next:; cat; exit $s"};
    Session s({"--delete", pw, c.user}, options);
    ASSERT_TRUE(s.wait_for(waiting_line(pw))) << s.err();
    s.type("echo leaked\r");
    if (c.sig != 0) {
        const pid_t run = child_of(s.pid());
        ASSERT_GT(run, 0);
        ASSERT_EQ(::kill(run, c.sig), 0);
    }
    holder.type("x\r");
    ASSERT_TRUE(holder.wait_for(SECOND_PROMPT));
    holder.type("x\r");
    EXPECT_EQ(holder.finish().status, 0);
    Outcome r = s.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.ends_with("next:")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Ends, KeysTypedDuringTheRun,
                         ::testing::Values(TypedAhead{"Done", "bob", 0, 0},
                                           TypedAhead{"Failed", "carol", 0, 1},
                                           TypedAhead{"Interrupted", "bob", SIGINT, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Held {
    const char* name;
    std::vector<std::string> args;  // "PW" stands for the password file
    bool terminal;                  // the answers typed at a terminal, else one line of input
    long first_call_after;          // the first system call after the hash is made
};

class AfterHashing : public ::testing::TestWithParam<Held> {};

// The run is held by the tracer at the first system call after the hash is
// made, and again (in a second run) at its end, while its memory is read.
TEST_P(AfterHashing, NoCopyOfThePasswordIsLeftInMemory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to read the memory of a run that is not dumpable";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer keeps freed memory and maps terabytes of shadow";
#endif
    SKIP_WITHOUT_STRACE();
    const Held& c = GetParam();
    const std::string password = "Kb4-probe-of-the-stack-7Qz";
    for (long held : {c.first_call_after, long{SYS_exit_group}}) {
        ScratchDir dir;
        const std::string pw = dir / "pw";
        write_file(pw, "alice:" + crypt_of(password, "$6$abcdefgh") + "\n");
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(a == "PW" ? pw : a);
        }
        const char* call = held == SYS_fsync ? "fsync" : held == SYS_write ? "write" : "exit_group";
        Options options = under_strace(
            dir.path(), {"-e", "inject="s + call + ":delay_enter=60000000:when=1"}, c.terminal);
        // The run alone is traced and held: a child it forks (the mount scan's,
        // where another test keeps a namespace by a file) ends as it would.
        std::erase(options.prefix, "-f");
        if (!c.terminal) {
            options.input = password + "\n";
        }
        Session s(args, options);
        if (c.terminal) {
            ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
            s.type(password + "\r");
            ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
            s.type(password + "\r");
        }
        // The tracer's child, once it runs the program and is held.
        pid_t run = -1;
        for (int i = 0; i < 2000 && !held_at(run, held); ++i) {
            s.wait_for("\x01", 10ms);  // moves the run's output meanwhile
            run = child_of(s.pid());
        }
        ASSERT_TRUE(held_at(run, held)) << call << ": " << s.err();
        EXPECT_EQ(copies_in_memory(run, password), std::vector<std::string>{}) << "at " << call;
        ::kill(run, SIGKILL);
        ::kill(s.pid(), SIGKILL);
        s.finish();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AfterHashing,
    ::testing::Values(
        Held{"Sha512AtTheTerminal", {"--method=sha512", "-c", "PW", "alice"}, true, SYS_fsync},
        Held{"YescryptAtTheTerminal", {"--method=yescrypt", "-c", "PW", "alice"}, true, SYS_fsync},
        Held{"Sha512FromStdin", {"--method=sha512", "--stdin", "PW", "alice"}, false, SYS_fsync},
        Held{"VerifyFromStdin", {"--verify", "--stdin", "PW", "alice"}, false, SYS_write}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::testing

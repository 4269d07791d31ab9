// Faults at each step of a rewrite through the journal, injected with
// strace: a failure before the journal is on disk leaves the password file
// untouched and no journal; a failure after it leaves a journal that the next
// run recovers. Then a journal that the recovering run cannot use, what is
// written for each kind of change, the fallback where no journal can be made,
// and readers that race the updates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/fd.hpp"
#include "file/change.hpp"
#include "file/journal.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

const std::string REFUSED = std::string(PROMPTS) + "They don't match, sorry.\n";

// The leak check of a sanitized build cannot run under strace (ptrace).
const char* const NO_LEAK_CHECK = "ASAN_OPTIONS=detect_leaks=0";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at)) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
    return s;
}

// A password file of many entries in a directory of the kit's place (its
// name resolved, as strace -P and the journal's name want it), with TMPDIR
// beside it.
class Place {
public:
    Place() {
        fs::create_directory(dir_);
        std::string s = "# staff\n";
        for (int i = 0; i < 5000; ++i) {
            s += "user" + std::to_string(i) + ":abcdefghijklm\n";
            if (i == 2500) {
                s += "alice:nopqrstuvwxyz\n";
            }
        }
        old_ = s;
        write_file(pw_, old_);
    }
    const std::string& pw() const { return pw_; }
    const std::string& dir() const { return dir_; }
    const std::string& journal() const { return journal_; }
    const std::string& old() const { return old_; }
    std::string tmp() const { return base_ + "/tmp"; }
    Options options(std::vector<std::string> prefix = {}) const {
        Options o = inside(tmp());
        o.terminal = false;
        o.prefix = std::move(prefix);
        o.env.push_back(NO_LEAK_CHECK);
        return o;
    }
    // Whether the file holds what an update (or -c) for alice with "secret" gives.
    bool is_new(bool create) const {
        std::string content = read_file(pw_);
        std::string hash = hash_of(content, "alice");
        if (!hash_matches(hash, "secret")) {
            return false;
        }
        return content == (create ? "alice:" + hash + "\n"
                                  : replaced(old_, "alice:nopqrstuvwxyz", "alice:" + hash));
    }
    bool is_old() const { return read_file(pw_) == old_; }
    std::string expand(const std::string& text) const {
        return replaced(replaced(text, "{J}", journal_), "{P}", pw_);
    }
    // A run whose dialogue fails: only the recovery can change the file.
    Outcome next_run() const { return run_script({pw_, "alice"}, "one\ntwo\n", options()); }
    std::string recovered() const {
        return "Recovered an interrupted update of passwd file " + pw_ + ".\n";
    }

private:
    ::quillet::testing::Place scratch_{Mode::create_new};
    std::string base_ = scratch_.dir();
    std::string dir_ = base_ + "/etc";
    std::string pw_ = dir_ + "/pw";
    std::string journal_ = dir_ + "/.pw.quillet-journal";
    std::string old_;
};

enum class Target { journal, directory, file, any };
enum class After { old_content, new_content, neither };

struct StepFault {
    const char* name;
    bool create;
    Target target;
    const char* call;
    const char* fault;  // strace's inject action
    int when;
    const char* message;  // the run's last line ({J} journal, {P} file), "" when killed
    After after;          // the file after the run
    bool journal_left;
    bool fails = true;     // else the run goes on without a journal, and succeeds
    bool in_place = true;  // given --in-place (create mode would else go by rename)
};

void PrintTo(const StepFault& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> strace_prefix(const Place& p, Target target, const std::string& call,
                                       const std::string& fault, int when) {
    const std::string& path = target == Target::journal     ? p.journal()
                              : target == Target::directory ? p.dir()
                                                            : p.pw();
    std::vector<std::string> prefix{"strace", "-f", "-qq", "-o", "/dev/null"};
    if (target != Target::any) {
        prefix.insert(prefix.end(), {"-P", path});
    }
    prefix.insert(prefix.end(), {"-e", "trace=" + call, "-e",
                                 "inject=" + call + ":" + fault + ":when=" + std::to_string(when)});
    return prefix;
}

// An update for alice with "secret" whose first write into the password file
// fails: it leaves a complete journal, from which the next run recovers.
Outcome leave_journal(const Place& p) {
    return run_script({p.pw(), "alice"}, "secret\nsecret\n",
                      p.options(strace_prefix(p, Target::file, "pwrite64", "error=EIO", 1)));
}

class FaultAtStep : public ::testing::TestWithParam<StepFault> {};

TEST_P(FaultAtStep, LeavesTheFileUntouchedOrAJournalThatTheNextRunRecovers) {
    SKIP_WITHOUT_STRACE_PATHS();
    const StepFault& c = GetParam();
    Place p;
    std::vector<std::string> args{p.pw(), "alice"};
    if (c.create) {
        args.insert(args.begin(), "-c");
        if (c.in_place) {
            args.insert(args.begin(), "--in-place");
        }
    }
    Outcome r = run_script(args, "secret\nsecret\n",
                           p.options(strace_prefix(p, c.target, c.call, c.fault, c.when)));

    const bool killed = std::string(c.fault).starts_with("signal=");
    if (killed) {
        EXPECT_NE(r.status, 0);
    } else if (!c.fails) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, PROMPTS);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, PROMPTS + p.expand(c.message) + "\n");
    }
    switch (c.after) {
        case After::old_content:
            EXPECT_TRUE(p.is_old()) << "the file has changed";
            break;
        case After::new_content:
            EXPECT_TRUE(p.is_new(c.create)) << "the file does not hold the new content";
            break;
        case After::neither:
            EXPECT_FALSE(p.is_old() || p.is_new(c.create));
            break;
    }
    EXPECT_EQ(exists(p.journal()), c.journal_left);
    if (!killed) {
        EXPECT_TRUE(fs::is_empty(p.tmp()));
    }

    Outcome next = p.next_run();
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.err, (c.journal_left ? p.recovered() : "") + REFUSED);
    if (c.journal_left) {
        EXPECT_TRUE(p.is_new(c.create)) << "the journal did not complete the change";
    } else {
        EXPECT_TRUE(c.after == After::old_content ? p.is_old() : p.is_new(c.create));
    }
    EXPECT_FALSE(exists(p.journal()));
    EXPECT_EQ(names_in(p.dir()), std::vector<std::string>{"pw"});  // nothing left beside it
}

const char* const WRITE_JOURNAL_EIO = "Could not write journal {J}: Input/output error";
const char* const READ_FILE_EIO = "Could not read passwd file {P}: Input/output error";
const char* const WRITE_FILE_EIO =
    "Could not write passwd file {P}: Input/output error; the next run on it completes the "
    "change from {J}";
const char* const REMOVE_JOURNAL_EIO = "Could not remove journal {J}: Input/output error";
const char* const WRITE_FILE_EIO_ONLY = "Could not write passwd file {P}: Input/output error";
const char* const WRITE_FILE_ENOSPC = "Could not write passwd file {P}: No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultAtStep,
    ::testing::Values(
        // Before the journal is on disk: nothing changes, no journal stays.
        // (The first openat of the journal is the recovery's look for one.)
        // (The ninth status of the file is the one its journal records.)
        StepFault{"FileStatusForTheJournal", false, Target::file, "%fstat", "error=EIO", 9,
                  READ_FILE_EIO, After::old_content, false},
        StepFault{"JournalCreated", false, Target::journal, "openat", "error=EIO", 2,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        StepFault{"JournalHeaderWritten", false, Target::journal, "pwrite64", "error=EIO", 1,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        StepFault{"JournalBytesWritten", false, Target::journal, "pwrite64", "error=EIO", 2,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        StepFault{"JournalChecksumWritten", false, Target::journal, "pwrite64", "error=EIO", 3,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        StepFault{"JournalSynced", false, Target::journal, "fsync", "error=EIO", 1,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        StepFault{"JournalDirectorySynced", false, Target::directory, "fsync", "error=EIO", 1,
                  WRITE_JOURNAL_EIO, After::old_content, false},
        // No room for the journal: the run goes on without one, through the
        // synced temporary file.
        StepFault{"NoRoomToMakeTheJournal", false, Target::journal, "openat", "error=ENOSPC", 2, "",
                  After::new_content, false, false},
        StepFault{"NoRoomInTheJournal", false, Target::journal, "pwrite64", "error=EDQUOT", 2, "",
                  After::new_content, false, false},
        StepFault{"NoRoomToSyncTheJournal", false, Target::journal, "fsync", "error=ENOSPC", 1, "",
                  After::new_content, false, false},
        StepFault{"KilledBeforeTheJournalIsSynced", false, Target::journal, "fsync",
                  "signal=SIGKILL", 1, "", After::old_content, true},
        // After: the journal stays and the next run completes the change.
        StepFault{"FileWritten", false, Target::file, "pwrite64", "error=EIO", 1, WRITE_FILE_EIO,
                  After::old_content, true},
        StepFault{"FileCut", false, Target::file, "ftruncate", "error=EIO", 1, WRITE_FILE_EIO,
                  After::new_content, true},
        StepFault{"FileSynced", false, Target::file, "fsync", "error=EIO", 1, WRITE_FILE_EIO,
                  After::new_content, true},
        StepFault{"KilledBeforeTheFileIsWritten", false, Target::file, "pwrite64", "signal=SIGKILL",
                  1, "", After::old_content, true},
        StepFault{"KilledBeforeTheFileIsCut", false, Target::file, "ftruncate", "signal=SIGKILL", 1,
                  "", After::new_content, true},
        StepFault{"JournalRemoved", false, Target::journal, "unlinkat", "error=EIO", 1,
                  REMOVE_JOURNAL_EIO, After::new_content, true},
        StepFault{"DirectorySyncedAfterTheRemoval", false, Target::directory, "fsync", "error=EIO",
                  2, REMOVE_JOURNAL_EIO, After::new_content, false},
        // Create mode over a file of many entries: the old content or the one
        // new entry, never the entry followed by what is left of the old.
        StepFault{"CreateCut", true, Target::file, "ftruncate", "error=EIO", 1, WRITE_FILE_EIO,
                  After::old_content, true},
        StepFault{"CreateWritten", true, Target::file, "pwrite64", "error=EIO", 1, WRITE_FILE_EIO,
                  After::neither, true},
        StepFault{"CreateSynced", true, Target::file, "fsync", "error=EIO", 1, WRITE_FILE_EIO,
                  After::new_content, true},
        StepFault{"CreateKilledBeforeTheCut", true, Target::file, "ftruncate", "signal=SIGKILL", 1,
                  "", After::old_content, true},
        StepFault{"CreateKilledBetweenTheCutAndTheWrite", true, Target::file, "pwrite64",
                  "signal=SIGKILL", 1, "", After::neither, true},
        StepFault{"CreateKilledBeforeTheSync", true, Target::file, "fsync", "signal=SIGKILL", 1, "",
                  After::new_content, true},
        // By rename (create mode over many entries): before the rename the old
        // file is whole and nothing stays beside it once the next run has
        // looked; after it, the new content.
        // (The fourth open in the directory: after the file's two and the
        // journal's look.)
        StepFault{"RenameNewFileMade", true, Target::directory, "openat", "error=EIO", 4,
                  WRITE_FILE_EIO_ONLY, After::old_content, false, true, false},
        StepFault{"RenameNewFileWritten", true, Target::any, "pwrite64", "error=ENOSPC", 1,
                  WRITE_FILE_ENOSPC, After::old_content, false, true, false},
        // A mode the new file cannot be given: in place instead.
        StepFault{"RenameModeRefused", true, Target::any, "fchmod", "error=EPERM", 1, "",
                  After::new_content, false, false, false},
        StepFault{"RenameNewFileSynced", true, Target::any, "fsync", "error=EIO", 1,
                  WRITE_FILE_EIO_ONLY, After::old_content, false, true, false},
        StepFault{"RenameNewFileNamed", true, Target::any, "linkat", "error=EIO", 1,
                  WRITE_FILE_EIO_ONLY, After::old_content, false, true, false},
        StepFault{"KilledBeforeTheRename", true, Target::any, "renameat", "signal=SIGKILL", 1, "",
                  After::old_content, false, true, false},
        StepFault{"Renamed", true, Target::any, "renameat", "error=EIO", 1, WRITE_FILE_EIO_ONLY,
                  After::old_content, false, true, false},
        StepFault{"RenameRefusedAsBusy", true, Target::any, "renameat", "error=EBUSY", 1, "",
                  After::new_content, false, false, false},
        StepFault{"DirectorySyncedAfterTheRename", true, Target::any, "fsync", "error=EIO", 2,
                  WRITE_FILE_EIO_ONLY, After::new_content, false, true, false},
        StepFault{"KilledBeforeTheDirectoryIsSynced", true, Target::any, "fsync", "signal=SIGKILL",
                  2, "", After::new_content, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Create mode that made the file and then fails to write it: the file goes,
// as a failed create's new file always does, and its journal with it, so that
// no later run completes an entry that was never made.
TEST(NewFileCreate, ThatFailsToWriteLeavesNeitherFileNorJournal) {
    SKIP_WITHOUT_STRACE_PATHS();
    Place p;
    fs::remove(p.pw());
    Outcome r = run_script({"-c", p.pw(), "alice"}, "secret\nsecret\n",
                           p.options(strace_prefix(p, Target::file, "pwrite64", "error=EIO", 1)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(PROMPTS) +
                         p.expand(WRITE_FILE_EIO).substr(0, p.expand(WRITE_FILE_EIO).find(';')) +
                         "\n");
    EXPECT_FALSE(exists(p.pw()));
    EXPECT_FALSE(exists(p.journal()));
    EXPECT_TRUE(fs::is_empty(p.dir()));
}

// A file size limit that the new content fits but its journal (a few bytes
// longer) does not: the run goes on without a journal, and succeeds.
TEST(FileSizeLimit, AboveTheContentButBelowItsJournalGoesWithoutAJournal) {
    Place p;
    write_file(p.pw(), "bob:abcdefghijklm\nalice:nopqrstuvwxyz\n");
    Options o = p.options({"prlimit", "--fsize=40", "--"});
    Outcome r = run_script({"-c", p.pw(), "alice"}, "secret\nsecret\n", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    const std::string content = read_file(p.pw());
    EXPECT_EQ(content, "alice:" + hash_of(content, "alice") + "\n");
    EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret"));
    EXPECT_FALSE(exists(p.journal()));
}

// A directory that may be written but not read (a drop box) cannot be opened
// to be synced: the file system is synced instead, and the run succeeds. (The
// opens traced: the password file, the look for a journal, the journal made,
// then the directory twice.)
TEST(DropBox, DirectoryIsSyncedThroughTheFileSystem) {
    SKIP_WITHOUT_STRACE_PATHS();
    Place p;
    const std::string log = p.tmp() + "/../strace.log";
    Outcome r = run_script(
        {p.pw(), "alice"}, "secret\nsecret\n",
        p.options({"strace", "-f", "-qq", "-o", log, "-P", p.dir(), "-P", p.pw(), "-P", p.journal(),
                   "-e", "trace=openat,syncfs", "-e", "inject=openat:error=EACCES:when=4+"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    EXPECT_TRUE(p.is_new(false));
    EXPECT_FALSE(exists(p.journal()));
    // Both syncs of the directory (after the journal is made, and after it
    // is removed) found it unopenable, and went through the file system.
    const std::string trace = read_file(log);
    std::size_t refused = 0;
    for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos;
         at = trace.find("(INJECTED)", at + 1)) {
        ++refused;
    }
    EXPECT_EQ(refused, 2U) << trace;
    std::istringstream lines(trace);
    std::size_t synced = 0;
    for (std::string line; std::getline(lines, line);) {
        synced += line.find("syncfs(") != std::string::npos && line.ends_with(" = 0") ? 1 : 0;
    }
    EXPECT_EQ(synced, 2U) << trace;
}

// The fsync calls of a run traced with strace -y into `log` that went to a
// file whose path begins with `prefix`.
std::size_t syncs_of(const std::string& log, const std::string& prefix) {
    std::istringstream lines(read_file(log));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        n +=
            line.find("fsync(") != std::string::npos && line.find("<" + prefix) != std::string::npos
                ? 1
                : 0;
    }
    return n;
}

// With a journal the temporary file is written and never synced: the journal
// holds what the password file still lacks.
TEST(TemporaryFile, IsNotSyncedBesideAJournal) {
    SKIP_WITHOUT_STRACE_PATHS();
    Place p;
    const std::string log = p.tmp() + "/../strace.log";
    Outcome r = run_script(
        {p.pw(), "alice"}, "secret\nsecret\n",
        p.options({"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(p.is_new(false));
    EXPECT_EQ(syncs_of(log, p.tmp() + "/quillet"), 0U) << read_file(log);
    EXPECT_EQ(syncs_of(log, p.journal()), 1U) << read_file(log);
    EXPECT_EQ(syncs_of(log, p.pw()), 1U) << read_file(log);
}

// Options for a run in `dir` (its TMPDIR too) from a pipe under strace, whose
// output goes to `log`, with `fault` injected into `call`.
Options injected(const std::string& dir, const std::string& log, const std::string& call,
                 const std::string& fault) {
    Options o = inside(dir);
    o.terminal = false;
    o.env.push_back(NO_LEAK_CHECK);
    o.prefix = {"strace",
                "-f",
                "-qq",
                "-o",
                log,
                "-e",
                "trace=" + call,
                "-e",
                "inject=" + call + ":" + fault};
    return o;
}

// The lock goes with the password file's descriptor, and only after the
// journal is removed: a run that takes the lock between the two would take
// the journal for one left by a crash. The order of the calls, traced (the
// names they take are read from a run that is not dumpable: as root).
TEST(Journal, IsRemovedBeforeTheLockIsLetGo) {
    SKIP_WITHOUT_STRACE_PATHS();  // the journal's name is read from the run's memory
    Place p;
    const std::string log = p.tmp() + "/../strace.log";
    Outcome r = run_script(
        {p.pw(), "alice"}, "secret\nsecret\n",
        p.options({"strace", "-f", "-qq", "-o", log, "-e", "trace=flock,close,unlink,unlinkat"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(p.is_new(false));
    // Removed by its path or by its name in its directory's descriptor.
    const std::string journal_name = "\"" + p.journal().substr(p.journal().rfind('/') + 1) + "\"";
    std::istringstream calls(read_file(log));
    std::string fd;        // of the exclusive lock
    bool removed = false;  // the journal, so far
    bool let_go = false;   // the lock, before the journal was removed
    for (std::string line; std::getline(calls, line);) {
        const std::size_t lock = line.find("flock(");
        if (fd.empty() && lock != std::string::npos && line.find("LOCK_EX") != std::string::npos) {
            fd = line.substr(lock + 6, line.find(',', lock) - lock - 6);
        } else if (line.find("unlink") != std::string::npos && line.ends_with("= 0") &&
                   line.find(journal_name) != std::string::npos) {
            removed = true;
        } else if (!fd.empty() && !removed &&
                   (line.find("close(" + fd + ")") != std::string::npos ||
                    line.find("flock(" + fd + ", LOCK_UN") != std::string::npos)) {
            let_go = true;
        }
    }
    ASSERT_FALSE(fd.empty()) << read_file(log);
    EXPECT_TRUE(removed) << read_file(log);
    EXPECT_FALSE(let_go) << read_file(log);
}

// The bytes the temporary file takes unchanged from the password file are
// copied in the kernel (copy_file_range) where it can; across file systems
// (a password file on a tmpfs, TMPDIR on another) the kernel refuses with
// EXDEV, and they go through a buffer instead.
TEST(TemporaryFile, IsCompletedThroughABufferAcrossFileSystems) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    std::string rest;
    for (int i = 0; i < 20000; ++i) {
        rest += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    write_file(pw, "alice:abcdefghijklm\n" + rest);
    const std::string log = dir / "strace.log";
    const Options o = injected(make_dir(dir, "tmp"), log, "copy_file_range", "error=EXDEV");
    Outcome r =
        run_script({"--in-place", "--stdin", "--method=yescrypt", pw, "alice"}, "secret\n", o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(log).find("EXDEV"), std::string::npos) << "no copy was refused";
    const std::string now = read_file(pw);
    EXPECT_TRUE(verifies(hash_of(now, "alice"), "secret"));
    EXPECT_EQ(now, "alice:" + hash_of(now, "alice") + "\n" + rest);
}

// ---------------------------------------------------------------------------
// Short writes: a write that puts fewer bytes than it was given is not the
// whole of them.

// A file size limit a few bytes short of the journal's length cuts the write
// of its checksum short, and the next write fails: no journal, and the run
// goes on with the temporary file kept. Killed then, just before it writes
// the file, each run leaves either a journal from which the next run
// completes the change, or the new content in the temporary file: never a
// journal cut short, which the next run would discard, change and all.
TEST(ShortWrite, OfTheJournalIsNotTakenForAWholeOne) {
    SKIP_WITHOUT_STRACE_PATHS();
    ScratchDir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string tmp = base + "/tmp";
    const std::string pw = base + "/pw";
    const std::string journal = base + "/.pw.quillet-journal";
    fs::create_directory(tmp);
    // No byte of a new hash is '*': the change is the 13 bytes of the hash,
    // and its journal 88 + 2 * 13 + 4 = 118 bytes long.
    const std::string old = "alice:*************\n";
    for (int limit = 110; limit <= 120; ++limit) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        write_file(pw, old);
        Options o = inside(tmp);
        o.terminal = false;
        o.env.push_back(NO_LEAK_CHECK);
        o.prefix = {"prlimit", "--fsize=" + std::to_string(limit),
                    "--",      "strace",
                    "-f",      "-qq",
                    "-o",      "/dev/null",
                    "-P",      pw,
                    "-e",      "trace=pwrite64",
                    "-e",      "inject=pwrite64:signal=SIGKILL:when=1"};
        Outcome killed = run_script({"--stdin", pw, "alice"}, "secret\n", o);
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        ASSERT_EQ(read_file(pw), old);
        std::vector<std::string> kept = names_in(tmp);
        if (exists(journal)) {
            EXPECT_TRUE(kept.empty());
            Options next = inside(tmp);
            next.terminal = false;
            Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "secret\n", next);
            EXPECT_EQ(r.err, "Recovered an interrupted update of passwd file " + pw + ".\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_FALSE(exists(journal));
        } else {
            ASSERT_EQ(kept.size(), 1U);
            EXPECT_TRUE(kept[0].starts_with("quillet")) << kept[0];
            write_file(pw, read_file(tmp + "/" + kept[0]));
            fs::remove(tmp + "/" + kept[0]);
        }
        const std::string now = read_file(pw);
        EXPECT_EQ(now.size(), old.size());
        EXPECT_TRUE(hash_matches(hash_of(now, "alice"), "secret")) << now;
    }
}

// A recovery whose write into the password file puts only some of the bytes
// (the first four, which a run that ended had already written: strace's
// injected result stands for the kernel's) writes the rest after them.
TEST(ShortWrite, IntoThePasswordFileIsFollowedByTheRest) {
    SKIP_WITHOUT_STRACE();
    ScratchDir scratch;
    const std::string pw = scratch / "pw";
    const std::string old = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\ncarol:0123456789ab\n";
    const std::string hash = crypt_of("secret", "ab");
    const std::string next = replaced(old, "alice:nopqrstuvwxyz", "alice:" + hash);
    Difference change;
    {
        Fd fd(::open(pw.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        write_file(pw, old);
        const Content content(next);
        change = find_change(fd.get(), "passwd file " + pw, content);
        ASSERT_GT(change.count(), 4);
        ASSERT_TRUE(journal::Journal::write(journal::path_for(pw), change, content, fd.get(),
                                            "passwd file " + pw, false)
                        .made());
    }
    // The first four bytes of the change are in the file already.
    std::string partly = old;
    partly.replace(static_cast<std::size_t>(change.offset), 4,
                   next.substr(static_cast<std::size_t>(change.offset), 4));
    write_file(pw, partly);
    const Options o = injected(scratch.path(), "/dev/null", "pwrite64", "retval=4:when=1");
    Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "secret\n", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Recovered an interrupted update of passwd file " + pw + ".\n");
    EXPECT_EQ(read_file(pw), next);
    EXPECT_FALSE(exists(journal::path_for(pw)));
}

// ---------------------------------------------------------------------------
// Where no journal can be made in either place, for a user of any kind: the
// file's name leaves no room for the journal's beside it, and TMPDIR holds at
// the shared journal's name a file that no run may trust (or is not there).

class NoJournal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tmp_);
        write_file(pw_, OLD);
    }
    // A file that anyone may write, at the shared journal's name.
    void block_shared_journal() const {
        struct stat st {};
        ASSERT_EQ(::stat(pw_.c_str(), &st), 0);
        const std::string blocked = tmp_ + "/quillet-journal-" + std::to_string(st.st_dev) + "-" +
                                    std::to_string(st.st_ino);
        write_file(blocked, "anyone's\n");
        ASSERT_EQ(::chmod(blocked.c_str(), 0666), 0);
    }
    Options options(const std::string& tmpdir, std::vector<std::string> strace) const {
        Options o;
        o.cwd = base_;
        o.env.push_back("TMPDIR=" + tmpdir);
        o.terminal = false;
        o.prefix = {"strace", "-f", "-qq"};
        o.prefix.insert(o.prefix.end(), strace.begin(), strace.end());
        o.env.push_back(NO_LEAK_CHECK);
        return o;
    }

    const std::string OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";
    ScratchDir scratch_;
    std::string base_ = fs::canonical(scratch_.path()).string();
    std::string tmp_ = base_ + "/tmp";
    std::string pw_ = base_ + "/" + std::string(250, 'p');  // ".<name>.quillet-journal" is too long
};

// The temporary file then holds the only copy of the new content until the
// file is on disk: a failure to sync it ends the run before the file changes.
TEST_F(NoJournal, AFailedSyncOfTheTemporaryFileEndsTheRunBeforeTheFileChanges) {
    SKIP_WITHOUT_STRACE();
    block_shared_journal();
    const std::vector<std::string> before = names_in(tmp_);
    // The first fsync of the run is the temporary file's.
    Outcome r = run_script({"--stdin", pw_, "alice"}, "secret\n",
                           options(tmp_, {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                                          "inject=fsync:error=EIO:when=1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write temp file in " + tmp_ + ": Input/output error\n");
    EXPECT_EQ(read_file(pw_), OLD);
    EXPECT_EQ(names_in(tmp_), before);
    // Unhindered, the same run goes without a journal and succeeds.
    Outcome ok = run_script({"--stdin", pw_, "alice"}, "secret\n",
                            options(tmp_, {"-o", "/dev/null", "-e", "trace=none"}));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(hash_matches(hash_of(read_file(pw_), "alice"), "secret"));
    EXPECT_EQ(names_in(tmp_), before);
}

// A failure once the file has begun to change names the kept temporary file,
// which holds the new content and which only the run's user may read.
TEST_F(NoJournal, AFailedSyncOfTheFileNamesTheKeptTemporaryFile) {
    SKIP_WITHOUT_STRACE();
    block_shared_journal();
    // The temporary file's fsync, then the password file's.
    Outcome r = run_script({"--stdin", pw_, "alice"}, "secret\n",
                           options(tmp_, {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                                          "inject=fsync:error=EIO:when=2"}));
    EXPECT_EQ(r.status, 1);
    const std::string kept = "; its new content is kept in ";
    const std::size_t at = r.err.find(kept);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, at), "Could not write passwd file " + pw_ + ": Input/output error");
    const std::string name = r.err.substr(at + kept.size(), r.err.size() - at - kept.size() - 1);
    EXPECT_TRUE(name.starts_with(tmp_ + "/quillet")) << name;
    const std::string content = read_file(name);
    EXPECT_EQ(content, replaced(OLD, "alice:nopqrstuvwxyz", "alice:" + hash_of(content, "alice")));
    EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret"));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// A file that the run makes is on disk only once its directory entry is;
// without a journal (whose directory sync would put the entry there too) the
// run syncs the directory itself.
TEST_F(NoJournal, ANewFileHasItsDirectorySynced) {
    SKIP_WITHOUT_STRACE();
    fs::remove(pw_);
    const std::string log = base_ + "/strace.log";
    Outcome r = run_script(
        {"-c", "--stdin", pw_, "alice"}, "secret\n",
        options(base_ + "/missing", {"-o", log, "-e", "trace=openat,fsync,syncfs,unlink"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string content = read_file(pw_);
    EXPECT_EQ(content, "alice:" + hash_of(content, "alice") + "\n");
    // The fsync of a descriptor that an open of the directory gave: "."
    // through the descriptor the run keeps of it (its other opens of
    // directories are O_PATH, which cannot be synced). (A tracer without root
    // sees no paths in a run that keeps itself out of dumps: there a
    // directory's open shows only its flags.)
    std::istringstream lines(read_file(log));
    const std::string named = ", \".\", ";
    const std::string unnamed = ", 0x";
    std::string dir_fd;
    std::size_t synced = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t result = line.rfind(") = ");
        if (line.find("openat(") != std::string::npos && result != std::string::npos) {
            const std::string fd = line.substr(result + 4);
            if (line.find("O_DIRECTORY") != std::string::npos &&
                line.find("O_PATH") == std::string::npos &&
                (line.find(named) != std::string::npos ||
                 line.find(unnamed) != std::string::npos)) {
                dir_fd = fd;
            } else if (fd == dir_fd) {
                dir_fd.clear();
            }
        }
        synced += !dir_fd.empty() && line.find("fsync(" + dir_fd + ")") != std::string::npos &&
                  line.ends_with("= 0");
    }
    EXPECT_GE(synced, 1U) << read_file(log);
    // No journal was made, nor anything else.
    EXPECT_EQ(names_in(base_),
              (std::vector<std::string>{fs::path(pw_).filename(), "strace.log", "tmp"}));
}

// ---------------------------------------------------------------------------
// A journal that the recovering run cannot read or apply ends that run, and
// is kept for a later one; nothing else changes.

struct RecoveryFault {
    const char* name;
    Target target;
    const char* call;
    int when;
    const char* message;
};

void PrintTo(const RecoveryFault& c, std::ostream* os) {
    *os << c.name;
}

class FaultInRecovery : public ::testing::TestWithParam<RecoveryFault> {};

TEST_P(FaultInRecovery, EndsTheRunAndKeepsTheJournal) {
    SKIP_WITHOUT_STRACE_PATHS();
    const RecoveryFault& c = GetParam();
    Place p;
    Outcome failed = leave_journal(p);
    ASSERT_EQ(failed.status, 1) << failed.err;
    ASSERT_TRUE(exists(p.journal()));
    const std::string journal = read_file(p.journal());

    Outcome r = run_script({p.pw(), "alice"}, "other\nother\n",
                           p.options(strace_prefix(p, c.target, c.call, "error=EIO", c.when)));

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, p.expand(c.message) + "\n");  // before any prompt
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(p.journal()), journal);
    EXPECT_TRUE(fs::is_empty(p.tmp()));

    Outcome next = p.next_run();
    EXPECT_EQ(next.err, p.recovered() + REFUSED);
    EXPECT_TRUE(p.is_new(false));
    EXPECT_FALSE(exists(p.journal()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInRecovery,
    ::testing::Values(
        RecoveryFault{"JournalRead", Target::journal, "pread64", 1,
                      "Could not read journal {J}: Input/output error"},
        RecoveryFault{"FileWritten", Target::file, "pwrite64", 1,
                      "Could not recover passwd file {P} from journal {J}: Input/output error"},
        RecoveryFault{"FileSynced", Target::file, "fsync", 1,
                      "Could not recover passwd file {P} from journal {J}: Input/output error"},
        RecoveryFault{"JournalRemoved", Target::journal, "unlinkat", 1,
                      "Could not remove journal {J}: Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every form of run recovers a journal that an earlier run left, before it
// reads the file: the readers (--verify, under its shared lock) as well as
// the forms that change it.

struct FormAfter {
    const char* name;
    std::vector<std::string> args;  // {P} the password file, {L} the list
    const char* input;
    int status;
    const char* out;
    bool alice_recovered;  // alice's entry then holds the hash of "secret"
    const char* gone;      // a line that must be gone afterwards, or ""
};

void PrintTo(const FormAfter& c, std::ostream* os) {
    *os << c.name;
}

class RecoveredBy : public ::testing::TestWithParam<FormAfter> {};

TEST_P(RecoveredBy, TheNextRunOfAnyForm) {
    SKIP_WITHOUT_STRACE_PATHS();
    const FormAfter& c = GetParam();
    Place p;
    Outcome failed = leave_journal(p);
    ASSERT_EQ(failed.status, 1) << failed.err;
    ASSERT_TRUE(exists(p.journal()));
    ASSERT_TRUE(p.is_old());
    const std::string list = p.tmp() + "/../list";
    write_file(list, "user1:other\n");

    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(a == "{L}" ? list : p.expand(a));
    }
    Outcome r = run_script(args, c.input, p.options());

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(p.recovered())) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;  // the dialogue's line ends follow
    EXPECT_FALSE(exists(p.journal()));
    const std::string content = read_file(p.pw());
    if (c.alice_recovered) {
        EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret")) << "not recovered";
    }
    if (*c.gone != '\0') {
        EXPECT_EQ(content.find(c.gone), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Journal, RecoveredBy,
    ::testing::Values(
        FormAfter{"Verify",
                  {"--verify", "--stdin", "{P}", "alice"},
                  "secret\n",
                  0,
                  "Password for user alice is correct.\n",
                  true,
                  ""},
        FormAfter{
            "VerifyWrong", {"--verify", "--stdin", "{P}", "alice"}, "nopqrstu\n", 1, "", true, ""},
        FormAfter{"Update",
                  {"{P}", "user1"},
                  "other\nother\n",
                  0,
                  "Changing password for user user1\n",
                  true,
                  "user1:abcdefghijklm"},
        FormAfter{"Delete",
                  {"--delete", "{P}", "user1"},
                  "",
                  0,
                  "Deleting user user1\n",
                  true,
                  "\nuser1:"},
        FormAfter{"Batch",
                  {"--batch", "{P}", "{L}"},
                  "",
                  0,
                  "Changing password for user user1\n",
                  true,
                  "user1:abcdefghijklm"},
        FormAfter{"Create",
                  {"-c", "{P}", "alice"},
                  "other\nother\n",
                  0,
                  "Adding password for alice.\n",
                  false,
                  "user1:"},
        FormAfter{"BatchCreate",
                  {"--batch", "-c", "{P}", "{L}"},
                  "",
                  0,
                  "Adding password for user1.\n",
                  false,
                  "alice:"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Only the bytes that change are written to the password file: every pwrite
// to it (seen by strace) lies in the change, and the bytes before the first
// difference are never written.

struct Written {
    const char* name;
    const char* user;
    const char* old_entry;    // alice's entry in the old file (in the middle)
    std::size_t from_entry;   // where the first write starts, from alice's entry
                              // (npos: at the old end)
    long long length_change;  // of the file
    bool to_the_end;          // the writes reach the end of the new content
    bool in_place = false;    // given --in-place (a change that moves bytes goes by rename else)
};

void PrintTo(const Written& c, std::ostream* os) {
    *os << c.name;
}

class OnlyChangedBytes : public ::testing::TestWithParam<Written> {};

TEST_P(OnlyChangedBytes, AreWritten) {
    SKIP_WITHOUT_STRACE_PATHS();
    const Written& c = GetParam();
    Place p;
    std::string old = replaced(p.old(), "alice:nopqrstuvwxyz", c.old_entry);
    write_file(p.pw(), old);
    const std::string log = p.tmp() + "/../strace.log";
    std::vector<std::string> args{p.pw(), c.user};
    if (c.in_place) {
        args.insert(args.begin(), "--in-place");
    }
    Outcome r =
        run_script(args, "secret\nsecret\n",
                   p.options({"strace", "-f", "-qq", "-o", log, "-s", "0", "-P", p.pw(), "-e",
                              "trace=pwrite64,write,writev,pwritev,copy_file_range"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = read_file(p.pw());
    ASSERT_EQ(static_cast<long long>(now.size()),
              static_cast<long long>(old.size()) + c.length_change);

    // Which bytes the writes covered: lines "PID pwrite64(FD, ""..., N, OFFSET) = N".
    std::istringstream lines(read_file(log));
    std::size_t first = now.size();
    std::size_t end = 0;
    std::size_t total = 0;
    int calls = 0;
    for (std::string line; std::getline(lines, line);) {
        std::size_t call = line.find("pwrite64(");
        std::size_t data = line.find("\"\"", call);
        std::size_t args = line.find(", ", data);
        std::size_t n = 0;
        std::size_t at = 0;
        long long result = -1;
        ASSERT_TRUE(call != std::string::npos && data != std::string::npos &&
                    args != std::string::npos &&
                    std::sscanf(line.c_str() + args, ", %zu, %zu) = %lld", &n, &at, &result) == 3)
            << "another write to the file: " << line;
        ASSERT_EQ(result, static_cast<long long>(n)) << line;
        first = std::min(first, at);
        end = std::max(end, at + n);
        total += n;
        ++calls;
    }
    const std::size_t entry = old.find(c.old_entry);
    const std::size_t start = c.from_entry == std::string::npos ? old.size() : entry + c.from_entry;
    ASSERT_GT(calls, 0);
    EXPECT_EQ(first, start);
    if (c.to_the_end) {
        EXPECT_EQ(end, now.size());
    } else {
        EXPECT_LE(end, start + 13);  // the hash and nothing else
    }
    EXPECT_EQ(total, end - first);
    // The bytes before the first write are the old ones.
    EXPECT_EQ(now.substr(0, first), old.substr(0, first));
}

INSTANTIATE_TEST_SUITE_P(
    Journal, OnlyChangedBytes,
    ::testing::Values(
        // Another salt and hash of the same length: at most the 13 bytes of the
        // hash (fewer when its first bytes happen to be the same).
        Written{"SameLength", "alice",
                "alice:\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
                "\x01\x01\x01",
                6, 0, false},
        Written{"Append", "carol", "alice:nopqrstuvwxyz", std::string::npos, 20, true},
        Written{"LongerEntry", "alice", "alice:*", 6, 12, true, true},
        // The old hash begins with "*", which no new one does, so the
        // first byte written is its first, whatever the new salt.
        Written{"ShorterEntry", "alice", "alice:*opqrstuvwxyzABCDEFGHIJ", 6, -10, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Where the run may write the file but not make one beside it, it goes the
// old way: the temporary file is put on disk and kept until the password
// file is, and named when writing it fails. Run as nobody through setpriv.

class Unprivileged : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to set up a directory that another user may not write";
        }
        if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true "
                        ">/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "setpriv cannot run a command as nobody:nogroup here";
        }
        ::chmod(base_.c_str(), 0755);
        fs::create_directory(dir_);  // root's, 0755: nobody may not make files here
        ::chmod(dir_.c_str(), 0755);
        fs::create_directory(tmp_);
        ::chmod(tmp_.c_str(), 01777);
        binary_ = base_ + "/quillet";
        fs::copy_file(program(), binary_);
        ::chmod(binary_.c_str(), 0755);
        write_file(pw_, OLD);
        ::chown(pw_.c_str(), 65534, 65534);
        fs::create_directory(state_);  // nobody's own place for shared journals
        ::chown(state_.c_str(), 65534, 65534);
    }

    Options as_nobody(std::vector<std::string> more = {}) const {
        Options o = inside(tmp_);
        o.env.push_back("QUILLET_STATE_DIR=" + state_);
        o.terminal = false;
        o.binary = binary_;
        // A tracer given in `more` runs as root, before setpriv: the run keeps
        // itself out of dumps, so that a tracer of its own user could not see
        // the paths of its descriptors.
        o.prefix = std::move(more);
        for (const char* word :
             {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}) {
            o.prefix.emplace_back(word);
        }
        o.env.push_back(NO_LEAK_CHECK);
        return o;
    }

    // The journal's name in nobody's state directory, for the password file.
    std::string shared_journal() const {
        struct stat st {};
        EXPECT_EQ(::stat(pw_.c_str(), &st), 0);
        return state_ + "/quillet-journal-" + std::to_string(st.st_dev) + "-" +
               std::to_string(st.st_ino);
    }
    // Another user's file holds the journal's name in the state directory, so
    // that no journal can be made anywhere: the run goes on as without one.
    void block_shared_journal() const {
        write_file(shared_journal(), "someone else's\n");
        ASSERT_EQ(::chown(shared_journal().c_str(), 12345, 12345), 0);
        ASSERT_EQ(::chmod(shared_journal().c_str(), 0600), 0);
    }

    const std::string OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";
    ScratchDir scratch_;
    std::string base_ = fs::canonical(scratch_.path()).string();
    std::string dir_ = base_ + "/etc";
    std::string tmp_ = base_ + "/tmp";
    std::string state_ = base_ + "/state";
    std::string pw_ = dir_ + "/pw";
    std::string journal_ = dir_ + "/.pw.quillet-journal";
    std::string binary_;
};

TEST_F(Unprivileged, UpdateWithoutAJournalKeepsTheTemporaryFileUntilTheFileIsWritten) {
    block_shared_journal();
    Outcome r = run_script({pw_, "alice"}, "secret\nsecret\n", as_nobody());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    std::string content = read_file(pw_);
    EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret")) << content;
    EXPECT_EQ(std::vector<std::string>{"pw"},
              std::vector<std::string>({fs::directory_iterator(dir_)->path().filename().string()}));
    EXPECT_TRUE(names_in(tmp_).empty());
    EXPECT_EQ(names_in(state_).size(), 1U);  // only the other user's file
    EXPECT_EQ(read_file(shared_journal()), "someone else's\n");
}

TEST_F(Unprivileged, WithoutAJournalTheTemporaryFileIsSyncedBeforeTheFileChanges) {
    SKIP_WITHOUT_STRACE();
    block_shared_journal();
    const std::string log = base_ + "/strace.log";
    Outcome r = run_script(
        {pw_, "alice"}, "secret\nsecret\n",
        as_nobody({"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,pwrite64"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = read_file(log);
    const std::size_t synced = trace.find("fsync(");
    ASSERT_NE(synced, std::string::npos) << trace;
    EXPECT_NE(trace.find("<" + tmp_ + "/", synced), std::string::npos) << trace;
    EXPECT_LT(synced, trace.find("pwrite64(")) << trace;
    EXPECT_EQ(syncs_of(log, tmp_ + "/"), 1U) << trace;
}

TEST_F(Unprivileged, CreateWithoutAJournalWritesTheEntry) {
    block_shared_journal();
    Outcome r = run_script({"-c", pw_, "alice"}, "secret\nsecret\n", as_nobody());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string content = read_file(pw_);
    EXPECT_EQ(content, "alice:" + hash_of(content, "alice") + "\n");
    EXPECT_FALSE(exists(journal_));
}

TEST_F(Unprivileged, AFailedWriteNamesTheKeptTemporaryFile) {
    SKIP_WITHOUT_STRACE();
    block_shared_journal();
    Outcome r = run_script({pw_, "alice"}, "secret\nsecret\n",
                           as_nobody({"strace", "-f", "-qq", "-o", "/dev/null", "-P", pw_, "-e",
                                      "trace=pwrite64", "-e", "inject=pwrite64:error=EIO:when=1"}));
    EXPECT_EQ(r.status, 1);
    const std::string kept = "; its new content is kept in ";
    std::size_t at = r.err.find(kept);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, at),
              std::string(PROMPTS) + "Could not write passwd file " + pw_ + ": Input/output error");
    std::string name = r.err.substr(at + kept.size());
    name.pop_back();
    EXPECT_EQ(name.substr(0, tmp_.size() + 8), tmp_ + "/quillet");
    EXPECT_EQ(name.size(), tmp_.size() + 14);
    std::string content = read_file(name);
    std::string hash = hash_of(content, "alice");
    EXPECT_TRUE(hash_matches(hash, "secret"));
    EXPECT_EQ(content, replaced(OLD, "alice:nopqrstuvwxyz", "alice:" + hash));
    EXPECT_EQ(read_file(pw_), OLD);
    EXPECT_FALSE(exists(journal_));
}

// A reader that finds a journal must recover the file before it reads it;
// one that may read the file but not write it cannot, and stops.
TEST_F(Unprivileged, AVerifyThatCannotApplyAJournalEndsTheRun) {
    SKIP_WITHOUT_STRACE();
    ::chown(pw_.c_str(), 0, 0);
    ::chmod(pw_.c_str(), 0644);
    // root's run that failed to write the file left a journal.
    Options o = inside(tmp_);
    o.terminal = false;
    o.env.push_back(NO_LEAK_CHECK);
    o.prefix = {"strace",
                "-f",
                "-qq",
                "-o",
                "/dev/null",
                "-P",
                pw_,
                "-e",
                "trace=pwrite64",
                "-e",
                "inject=pwrite64:error=EIO:when=1"};
    Outcome failed = run_script({pw_, "alice"}, "secret\nsecret\n", o);
    ASSERT_EQ(failed.status, 1) << failed.err;
    ASSERT_TRUE(exists(journal_));
    const std::string journal = read_file(journal_);

    Outcome r = run_script({"--verify", "--stdin", pw_, "alice"}, "secret\n", as_nobody());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not recover passwd file " + pw_ + " from journal " + journal_ +
                         ": Permission denied\n");
    EXPECT_EQ(read_file(pw_), OLD);
    EXPECT_EQ(read_file(journal_), journal);
}

TEST_F(Unprivileged, AJournalThatCannotBeReadEndsTheRun) {
    // root's run left a journal that nobody may not read.
    write_file(journal_, "quillet-journal\n");
    ::chmod(journal_.c_str(), 0600);
    Outcome r = run_script({pw_, "alice"}, "secret\nsecret\n", as_nobody());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read journal " + journal_ + ": Permission denied\n");
    EXPECT_EQ(read_file(pw_), OLD);
    EXPECT_TRUE(exists(journal_));
}

// Where the run may not make a file beside the password file, the journal
// goes in TMPDIR under the file's device and inode, where a run through
// another name of the file finds it.
TEST_F(Unprivileged, AJournalInTmpdirIsFoundThroughAnotherName) {
    SKIP_WITHOUT_STRACE();
    Outcome failed =
        run_script({pw_, "alice"}, "secret\nsecret\n",
                   as_nobody({"strace", "-f", "-qq", "-o", "/dev/null", "-P", pw_, "-e",
                              "trace=pwrite64", "-e", "inject=pwrite64:error=EIO:when=1"}));
    ASSERT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.ends_with("; the next run on it completes the change from " +
                                     shared_journal() + "\n"))
        << failed.err;
    EXPECT_EQ(read_file(pw_), OLD);
    const std::string other = base_ + "/other";
    fs::create_directory(other);
    ::chmod(other.c_str(), 0755);
    fs::create_hard_link(pw_, other + "/pw2");

    Outcome r =
        run_script({"--verify", "--stdin", other + "/pw2", "alice"}, "secret\n", as_nobody());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Recovered an interrupted update of passwd file " + other + "/pw2.\n");
    EXPECT_TRUE(hash_matches(hash_of(read_file(pw_), "alice"), "secret"));
    EXPECT_FALSE(exists(shared_journal()));
}

// A file of another user at the journal's name in TMPDIR is neither applied
// nor a reason to fail.
TEST_F(Unprivileged, AnotherUsersFileAtTheSharedJournalsNameIsLeftAlone) {
    block_shared_journal();
    Outcome r = run_script({"--verify", "--stdin", pw_, "bob"}, "x\n", as_nobody());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password for user bob is wrong.\n");
    EXPECT_EQ(read_file(pw_), OLD);
    EXPECT_EQ(read_file(shared_journal()), "someone else's\n");
}

// ---------------------------------------------------------------------------
// A journal is applied only to the file it was written for, in a state that
// a crash can leave. After a run was killed with its journal on disk, the
// file is changed by other means; the next run of any form discards the
// journal, says so, and goes on with the file as it is.

struct Stale {
    const char* name;
    void (*change)(const std::string& pw);  // what happens to the file after the kill
    std::vector<std::string> args;          // {P} the password file
    const char* input;
    int status;
};

void PrintTo(const Stale& c, std::ostream* os) {
    *os << c.name;
}

class StaleJournal : public ::testing::TestWithParam<Stale> {};

TEST_P(StaleJournal, IsDiscardedAndNeverApplied) {
    SKIP_WITHOUT_STRACE_PATHS();
    const Stale& c = GetParam();
    Place p;
    Outcome killed =
        run_script({p.pw(), "alice"}, "secret\nsecret\n",
                   p.options(strace_prefix(p, Target::file, "pwrite64", "signal=SIGKILL", 1)));
    ASSERT_NE(killed.status, 0);
    ASSERT_TRUE(exists(p.journal()));
    c.change(p.pw());
    const std::string changed = read_file(p.pw());

    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(p.expand(a));
    }
    Outcome r = run_script(args, c.input, p.options());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with("Discarded the journal of an interrupted update of passwd file " +
                                  p.pw() + ": the file has changed since.\n"))
        << r.err;
    EXPECT_FALSE(exists(p.journal()));
    const std::string now = read_file(p.pw());
    if (c.args[0] == "--verify") {
        EXPECT_EQ(now, changed);
    }
    EXPECT_EQ(now.find("secret"), std::string::npos);
    if (c.args[0] != "-c") {
        // Nothing of the old change was written over the other entries.
        EXPECT_NE(now.find("user1:ABCDEFGHIJKLM\n"), std::string::npos);
    }
}

// user1's entry, before alice's, edited to the same length.
void edit_by_hand(const std::string& pw) {
    write_file(pw, replaced(read_file(pw), "user1:abcdefghijklm", "user1:ABCDEFGHIJKLM"));
}

INSTANTIATE_TEST_SUITE_P(
    Journal, StaleJournal,
    ::testing::Values(Stale{"HandEditToTheSameLengthThenVerify",
                            edit_by_hand,
                            {"--verify", "--stdin", "{P}", "user1"},
                            "x\n",
                            1},
                      Stale{"HandEditToTheSameLengthThenUpdate",
                            edit_by_hand,
                            {"--stdin", "{P}", "user2"},
                            "other\n",
                            0},
                      Stale{"ReplacedByANewFileOfTheSameLength",
                            [](const std::string& pw) {
                                write_file(pw + ".sed",
                                           replaced(read_file(pw), "user1:abcdefghijklm",
                                                    "user1:ABCDEFGHIJKLM"));
                                fs::rename(pw + ".sed", pw);
                            },
                            {"--verify", "--stdin", "{P}", "user1"},
                            "x\n",
                            1},
                      Stale{"FitsNeitherSideThenCreate",
                            [](const std::string& pw) { write_file(pw, "user1:ABCDEFGHIJKLM\n"); },
                            {"-c", "--stdin", "{P}", "bob"},
                            "other\n",
                            0}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed before its rename leaves the new file named beside the
// password file; the next run, --verify as well, removes it.
TEST(Unfinished, NewFileOfAKilledRenameIsRemovedByTheNextVerify) {
    SKIP_WITHOUT_STRACE();
    Place p;
    Outcome killed =
        run_script({"--stdin", "-c", p.pw(), "alice"}, "secret\n",
                   p.options(strace_prefix(p, Target::any, "renameat", "signal=SIGKILL", 1)));
    ASSERT_EQ(killed.signal, SIGKILL);
    EXPECT_TRUE(p.is_old());
    EXPECT_EQ(names_in(p.dir()), (std::vector<std::string>{".pw.quillet-new", "pw"}));
    Outcome r = run_script({"--verify", "--stdin", p.pw(), "user1"}, "x\n", p.options());
    EXPECT_EQ(r.err, "Password for user user1 is wrong.\n");
    EXPECT_EQ(names_in(p.dir()), std::vector<std::string>{"pw"});
    EXPECT_TRUE(p.is_old());
}

// Through a second hard link the run finds the journal that a run through
// the first name left (a file of more than one name keeps its journal in
// TMPDIR, under its device and inode), and completes that change first.
TEST(HardLinks, ARunThroughTheSecondNameRecoversTheFirstNamesJournal) {
    SKIP_WITHOUT_STRACE_PATHS();
    Place p;
    const std::string second = p.tmp() + "/../pw2";
    fs::create_hard_link(p.pw(), second);
    Outcome failed = leave_journal(p);
    ASSERT_EQ(failed.status, 1) << failed.err;
    EXPECT_FALSE(exists(p.journal()));

    Outcome r = run_script({"--stdin", second, "user7"}, "other\n", p.options());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Recovered an interrupted update of passwd file " + second + ".\n");
    const std::string content = read_file(p.pw());
    EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret"));
    EXPECT_TRUE(hash_matches(hash_of(content, "user7"), "other"));
    EXPECT_TRUE(fs::is_empty(p.tmp()));
    EXPECT_EQ(names_in(p.dir()), std::vector<std::string>{"pw"});

    // And the first name finds nothing left to apply.
    Outcome next = p.next_run();
    EXPECT_EQ(next.err, REFUSED);
    EXPECT_EQ(read_file(p.pw()), content);
}

// ---------------------------------------------------------------------------
// A run killed at any step leaves nothing in TMPDIR (the temporary file has
// no name), and the file whole: each of 45 runs, in place and by rename, is
// killed at the next of its writes, syncs, opens, links and renames.

TEST(KilledRuns, LeaveNothingInTmpdir) {
    SKIP_WITHOUT_STRACE();
    Place p;
    const std::string calls = "write,pwrite64,fsync,openat,linkat,rename,ftruncate";
    int killed = 0;
    for (bool renamed : {false, true}) {
        for (int when = 1;; ++when) {
            SCOPED_TRACE((renamed ? "by rename, killed at call " : "in place, killed at call ") +
                         std::to_string(when));
            std::vector<std::string> args{"--stdin", p.pw(), "alice"};
            if (renamed) {
                args.insert(args.begin(), "--method=md5");  // a longer entry
            }
            Outcome r = run_script(
                args, "secret\n",
                p.options({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                           "inject=" + calls + ":signal=SIGKILL:when=" + std::to_string(when)}));
            if (r.signal != SIGKILL) {
                EXPECT_EQ(r.status, 0) << r.err;  // past its last such call
                break;
            }
            ++killed;
            EXPECT_TRUE(fs::is_empty(p.tmp())) << names_in(p.tmp()).front();
            const std::string content = read_file(p.pw());
            EXPECT_TRUE(content == p.old() || hash_matches(hash_of(content, "alice"), "secret") ||
                        verifies(hash_of(content, "alice"), "secret"))
                << content.size() << " bytes of neither content";
            p.next_run();  // puts away what the killed run left beside the file
            EXPECT_EQ(names_in(p.dir()), std::vector<std::string>{"pw"});
            EXPECT_TRUE(fs::is_empty(p.tmp()));
            write_file(p.pw(), p.old());
        }
    }
    EXPECT_GE(killed, 15);  // fewer calls as a user who may not look into mounts
    RecordProperty("killed", killed);
}

// ---------------------------------------------------------------------------
// A file whose absolute path is longer than PATH_MAX, reached by a relative
// name from a working directory deep below: every form works, and a journal
// left by a killed run is recovered, all relative to the directory.

class DeepDirectory {
public:
    explicit DeepDirectory(const std::string& base) : base_(base) {
        for (int i = 0; i < 20; ++i) {
            script_ += "cd -P " + NAME + " && ";
        }
        const std::string make = "cd " + base + " && " +
                                 replaced(script_, "cd -P ", "mkdir " + NAME + " && cd -P ") +
                                 "true";
        made_ = std::system(make.c_str()) == 0;
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;
    ~DeepDirectory() {
        // rm works down the tree by relative names; std::filesystem could not.
        std::system(("cd " + base_ + " && rm -rf " + NAME).c_str());
    }
    bool made() const { return made_; }
    // A command prefix that runs the program with the deepest directory as
    // its working directory.
    std::vector<std::string> prefix() const { return {"sh", "-c", script_ + "exec \"$0\" \"$@\""}; }
    // Runs `command` there.
    std::string shell(const std::string& command) const {
        const std::string out = base_ + "/shell.out";
        std::system(
            ("cd " + base_ + " && " + script_ + "{ " + command + "; } >" + out + " 2>&1").c_str());
        return read_file(out);
    }

private:
    const std::string NAME = std::string(250, 'd');
    std::string base_;
    std::string script_;
    bool made_ = false;
};

TEST(LongPath, EveryFormWorksRelativeToTheDirectory) {
    SKIP_WITHOUT_STRACE();
    ScratchDir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    DeepDirectory deep(base);
    ASSERT_TRUE(deep.made());
    deep.shell("printf '# staff\\nbob:abcdefghijklm\\nalice:nopqrstuvwxyz\\n' >pw");
    auto run = [&](std::vector<std::string> args, const std::string& input,
                   std::vector<std::string> more = {}) {
        Options o = inside(base);
        o.terminal = false;
        o.env.push_back(NO_LEAK_CHECK);
        o.prefix = std::move(more);
        for (const std::string& w : deep.prefix()) {
            o.prefix.push_back(w);
        }
        return run_script(args, input, o);
    };
    // Killed once the change is in the file and the journal beside it.
    Outcome killed = run({"--stdin", "pw", "alice"}, "secret\n",
                         {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                          "inject=fsync:signal=SIGKILL:when=3"});
    EXPECT_NE(killed.status, 0) << killed.err;
    EXPECT_NE(deep.shell("ls -a"), ".\n..\npw\n");  // the journal stayed
    Outcome r = run({"--verify", "--stdin", "pw", "alice"}, "secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Recovered an interrupted update of passwd file pw.\n");
    for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--stdin", "pw", "alice"}, "other\n"},
             {{"--stdin", "--method=md5", "pw", "carol"}, "c\n"},
             {{"--delete", "pw", "bob"}, ""},
             {{"--verify", "--stdin", "pw", "carol"}, "c\n"},
             {{"--stdin", "-c", "pw", "dave"}, "d\n"}}) {
        SCOPED_TRACE(args[args.size() - 1]);
        Outcome o = run(args, input);
        EXPECT_EQ(o.status, 0) << o.err;
    }
    EXPECT_EQ(deep.shell("ls -a"), ".\n..\npw\n");
    const std::string last = deep.shell("cat pw");
    EXPECT_TRUE(hash_matches(hash_of(last, "dave"), "d")) << last;
    EXPECT_EQ(last.find("carol"), std::string::npos) << last;
}

// ---------------------------------------------------------------------------
// Readers that take no lock, racing the updates on ext4: one process changes
// alice's password again and again while another reads the whole file in a
// loop; no read may show any other line changed. On a loop-mounted ext4
// image, which needs root.

class LoopExt4 {
public:
    explicit LoopExt4(const std::string& base) : image_(base + "/ext4.img"), dir_(base + "/mnt") {
        fs::create_directory(dir_);
        const std::string make = "truncate -s 64M " + image_ + " && mkfs.ext4 -q -F " + image_ +
                                 " >/dev/null 2>&1 && mount -o loop " + image_ + " " + dir_ +
                                 " >/dev/null 2>&1";
        mounted_ = std::system(make.c_str()) == 0;
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
    ~LoopExt4() {
        if (mounted_) {
            ::umount2(dir_.c_str(), 0);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& dir() const { return dir_; }

private:
    std::string image_;
    std::string dir_;
    bool mounted_ = false;
};

TEST(Readers, NeverSeeAnotherEntryChange) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount an ext4 image";
    }
    ScratchDir scratch;
    LoopExt4 ext4(scratch.path());
    if (!ext4.mounted()) {
        GTEST_SKIP() << "cannot make and loop-mount an ext4 image here (mkfs.ext4, mount -o loop)";
    }
    const std::string pw = ext4.dir() + "/pw";
    std::string old = "# staff\n";
    for (int i = 0; i < 20000; ++i) {
        old += "user" + std::to_string(i) + ":abcdefghijklm\n";
        if (i == 10000) {
            old += "alice:nopqrstuvwxyz\n";
        }
    }
    write_file(pw, old);
    const std::size_t entry = old.find("alice:") + 6;

    std::atomic<bool> done{false};
    long reads = 0;
    long torn = 0;
    long changes_seen = 0;
    std::thread reader([&] {
        std::string buffer(old.size() + 4096, '\0');
        std::string last_hash = old.substr(entry, 13);
        while (!done) {
            int fd = ::open(pw.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++torn;
                continue;
            }
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            ::close(fd);
            ++reads;
            std::string_view got(buffer.data(), n < 0 ? 0 : static_cast<std::size_t>(n));
            if (got.size() != old.size() || got.substr(0, entry) != old.substr(0, entry) ||
                got.substr(entry + 13) != std::string_view(old).substr(entry + 13)) {
                ++torn;
                continue;
            }
            std::string hash(got.substr(entry, 13));
            if (hash != last_hash) {
                ++changes_seen;
                last_hash = hash;
            }
        }
    });
    const int updates = 300;
    int failed = 0;
    Options o = inside(scratch.path());
    o.terminal = false;
    for (int i = 0; i < updates; ++i) {
        const std::string password = "pw" + std::to_string(i);
        Outcome r = run_script({pw, "alice"}, password + "\n" + password + "\n", o);
        failed += r.status == 0 ? 0 : 1;
    }
    done = true;
    reader.join();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    // The updates happened, and the readers saw them.
    EXPECT_TRUE(hash_matches(hash_of(read_file(pw), "alice"), "pw" + std::to_string(updates - 1)));
    EXPECT_GT(changes_seen, 0) << "of " << reads << " reads";
    RecordProperty("updates", updates);
    RecordProperty("reads", static_cast<int>(reads));
    RecordProperty("torn", static_cast<int>(torn));
    RecordProperty("changes_seen", static_cast<int>(changes_seen));
}

}  // namespace
}  // namespace quillet::testing

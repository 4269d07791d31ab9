// Crash states of a rewrite. A run is recorded (every create, write, cut,
// sync, rename and unlink in the password file's directory, through the
// interposed library op_recorder); then for every prefix of that list of
// operations the directory is rebuilt as a crash at that point leaves it,
// once with every operation done and once with all that was not synced lost
// (the writes after a file's last sync, the names made or removed after the
// directory's last sync), as a power loss may leave it. The next run's
// recovery must then find exactly the old content or exactly the new.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/crc32c.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

struct Op {
    char kind = 0;  // C W T S D U R L, as op_recorder.cpp describes
    std::string name;
    long long a = 0;
    long long b = 0;
    std::string data;
    std::string to;
};

// The operations of a log, with names relative to `dir`.
std::vector<Op> parse(const std::string& log, const std::string& dir) {
    auto relative = [&dir](const std::string& path) {
        return path.substr(0, dir.size() + 1) == dir + "/" ? path.substr(dir.size() + 1) : path;
    };
    std::vector<Op> ops;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end + 1;
        Op op;
        std::vector<std::string> f;
        for (std::size_t p = 0;;) {
            std::size_t t = line.find('\t', p);
            f.push_back(line.substr(p, t - p));
            if (t == std::string::npos) {
                break;
            }
            p = t + 1;
        }
        op.kind = f.at(0).at(0);
        op.name = relative(f.at(1));
        op.a = std::stoll(f.at(2));
        op.b = std::stoll(f.at(3));
        if (op.kind == 'W') {
            op.data = log.substr(at, static_cast<std::size_t>(op.b));
            at += static_cast<std::size_t>(op.b);
        } else if (op.kind == 'R' || op.kind == 'L') {
            std::size_t e = log.find('\n', at);
            op.to = relative(log.substr(at, e - at));
            at = e + 1;
        }
        ops.push_back(op);
    }
    return ops;
}

// The files of one directory: what each holds now, what of it is on disk,
// and which names are on disk.
class Model {
public:
    explicit Model(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files) {
            names_[name] = static_cast<int>(now_.size());
            now_.push_back(content);
        }
        synced_ = now_;
        synced_names_ = names_;
    }

    void apply(const Op& op) {
        switch (op.kind) {
            case 'C':
                (op.name.starts_with("#") ? unnamed_ : names_)[op.name] =
                    static_cast<int>(now_.size());
                now_.emplace_back();
                synced_.emplace_back();
                break;
            case 'W': {
                std::string& c = now_.at(id(op.name));
                const auto end = static_cast<std::size_t>(op.a) + op.data.size();
                if (c.size() < end) {
                    c.resize(end, '\0');
                }
                c.replace(static_cast<std::size_t>(op.a), op.data.size(), op.data);
                break;
            }
            case 'T':
                now_.at(id(op.name)).resize(static_cast<std::size_t>(op.a), '\0');
                break;
            case 'S':
                synced_.at(id(op.name)) = now_.at(id(op.name));
                break;
            case 'D':
                synced_names_ = names_;
                break;
            case 'U':
                names_.erase(op.name);
                break;
            case 'R':
                names_[op.to] = id(op.name);
                names_.erase(op.name);
                break;
            case 'L':
                names_[op.to] = id(op.name);
                break;
            default:
                ADD_FAILURE() << "unknown operation " << op.kind;
        }
    }

    // The number of files made so far (each may be lost or kept on its own).
    std::size_t files() const { return now_.size(); }

    // The directory after a crash now. Bit 0 of `lost` loses the names made
    // or removed since the directory's last sync, bit i + 1 the writes to
    // file i since its last sync.
    std::map<std::string, std::string> crashed(unsigned lost) const {
        std::map<std::string, std::string> files;
        for (const auto& [name, i] : (lost & 1U) != 0 ? synced_names_ : names_) {
            const auto at = static_cast<std::size_t>(i);
            files[name] = ((lost >> (at + 1)) & 1U) != 0 ? synced_.at(at) : now_.at(at);
        }
        return files;
    }

private:
    // A file by its name, or by the path of a file made without one.
    std::size_t id(const std::string& name) const {
        const auto named = names_.find(name);
        return static_cast<std::size_t>(named != names_.end() ? named->second : unnamed_.at(name));
    }
    std::vector<std::string> now_;
    std::vector<std::string> synced_;
    std::map<std::string, int> names_;
    std::map<std::string, int> synced_names_;
    std::map<std::string, int> unnamed_;  // files made without a name, which a crash loses
};

// A journal names the device and inode of the file it was made for: the one
// recorded, here the one rebuilt. A complete journal is made to name it, its
// checksum made again; one that is not complete stays as it is.
std::string for_file(std::string journal, const std::string& file) {
    const std::size_t header = 88;
    if (journal.size() < header + 4) {
        return journal;
    }
    auto checksum = [](std::string_view bytes) {
        std::string sum;
        const std::uint32_t crc = crc32c(0, bytes);
        for (int i = 0; i < 4; ++i) {
            sum.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
        }
        return sum;
    };
    const std::size_t body = journal.size() - 4;
    if (journal.substr(body) != checksum(std::string_view(journal).substr(0, body))) {
        return journal;
    }
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    for (int i = 0; i < 8; ++i) {
        journal[16 + static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint64_t>(st.st_dev) >> (8 * i)) & 0xFF);
        journal[24 + static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint64_t>(st.st_ino) >> (8 * i)) & 0xFF);
    }
    journal.replace(body, 4, checksum(std::string_view(journal).substr(0, body)));
    return journal;
}

void rebuild(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& e : fs::directory_iterator(dir)) {
        fs::remove_all(e.path());
    }
    for (const auto& [name, content] : files) {
        if (!name.ends_with(".quillet-journal")) {
            write_file(dir + "/" + name, content);
        }
    }
    for (const auto& [name, content] : files) {
        if (name.ends_with(".quillet-journal")) {
            write_file(dir + "/" + name, for_file(content, dir + "/pw"));
        }
    }
}

std::string entries(int n, const std::string& extra_line) {
    std::string s = "# users\n";
    for (int i = 0; i < n; ++i) {
        s += "user" + std::to_string(i) + ":abcdefghijklm\n";
        if (i == n / 2) {
            s += extra_line + "\n# the rest\n";
        }
    }
    return s;
}

enum class Form {
    update,
    create,        // -c over the existing file
    remove,        // --delete
    batch,         // --batch with alice and carol
    batch_create,  // --batch -c over the existing file
};

struct Scenario {
    const char* name;
    Form form;
    std::string user;
    std::string old_content;
    bool renamed;           // the run replaces the file by rename (else in place)
    bool in_place = false;  // the run is given --in-place
};

// The list of the batch forms: a new password for one user and a new user.
const char* const BATCH_LIST = "alice:secret\ncarol:secret\n";

// The recorded run's arguments, for the password file `pw` and a list `list`.
std::vector<std::string> arguments(const Scenario& c, const std::string& pw,
                                   const std::string& list) {
    if (c.in_place) {
        Scenario plain = c;
        plain.in_place = false;
        std::vector<std::string> args = arguments(plain, pw, list);
        args.insert(args.begin(), "--in-place");
        return args;
    }
    switch (c.form) {
        case Form::update:
            return {pw, c.user};
        case Form::create:
            return {"-c", pw, c.user};
        case Form::remove:
            return {"--delete", pw, c.user};
        case Form::batch:
            return {"--batch", pw, list};
        case Form::batch_create:
            return {"--batch", "-c", pw, list};
    }
    return {};
}

// Checks that the recorded run made the content it should have.
void check_new_content(const Scenario& c, const std::string& content) {
    switch (c.form) {
        case Form::update:
            EXPECT_TRUE(hash_matches(hash_of(content, c.user), "secret")) << content;
            break;
        case Form::create:
            EXPECT_EQ(content, c.user + ":" + hash_of(content, c.user) + "\n");
            EXPECT_TRUE(hash_matches(hash_of(content, c.user), "secret"));
            break;
        case Form::remove: {
            std::string expected = c.old_content;
            const std::string line = "\n" + c.user + ":";
            const std::size_t at = expected.find(line);
            ASSERT_NE(at, std::string::npos);
            expected.erase(at + 1, expected.find('\n', at + 1) - at);
            EXPECT_EQ(content, expected);
            break;
        }
        case Form::batch:
        case Form::batch_create:
            EXPECT_TRUE(hash_matches(hash_of(content, "alice"), "secret")) << content;
            EXPECT_TRUE(hash_matches(hash_of(content, "carol"), "secret")) << content;
            if (c.form == Form::batch_create) {
                EXPECT_EQ(content.find("user0:"), std::string::npos);
            }
            break;
    }
}

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

class CrashState : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashState, EveryPrefixRecoversToTheOldOrTheNewContent) {
    const Scenario& c = GetParam();
    ScratchDir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string rec = base + "/recorded";
    const std::string replay = base + "/replay";
    const std::string tmp = base + "/tmp";
    for (const auto& d : {rec, replay, tmp}) {
        fs::create_directory(d);
    }
    write_file(rec + "/pw", c.old_content);

    // The recorded run.
    Options options = inside(tmp);
    options.terminal = false;
    options.env = {"LD_PRELOAD=" QUILLET_OP_RECORDER, "QUILLET_OPLOG=" + base + "/log",
                   "QUILLET_OPLOG_DIR=" + rec, "ASAN_OPTIONS=verify_asan_link_order=0"};
    write_file(base + "/list", BATCH_LIST);
    Outcome r = run_script(arguments(c, rec + "/pw", base + "/list"), "secret\nsecret\n", options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string new_content = read_file(rec + "/pw");
    check_new_content(c, new_content);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::vector<Op> ops = parse(read_file(base + "/log"), rec);
    std::set<char> kinds;
    for (const Op& op : ops) {
        kinds.insert(op.kind);
    }
    // In place: the journal is made, written, synced with its directory and
    // removed; the file is written, cut and synced. By rename: a new file is
    // made without a name, written and synced, named, renamed over the file,
    // and the directory synced.
    const std::set<char> expected = c.renamed ? std::set<char>{'C', 'W', 'S', 'L', 'R', 'D'}
                                              : std::set<char>{'C', 'W', 'S', 'D', 'U', 'T'};
    for (char k : expected) {
        EXPECT_TRUE(kinds.count(k) != 0) << "no operation " << k << " was recorded";
    }
    EXPECT_EQ(kinds.count('R') != 0, c.renamed);

    // Every prefix: with nothing lost, with everything unsynced lost, and
    // with each mix of the directory's and each file's unsynced changes lost.
    const std::string refused = "New password:Re-type new password:They don't match, sorry.\n";
    const std::string recovered =
        "Recovered an interrupted update of passwd file " + replay + "/pw.\n";
    Model all({{"pw", c.old_content}});
    for (const Op& op : ops) {
        all.apply(op);
    }
    const unsigned everything = (1U << (all.files() + 1)) - 1;
    int states = 0;
    int all_kept = 0;
    int all_lost = 0;
    int recoveries = 0;
    for (unsigned lost = 0; lost <= everything; ++lost) {
        Model model({{"pw", c.old_content}});
        for (std::size_t k = 0; k <= ops.size(); ++k) {
            if (k > 0) {
                model.apply(ops[k - 1]);
            }
            SCOPED_TRACE("after " + std::to_string(k) + " of " + std::to_string(ops.size()) +
                         " operations, unsynced changes lost: " + std::to_string(lost) +
                         " (bit 0 the names, bit 1 the password file, bit 2 the journal)");
            all_kept += lost == 0 ? 1 : 0;
            all_lost += lost == everything ? 1 : 0;
            const auto files = model.crashed(lost);
            rebuild(replay, files);
            Options o = inside(tmp);
            o.terminal = false;
            Outcome next = run_script({replay + "/pw", c.user}, "one\ntwo\n", o);
            ++states;
            EXPECT_EQ(next.status, 1);
            EXPECT_TRUE(next.err == refused || next.err == recovered + refused) << next.err;
            recoveries += next.err == recovered + refused ? 1 : 0;
            const std::string content = read_file(replay + "/pw");
            EXPECT_TRUE(content == c.old_content || content == new_content)
                << content.size() << " bytes of neither content";
            if (files.count("pw") != 0 && files.at("pw") != c.old_content) {
                EXPECT_EQ(content, new_content) << "the change was begun and not completed";
            }
            EXPECT_EQ(fs::directory_iterator(replay) == fs::directory_iterator(), false);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(replay)) {
                left.push_back(e.path().filename().string());
            }
            EXPECT_EQ(left, std::vector<std::string>{"pw"});
        }
    }
    RecordProperty("operations", static_cast<int>(ops.size()));
    RecordProperty("states", states);
    RecordProperty("states_nothing_lost", all_kept);
    RecordProperty("states_all_unsynced_lost", all_lost);
    RecordProperty("recoveries", recoveries);
    if (c.renamed) {
        EXPECT_EQ(recoveries, 0);
    } else {
        EXPECT_GT(recoveries, 0);
    }
}

const std::string LONG_ENTRY = "alice:" + std::string(40, 'x');

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashState,
    ::testing::Values(
        Scenario{"SameLength", Form::update, "alice", entries(50, "alice:nopqrstuvwxyz"), false},
        Scenario{"Append", Form::update, "carol", entries(50, "alice:nopqrstuvwxyz"), false},
        Scenario{"LongerEntryMovesTheRest", Form::update, "alice", entries(30000, "alice:*"), true},
        Scenario{"ShorterEntryMovesTheRest", Form::update, "alice", entries(50, LONG_ENTRY), true},
        Scenario{"CreateOverManyEntries", Form::create, "alice", entries(30000, LONG_ENTRY), true},
        Scenario{"DeleteMovesTheRest", Form::remove, "alice", entries(30000, LONG_ENTRY), true},
        Scenario{"BatchChangesAndAppends", Form::batch, "alice", entries(50, "alice:nopqrstuvwxyz"),
                 true},
        Scenario{"BatchCreateOverManyEntries", Form::batch_create, "alice",
                 entries(30000, LONG_ENTRY), true},
        // The same changes in place, as --in-place (and a rename that would
        // lose something) makes them.
        Scenario{"LongerEntryInPlace", Form::update, "alice", entries(30000, "alice:*"), false,
                 true},
        Scenario{"ShorterEntryInPlace", Form::update, "alice", entries(50, LONG_ENTRY), false,
                 true},
        Scenario{"CreateOverManyEntriesInPlace", Form::create, "alice", entries(30000, LONG_ENTRY),
                 false, true},
        Scenario{"DeleteInPlace", Form::remove, "alice", entries(30000, LONG_ENTRY), false, true},
        Scenario{"BatchInPlace", Form::batch, "alice", entries(50, "alice:nopqrstuvwxyz"), false,
                 true},
        // Its change runs from alice's entry to the end, over the unchanged
        // entries between, which the temporary file holds only once they are
        // copied into it from the file.
        Scenario{"BatchInPlaceOverManyEntries", Form::batch, "alice",
                 entries(30000, "alice:nopqrstuvwxyz"), false, true},
        Scenario{"BatchCreateInPlace", Form::batch_create, "alice", entries(30000, LONG_ENTRY),
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::testing

// The journal of a rewrite: its checksum, the change found between two
// contents, the bytes written for it, and the journal's writing, reading and
// recovery, on real files in a scratch directory.
#include "file/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/page_buffer.hpp"
#include "file/change.hpp"
#include "file/crc32c.hpp"
#include "file/read_sums.hpp"
#include "lines/buffered_io.hpp"
#include "pty_run.hpp"

namespace quillet {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// CRC-32C

TEST(Crc32c, KnownValues) {
    EXPECT_EQ(crc32c(0, ""), 0U);
    EXPECT_EQ(crc32c(0, "123456789"), 0xE3069283U);
    EXPECT_EQ(crc32c(0, std::string(32, '\0')), 0x8A9136AAU);
    EXPECT_EQ(crc32c(0, std::string(32, '\xFF')), 0x62A8AB43U);
}

std::string random_bytes(unsigned seed, std::size_t n) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

TEST(Crc32c, PiecesGiveTheCrcOfTheWhole) {
    std::string bytes = random_bytes(7, 1000);
    const std::uint32_t whole = crc32c(0, bytes);
    for (std::size_t cut = 0; cut <= 40; ++cut) {
        std::string_view b(bytes);
        EXPECT_EQ(crc32c(crc32c(0, b.substr(0, cut)), b.substr(cut)), whole) << cut;
    }
    bytes[500] ^= 1;
    EXPECT_NE(crc32c(0, bytes), whole);
}

// Pieces checksummed apart join into the checksum of the whole, for cuts
// anywhere (none, a byte, around the instruction's streams, the whole).
TEST(Crc32c, JoinedPiecesGiveTheCrcOfTheWhole) {
    const std::string bytes = random_bytes(11, 100000);
    const std::uint32_t whole = crc32c(0, bytes);
    const std::string_view b(bytes);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{8191}, std::size_t{24576},
                            std::size_t{65537}, bytes.size() - 1, bytes.size()}) {
        const std::string_view tail = b.substr(cut);
        EXPECT_EQ(crc32c_joined(crc32c(0, b.substr(0, cut)), crc32c(0, tail), tail.size()), whole)
            << cut;
    }
}

// Long inputs are taken in streams side by side and joined: against the CRC
// bit by bit, for lengths around the joins, whole and in pieces.
TEST(Crc32c, LongInputsGiveTheCrcBitByBit) {
    auto bitwise = [](std::string_view bytes) {
        std::uint32_t c = 0xFFFFFFFFU;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) {
                c = (c >> 1) ^ (0x82F63B78U & (0U - (c & 1U)));
            }
        }
        return ~c;
    };
    std::mt19937 random(11);
    std::string bytes(3 * 3 * 8192 + 9, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const std::string_view all(bytes);
    for (std::size_t n : {std::size_t{3 * 8192 - 1}, std::size_t{3 * 8192},
                          std::size_t{3 * 8192 + 7}, std::size_t{6 * 8192 + 1}, bytes.size()}) {
        const std::string_view b = all.substr(0, n);
        EXPECT_EQ(crc32c(0, b), bitwise(b)) << n;
        EXPECT_EQ(crc32c(crc32c(0, b.substr(0, 5)), b.substr(5)), bitwise(b)) << n;
    }
}

// ---------------------------------------------------------------------------
// find_change and write_change

// A file in a scratch directory, open read-write.
class FileFixture : public ::testing::Test {
protected:
    Fd open_with(const std::string& content, int flags = O_RDWR) {
        write_file(path_, content);
        return Fd(::open(path_.c_str(), flags | O_CLOEXEC));
    }
    ScratchDir dir_;
    std::string path_ = dir_ / "pw";
};

struct ChangeCase {
    const char* name;
    std::string old_content;
    std::string new_content;
    off_t offset;
    off_t end;
};

const std::string BIG(600 * 1024, 'x');  // more than two of the compare's chunks

std::string with_byte(std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
}

class FindChange : public FileFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FindChange, FindsTheBytesThatDifferAndWritesOnlyThem) {
    const ChangeCase& c = GetParam();
    Fd fd = open_with(c.old_content);
    Content next(c.new_content);
    Difference change = find_change(fd.get(), "passwd file pw", next);

    const auto old_size = static_cast<off_t>(c.old_content.size());
    const auto new_size = static_cast<off_t>(c.new_content.size());
    EXPECT_EQ(change, (Difference{old_size, new_size, c.offset, c.end}));

    // The file, every byte changed to '?' first outside the change: only the
    // change's bytes may be written.
    std::string marked = c.old_content;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (static_cast<off_t>(i) < c.offset || static_cast<off_t>(i) >= c.end) {
            marked[i] = '?';
        }
    }
    write_file(path_, marked);
    write_change(fd.get(), "passwd file pw", change, next);
    std::string expected = c.new_content;
    for (std::size_t i = 0; i < expected.size() && i < marked.size(); ++i) {
        if (static_cast<off_t>(i) < c.offset || static_cast<off_t>(i) >= c.end) {
            expected[i] = '?';
        }
    }
    EXPECT_EQ(read_file(path_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, FindChange,
    ::testing::Values(
        ChangeCase{"Same", "a:1\nb:2\n", "a:1\nb:2\n", 8, 8}, ChangeCase{"BothEmpty", "", "", 0, 0},
        ChangeCase{"SameLengthMiddle", "a:1\nb:2222\nc:3\n", "a:1\nb:9292\nc:3\n", 6, 9},
        ChangeCase{"SameLengthFirstByte", "abc", "xbc", 0, 1},
        ChangeCase{"SameLengthLastByte", "abc", "abx", 2, 3},
        ChangeCase{"SameLengthTwoPlaces", "a:1\nb:2\nc:3\n", "a:9\nb:2\nc:9\n", 2, 11},
        ChangeCase{"Append", "a:1\n", "a:1\nb:2\n", 4, 8},
        ChangeCase{"AppendToEmpty", "", "a:1\n", 0, 4},
        ChangeCase{"LongerLineShiftsTheRest", "a:1\nb:2\nc:3\n", "a:1\nb:22\nc:3\n", 7, 13},
        ChangeCase{"ShorterLineShiftsTheRest", "a:1\nb:22\nc:3\n", "a:1\nb:2\nc:3\n", 7, 12},
        ChangeCase{"CutAtTheEnd", "a:1\nb:2\n", "a:1\n", 4, 4},
        ChangeCase{"CutToNothing", "a:1\n", "", 0, 0},
        ChangeCase{"WhollyNew", "a:1\nb:2\n", "c:3\n", 0, 4},
        ChangeCase{"BigSameLengthAcrossChunks", BIG,
                   with_byte(with_byte(BIG, 262143, 'y'), 524288, 'z'), 262143, 524289},
        ChangeCase{"BigFirstByteOfSecondChunk", BIG, with_byte(BIG, 262144, 'y'), 262144, 262145},
        ChangeCase{"BigLastByte", BIG, with_byte(BIG, BIG.size() - 1, 'y'),
                   static_cast<off_t>(BIG.size() - 1), static_cast<off_t>(BIG.size())},
        ChangeCase{"BigAppend", BIG, BIG + "b:2\n", static_cast<off_t>(BIG.size()),
                   static_cast<off_t>(BIG.size() + 4)},
        ChangeCase{"BigShift", BIG, "y" + BIG, 0, static_cast<off_t>(BIG.size() + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFixture, AFileOpenOnlyForWritingIsReplacedWhole) {
    Fd fd = open_with("a:1\nb:2\n", O_WRONLY);
    Difference change = find_change(fd.get(), "passwd file pw", Content("a:1\n"));
    EXPECT_EQ(change, (Difference{8, 4, 0, 4}));
}

TEST_F(FileFixture, ContentFromAFileIsReadAtItsShift) {
    write_file(dir_ / "src", "HEADERnew bytes");
    Fd src(::open((dir_ / "src").c_str(), O_RDONLY | O_CLOEXEC));
    // Bytes 10.. of the new content are at 6.. of the file.
    Content next(src.get(), "journal src", 19, 6 - 10);
    Fd fd = open_with("0123456789old bytes");
    write_change(fd.get(), "passwd file pw", Difference{19, 19, 10, 19}, next);
    EXPECT_EQ(read_file(path_), "0123456789new bytes");
}

TEST_F(FileFixture, ContentEndingEarlyIsAReadFailure) {
    write_file(dir_ / "src", "short");
    Fd src(::open((dir_ / "src").c_str(), O_RDONLY | O_CLOEXEC));
    Content next(src.get(), "temp file src", 100);
    Fd fd = open_with("old");
    try {
        write_change(fd.get(), "passwd file pw", Difference{3, 100, 0, 100}, next);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "Could not read temp file src: Input/output error");
    }
}

// ---------------------------------------------------------------------------
// The journal

// The bytes this process has read so far (rchar of /proc/self/io).
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

const std::string OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\ncarol:0123456789ab\n";
const std::string NEW = "# staff\nbob:abcdefghijklm\nalice:NOPQRSTUVWXYZ0\ncarol:0123456789ab\n";

class JournalTest : public FileFixture {
protected:
    std::string journal_ = dir_ / ".pw.quillet-journal";
    const std::string what_ = "passwd file pw";

    // Writes the journal of OLD -> NEW beside a file holding OLD.
    Difference write_journal(Fd& fd) {
        fd = open_with(OLD);
        Content next(NEW);
        Difference c = find_change(fd.get(), what_, next);
        journal::Journal j = journal::Journal::write(journal_, c, next, fd.get(), what_, false);
        EXPECT_TRUE(j.made());
        return c;
    }
};

// Beside the file the name leads to, the path kept as given (relative, so
// that no absolute path longer than PATH_MAX is ever made).
TEST_F(JournalTest, PathIsBesideTheFileThatTheNameLeadsTo) {
    write_file(path_, OLD);
    EXPECT_EQ(journal::path_for(path_), dir_ / ".pw.quillet-journal");
    fs::create_directory(dir_ / "links");
    fs::create_symlink("../pw", dir_ / "links/other");
    fs::create_symlink("other", dir_ / "links/again");
    EXPECT_EQ(journal::path_for(dir_ / "links/again"), dir_ / "links/../.pw.quillet-journal");
    EXPECT_EQ(journal::path_for("pw"), "./.pw.quillet-journal");
    EXPECT_EQ(journal::path_for("/pw"), "/.pw.quillet-journal");
    struct stat st {};
    st.st_dev = 2049;
    st.st_ino = 77;
    EXPECT_EQ(journal::shared_name(st), "quillet-journal-2049-77");
    // Where older runs put it, looked at for recovery only.
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(journal::old_place_path(), "/var/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(journal::old_place_path(), "/tmp");
}

// The shared place is the running user's own: root's in /var/lib, another
// user's in the XDG state directory (an absolute one) or below HOME;
// QUILLET_STATE_DIR, when not empty, sets it for any user.
TEST(JournalPlace, IsTheRunningUsersStateDirectory) {
    struct Case {
        const char* state_dir;
        const char* xdg;
        const char* home;
        std::string root;
        std::string other;
    };
    const std::vector<Case> cases = {
        {"/s/q", "/x", "/h", "/s/q", "/s/q"},
        {"", "/x", "/h", "/var/lib/quillet", "/x/quillet"},
        {nullptr, "x", "/h", "/var/lib/quillet", "/h/.local/state/quillet"},
        {nullptr, nullptr, "/h", "/var/lib/quillet", "/h/.local/state/quillet"},
        {nullptr, nullptr, nullptr, "/var/lib/quillet", ""},
    };
    auto set = [](const char* name, const char* value) {
        value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
    };
    const std::string saved[3] = {std::getenv("QUILLET_STATE_DIR") ? std::getenv("QUILLET_STATE_DIR") : "",
                                  std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "",
                                  std::getenv("HOME") ? std::getenv("HOME") : ""};
    for (const Case& c : cases) {
        set("QUILLET_STATE_DIR", c.state_dir);
        set("XDG_STATE_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(journal::state_path(), ::geteuid() == 0 ? c.root : c.other)
            << (c.state_dir ? c.state_dir : "-") << " " << (c.xdg ? c.xdg : "-");
    }
    set("QUILLET_STATE_DIR", saved[0].empty() ? nullptr : saved[0].c_str());
    set("XDG_STATE_HOME", saved[1].empty() ? nullptr : saved[1].c_str());
    set("HOME", saved[2].empty() ? nullptr : saved[2].c_str());
}

// A place is used only when it is a directory of this user that no one else
// may write; a missing one is made, mode 0700, with its missing parents.
TEST_F(JournalTest, APlaceIsMadeAndTrustedOnlyWhenItIsThisUsers) {
    journal::Place place;
    std::string why;
    const std::string made = dir_ / "state/deeper/quillet";
    EXPECT_FALSE(journal::open_place(made, false, place, why));
    ASSERT_TRUE(journal::open_place(made, true, place, why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::chmod(made.c_str(), 0730), 0);
    EXPECT_FALSE(journal::open_place(made, true, place, why));
    EXPECT_EQ(why, "it is not this user's, or others may write it");
    fs::create_directory_symlink("deeper/quillet", dir_ / "state/link");
    ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
    EXPECT_FALSE(journal::open_place(dir_ / "state/link", true, place, why));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(made.c_str(), 5001, 5001), 0);
        EXPECT_FALSE(journal::open_place(made, true, place, why));
    }
}

TEST_F(JournalTest, IsWrittenInItsFormatWithMode0600) {
    Fd fd;
    Difference c = write_journal(fd);
    struct stat file {};
    ASSERT_EQ(::fstat(fd.get(), &file), 0);
    const auto at = [](const std::string& s, off_t from, off_t to) {
        return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    std::string expected = "quillet-journal2";
    const std::uint64_t old_end = static_cast<std::uint64_t>(c.old_size);  // lengths differ
    for (std::uint64_t v :
         {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino),
          static_cast<std::uint64_t>(c.old_size), static_cast<std::uint64_t>(c.new_size),
          static_cast<std::uint64_t>(c.offset), static_cast<std::uint64_t>(c.end), old_end,
          static_cast<std::uint64_t>(crc32c(0, at(OLD, 0, c.offset))), std::uint64_t{0}}) {
        for (int i = 0; i < 8; ++i) {
            expected.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(journal::HEADER_SIZE));
    expected += at(NEW, c.offset, c.end) + at(OLD, c.offset, c.old_size);
    const std::uint32_t crc = crc32c(0, expected);
    for (int i = 0; i < 4; ++i) {
        expected.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    EXPECT_EQ(read_file(journal_), expected);
    struct stat st {};
    ASSERT_EQ(::stat(journal_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(read_file(path_), OLD);  // the password file is not touched
}

// A change of the same length keeps only its own old bytes: the journal of
// one changed byte at the start of a large file is a few bytes long.
TEST_F(JournalTest, OfAChangeOfTheSameLengthHoldsOnlyTheBytesThatChange) {
    Fd fd = open_with("x" + BIG);
    const std::string changed = "y" + BIG;
    Content next(changed);
    Difference c = find_change(fd.get(), what_, next);
    ASSERT_EQ(c, (Difference{c.old_size, c.old_size, 0, 1}));
    ASSERT_TRUE(journal::Journal::write(journal_, c, next, fd.get(), what_, false).made());
    const std::string journal = read_file(journal_);
    EXPECT_EQ(journal.size(), static_cast<std::size_t>(journal::HEADER_SIZE + 2 + 4));
    EXPECT_EQ(journal.substr(static_cast<std::size_t>(journal::HEADER_SIZE), 2), "yx");
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::applied);
    EXPECT_TRUE(testing::same_content(read_file(path_), changed));
}

// The checksums of the bytes around a change taken as the line loop reads the
// file (read_sums.hpp) are those read again, wherever the change lies against
// the reads, and the file is not read a second time for them.
TEST_F(JournalTest, ChecksumsTakenAsTheFileIsReadNeedNoSecondRead) {
    std::string old;
    while (old.size() < 3 * BULK_SIZE + 1000) {
        old += "user" + std::to_string(old.size()) + ":abcdefghijklm\n";
    }
    const auto size = static_cast<off_t>(old.size());
    const auto bulk = static_cast<off_t>(BULK_SIZE);
    // Where the 13 changed bytes start: the first byte, in the first read, across the end of
    // one, at the start of one, at the end of the file.
    for (off_t at : {off_t{0}, off_t{100}, bulk - 5, 2 * bulk, size - 13}) {
        SCOPED_TRACE(at);
        std::string changed = old;
        changed.replace(static_cast<std::size_t>(at), 13, "ZYXWVUTSRQPON");
        Fd fd = open_with(old);
        ReadSums sums;
        Reader in(fd.get(), what_);
        in.tap(sums.tap());
        while (!in.window().empty()) {
            in.consume(in.window().size());
        }
        ASSERT_TRUE(sums.covers(size));
        EXPECT_FALSE(sums.covers(size - 1));
        const Content next(changed);
        const Difference c = find_change(fd.get(), what_, next);
        const std::string by_reading = journal_ + ".read";
        ASSERT_TRUE(journal::Journal::write(by_reading, c, next, fd.get(), what_, false).made());
        const std::uint64_t before = bytes_read();
        journal::Journal j = journal::Journal::write(journal_, c, next, fd.get(), what_, false, &sums);
        ASSERT_TRUE(j.made());
        // At most the two 64 KiB pieces the change cuts, its own old bytes, /proc/self/io.
        EXPECT_LE(bytes_read() - before, 2 * 64 * 1024 + 4096);
        EXPECT_EQ(read_file(journal_), read_file(by_reading));
        ::unlink(by_reading.c_str());
        EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::applied);
        EXPECT_TRUE(testing::same_content(read_file(path_), changed));
    }
}

TEST_F(JournalTest, FinishRemovesIt) {
    Fd fd = open_with(OLD);
    Content next(NEW);
    Difference c = find_change(fd.get(), what_, next);
    journal::Journal j = journal::Journal::write(journal_, c, next, fd.get(), what_, false);
    write_change(fd.get(), what_, c, next);
    j.finish();
    EXPECT_FALSE(testing::exists(journal_));
    EXPECT_EQ(read_file(path_), NEW);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::none);
}

TEST_F(JournalTest, AnExistingJournalIsNotOverwritten) {
    Fd fd;
    Difference c = write_journal(fd);
    EXPECT_THROW(journal::Journal::write(journal_, c, Content(NEW), fd.get(), what_, false),
                 Failure);
    EXPECT_TRUE(testing::exists(journal_));
}

// Every state that writing the change can leave the file in: the journal
// completes each to the new content.
TEST_F(JournalTest, RecoveryCompletesEveryPartOfTheChange) {
    Fd fd;
    Difference c = write_journal(fd);
    const std::string journal = read_file(journal_);
    for (off_t written = 0; written <= c.count(); ++written) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::to_string(written) + (cut ? " bytes and the cut" : " bytes"));
            std::string state = OLD;
            state.replace(
                static_cast<std::size_t>(c.offset), static_cast<std::size_t>(written),
                NEW.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(written)));
            if (cut) {
                state.resize(NEW.size());
            }
            write_file(path_, state);
            write_file(journal_, journal);
            ::chmod(journal_.c_str(), 0600);
            EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false),
                      journal::Recovery::applied);
            EXPECT_EQ(read_file(path_), NEW);
            EXPECT_FALSE(testing::exists(journal_));
        }
    }
}

// A journal cut short at any length, or with any one byte damaged, is taken
// for one that was never finished: it is removed and the file left alone. So
// is one whose checksum agrees but whose numbers no run writes.
TEST_F(JournalTest, AnIncompleteOrDamagedJournalIsDiscarded) {
    Fd fd;
    write_journal(fd);
    const std::string journal = read_file(journal_);
    std::vector<std::string> bad;
    for (std::size_t n = 0; n < journal.size(); ++n) {
        bad.push_back(journal.substr(0, n));
    }
    for (std::size_t i = 0; i < journal.size(); ++i) {
        bad.push_back(with_byte(journal, i, static_cast<char>(journal[i] ^ 0x20)));
    }
    bad.push_back(journal + "x");
    // The new size past the end of the new bytes (the lengths differ), the
    // checksum made to agree: applied, it would leave zeros at the end.
    std::string longer = with_byte(journal, 16 + 3 * 8, static_cast<char>(journal[16 + 3 * 8] + 1));
    const std::uint32_t crc = crc32c(0, std::string_view(longer).substr(0, longer.size() - 4));
    for (std::size_t i = 0; i < 4; ++i) {
        longer[longer.size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    bad.push_back(longer);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        write_file(journal_, bad[i]);
        ::chmod(journal_.c_str(), 0600);
        EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::discarded);
        EXPECT_EQ(read_file(path_), OLD);
        EXPECT_FALSE(testing::exists(journal_));
    }
}

// A journal whose checksum is right but whose header does not add up (an
// offset or an end past the sizes, a body of another length, a checksum
// field wider than 32 bits) is no journal this program wrote: it is removed
// like a damaged one, and the file left alone.
struct Header {
    const char* name;
    // Changes the fields (device, inode, old size, new size, offset, end, old
    // end, prefix, suffix) and the body (new bytes, old bytes) of a journal.
    void (*change)(std::vector<std::uint64_t>& fields, std::string& body);
};

void PrintTo(const Header& c, std::ostream* os) {
    *os << c.name;
}

class BadHeader : public JournalTest, public ::testing::WithParamInterface<Header> {};

// The journal of `fields` and `body`, with its checksum.
std::string sealed(const std::vector<std::uint64_t>& fields, const std::string& body) {
    std::string j = "quillet-journal2";
    for (std::uint64_t v : fields) {
        for (int i = 0; i < 8; ++i) {
            j.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    j += body;
    const std::uint32_t crc = crc32c(0, j);
    for (int i = 0; i < 4; ++i) {
        j.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    return j;
}

TEST_P(BadHeader, IsDiscardedThoughItsChecksumIsRight) {
    Fd fd;
    write_journal(fd);
    const std::string journal = read_file(journal_);
    std::vector<std::uint64_t> fields;
    for (std::size_t f = 0; f < 9; ++f) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) |
                static_cast<unsigned char>(journal[16 + 8 * f + static_cast<std::size_t>(i)]);
        }
        fields.push_back(v);
    }
    std::string body = journal.substr(88, journal.size() - 92);
    ASSERT_EQ(sealed(fields, body), journal);  // read back as written
    GetParam().change(fields, body);
    write_file(journal_, sealed(fields, body));
    ::chmod(journal_.c_str(), 0600);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::discarded);
    EXPECT_EQ(read_file(path_), OLD);
    EXPECT_FALSE(testing::exists(journal_));
}

enum Field { DEV, INO, OLD_SIZE, NEW_SIZE, OFFSET, END, OLD_END, PREFIX, SUFFIX };

INSTANTIATE_TEST_SUITE_P(
    Journal, BadHeader,
    ::testing::Values(
        // One more new byte, so that the body's length adds up.
        Header{"EndPastTheNewSize",
               [](std::vector<std::uint64_t>& f, std::string& body) {
                   f[END] = f[NEW_SIZE] + 1;
                   body.insert(f[END] - 1 - f[OFFSET], "x");
               }},
        Header{"OldEndPastTheOldSize",
               [](std::vector<std::uint64_t>& f, std::string& body) {
                   f[OLD_END] = f[OLD_SIZE] + 1;
                   body += "x";
               }},
        // Offset 1, old end 0 and 10 bytes: the lengths, taken modulo 2^64,
        // add up, and the new bytes are those that the file holds there.
        Header{"OffsetPastTheOldEnd",
               [](std::vector<std::uint64_t>& f, std::string& body) {
                   body = NEW.substr(1, 10);
                   f[OFFSET] = 1;
                   f[OLD_END] = 0;
                   f[END] = f[OFFSET] + body.size() + 1;
                   f[PREFIX] = crc32c(0, OLD.substr(0, 1));
               }},
        Header{"BodyLongerThanTheHeaderSays",
               [](std::vector<std::uint64_t>&, std::string& body) { body += "x"; }},
        Header{"BodyShorterThanTheHeaderSays",
               [](std::vector<std::uint64_t>&, std::string& body) { body.pop_back(); }},
        // The right checksum in the low 32 bits.
        Header{"PrefixChecksumWiderThan32Bits",
               [](std::vector<std::uint64_t>& f, std::string&) { f[PREFIX] |= 1ULL << 32; }},
        Header{"SizesPastAnyFile",
               [](std::vector<std::uint64_t>& f, std::string&) {
                   f[OLD_SIZE] += 1ULL << 62;
                   f[NEW_SIZE] += 1ULL << 62;
                   f[END] += 1ULL << 62;
                   f[OLD_END] += 1ULL << 62;
                   f[OFFSET] += 1ULL << 62;
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal that cannot be trusted or applied stops the run and stays.
struct Refused {
    const char* name;
    const char* message;  // the end of the message
    void (*arrange)(const std::string& journal, const std::string& file);
};

class RefusedJournal : public JournalTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedJournal, StopsTheRunAndIsKept) {
    Fd fd;
    write_journal(fd);
    GetParam().arrange(journal_, path_);
    const std::string file_before = read_file(path_);
    struct stat before {};
    ASSERT_EQ(::lstat(journal_.c_str(), &before), 0);
    try {
        journal::recover(fd.get(), what_, journal_, false);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        const std::string m = f.what();
        EXPECT_TRUE(m.ends_with(GetParam().message)) << m;
        EXPECT_TRUE(m.starts_with("Could not ")) << m;
        EXPECT_NE(m.find(journal_), std::string::npos) << m;
    }
    struct stat after {};
    ASSERT_EQ(::lstat(journal_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(path_), file_before);
}

INSTANTIATE_TEST_SUITE_P(Journal, RefusedJournal,
                         ::testing::Values(Refused{"WritableByGroup", "no one else may write",
                                                   [](const std::string& j, const std::string&) {
                                                       ::chmod(j.c_str(), 0620);
                                                   }},
                                           Refused{"WritableByOthers", "no one else may write",
                                                   [](const std::string& j, const std::string&) {
                                                       ::chmod(j.c_str(), 0602);
                                                   }},
                                           Refused{"ASymbolicLink",
                                                   "Too many levels of symbolic links",
                                                   [](const std::string& j, const std::string&) {
                                                       fs::rename(j, j + ".real");
                                                       fs::create_symlink(j + ".real", j);
                                                   }},
                                           Refused{"ADirectory", "no one else may write",
                                                   [](const std::string& j, const std::string&) {
                                                       fs::remove(j);
                                                       fs::create_directory(j);
                                                       ::chmod(j.c_str(), 0700);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete journal applies only to the file it was made for, in a state
// that writing its change can leave; any other state (a hand edit, a file
// put in its place) is left as it is and the journal is removed unused.
struct Unfit {
    const char* name;
    std::string old_content;
    std::string new_content;
    std::string state;  // the file when the journal is recovered
    bool new_inode;     // the state put in place as a new file (sed -i)
};

class UnfitJournal : public JournalTest, public ::testing::WithParamInterface<Unfit> {};

TEST_P(UnfitJournal, IsDiscardedAndTheFileLeftAlone) {
    const Unfit& c = GetParam();
    Fd fd = open_with(c.old_content);
    Content next(c.new_content);
    const Difference change = find_change(fd.get(), what_, next);
    ASSERT_TRUE(journal::Journal::write(journal_, change, next, fd.get(), what_, false).made());
    if (c.new_inode) {
        write_file(path_ + ".new", c.state);
        fs::rename(path_ + ".new", path_);
        fd = Fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    } else {
        write_file(path_, c.state);
    }
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::unfit);
    EXPECT_EQ(read_file(path_), c.state);
    EXPECT_FALSE(testing::exists(journal_));
}

const std::string SAME = "# staff\nbob:abcdefghijklm\nalice:NOPQRSTUVWXYZ\ncarol:0123456789ab\n";
const std::string BOB_EDITED =
    "# staff\nbob:ABCDEFGHIJKLM\nalice:nopqrstuvwxyz\ncarol:0123456789ab\n";
const std::string CAROL_EDITED =
    "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\ncarol:0123456789AB\n";
// OLD less bob's entry, written over OLD and not yet cut (a run killed at
// its ftruncate), with carol's hash edited in the old bytes past the new end.
const std::string SHRUNK = "# staff\nalice:nopqrstuvwxyz\ncarol:0123456789ab\n";
const std::string SHRUNK_UNCUT_EDITED = SHRUNK + "arol:0123456789AB\n";

INSTANTIATE_TEST_SUITE_P(
    Journal, UnfitJournal,
    ::testing::Values(
        Unfit{"ShorterThanEitherSide", OLD, NEW, "a:1\n", false},
        Unfit{"LongerThanEitherSide", OLD, NEW, OLD + OLD, false},
        // The change whole, and then an entry appended by hand:
        // longer than either side, though every byte of the
        // change fits.
        Unfit{"NewContentWithAnEntryAppended", OLD, NEW, NEW + "dave:abcdefghijklm\n", false},
        Unfit{"EditedBeforeTheChange", OLD, NEW, BOB_EDITED, false},
        Unfit{"EditedInTheChangedPart", OLD, NEW, CAROL_EDITED, false},
        Unfit{"SameLengthEditedAfterTheChange", OLD, SAME, CAROL_EDITED, false},
        // A change that shrinks the file: its old bytes up to the
        // old end are checked too.
        Unfit{"ShrunkUncutEditedPastTheNewEnd", OLD, SHRUNK, SHRUNK_UNCUT_EDITED, false},
        // Zeros are what a write leaves only past the old size.
        Unfit{"ZeroInTheChangedPart", OLD, NEW, with_byte(OLD, 35, '\0'), false},
        Unfit{"SameContentInANewFile", OLD, NEW, OLD, true},
        Unfit{"NewContentInANewFile", OLD, NEW, NEW, true}),
    [](const auto& info) { return std::string(info.param.name); });

// In the shared place (TMPDIR), a journal that cannot be trusted or opened
// is neither applied nor a reason to fail, and is left to whoever made it;
// a complete one that can be trusted is applied there as beside the file.
TEST_F(JournalTest, InTheSharedPlaceAnUntrustedOneIsLeftAlone) {
    Fd fd;
    write_journal(fd);
    ASSERT_EQ(::chmod(journal_.c_str(), 0622), 0);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, true), journal::Recovery::untrusted);
    EXPECT_TRUE(testing::exists(journal_));
    EXPECT_EQ(read_file(path_), OLD);
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_FALSE(journal::pending(journal_, &st));
    ASSERT_EQ(::chmod(journal_.c_str(), 0600), 0);
    EXPECT_TRUE(journal::pending(journal_, &st));
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, true), journal::Recovery::applied);
    EXPECT_EQ(read_file(path_), NEW);
    // Something already at the name: no journal is made there.
    write_file(journal_, "someone's\n");
    Content next(OLD);
    const Difference back = find_change(fd.get(), what_, next);
    EXPECT_FALSE(journal::Journal::write(journal_, back, next, fd.get(), what_, true).made());
    EXPECT_EQ(read_file(journal_), "someone's\n");
    // A TMPDIR that is not there: none either, and no failure.
    EXPECT_FALSE(
        journal::Journal::write(dir_ / "missing/journal", back, next, fd.get(), what_, true)
            .made());
}

TEST_F(JournalTest, AJournalOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the journal to another user";
    }
    Fd fd;
    write_journal(fd);
    ASSERT_EQ(::chown(journal_.c_str(), 65534, 65534), 0);
    EXPECT_THROW(journal::recover(fd.get(), what_, journal_, false), Failure);
    EXPECT_TRUE(testing::exists(journal_));
    // The password file's owner's journal is trusted.
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::applied);
    EXPECT_EQ(read_file(path_), NEW);
}

// A file whose name leaves no room for the journal's goes without one.
TEST_F(JournalTest, ANameTooLongForAJournalMeansNone) {
    const std::string file = dir_ / std::string(250, 'p');
    write_file(file, OLD);
    Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    const std::string journal = journal::path_for(file);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal, false), journal::Recovery::none);
    Content next(NEW);
    Difference c = find_change(fd.get(), what_, next);
    EXPECT_FALSE(journal::Journal::write(journal, c, next, fd.get(), what_, false).made());
}

TEST_F(JournalTest, NoJournalIsNothingToDo) {
    Fd fd = open_with(OLD);
    EXPECT_EQ(journal::recover(fd.get(), what_, journal_, false), journal::Recovery::none);
    EXPECT_EQ(read_file(path_), OLD);
}

}  // namespace
}  // namespace quillet

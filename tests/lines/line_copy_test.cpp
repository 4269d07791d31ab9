// The copy loop over the password file's lines, through the update, delete
// and search loops that use it: the lines it finds and writes, the difference
// it keeps, wherever the reader's buffer ends, and the holes it leaves.
#include "lines/line_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "file/tempfile.hpp"
#include "kit_entries.hpp"
#include "kit_files.hpp"
#include "lines/buffered_io.hpp"
#include "lines/byte_search.hpp"
#include "lines/many_entries.hpp"
#include "lines/user_entry.hpp"

namespace quillet {
namespace {

// The update loop on memory, with a stand-in for the dialogue.
struct UpdateCase {
    const char* name;
    std::string user;
    std::string before;
    std::string after;
    Placement where;
    std::string replaced = "";  // the text the entry maker is told of
};

class UpdateLines : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateLines, ReplacesTheFirstEntryOrAppends) {
    const UpdateCase& c = GetParam();
    Reader in(c.before);
    std::string out;
    Writer w(out);
    int calls = 0;
    Difference difference;
    Placement where = update_lines(
        in, w, c.user,
        [&](Placement p, std::string_view replaced) {
            ++calls;
            EXPECT_EQ(p, c.where);
            EXPECT_EQ(replaced, c.replaced);
            return c.user + ":NEW\n";
        },
        &difference);
    w.flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(out, c.after);
    EXPECT_EQ(difference, testing::difference_of(c.before, out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateLines,
    ::testing::Values(
        UpdateCase{"middle", "bob", "# c\na:1\n\nbob:2\nc:3\n", "# c\na:1\n\nbob:NEW\nc:3\n",
                   Placement::replaced, "bob:2"},
        UpdateCase{"empty_file", "bob", "", "bob:NEW\n", Placement::appended},
        UpdateCase{"only_comments", "bob", "#x\n\n#y\n", "#x\n\n#y\nbob:NEW\n",
                   Placement::appended},
        UpdateCase{"first_of_two", "bob", "bob:1\nbob:2\n", "bob:NEW\nbob:2\n", Placement::replaced,
                   "bob:1"},
        UpdateCase{"no_false_matches", "bob", "#bob:1\n bob:2\nBob:3\nbobby:4\n",
                   "#bob:1\n bob:2\nBob:3\nbobby:4\nbob:NEW\n", Placement::appended},
        UpdateCase{"bare_name", "bob", "a:1\nbob\nc:3\n", "a:1\nbob:NEW\nc:3\n",
                   Placement::replaced, "bob"},
        UpdateCase{"bare_name_crlf", "bob", "bob\r\nc:3\n", "bob:NEW\r\nc:3\n", Placement::replaced,
                   "bob"},
        UpdateCase{"last_line_unended", "bob", "a:1\nbob:2", "a:1\nbob:NEW\n", Placement::replaced,
                   "bob:2"},
        UpdateCase{"other_last_line_kept", "bob", "a:1\nc:3", "a:1\nc:3\nbob:NEW\n",
                   Placement::appended},
        UpdateCase{"unended_line_after_entry", "bob", "bob:2\nc:3", "bob:NEW\nc:3",
                   Placement::replaced, "bob:2"},
        UpdateCase{"extra_fields_carried", "bob", "a:x:1000:/home/a\nbob:x:1001\n",
                   "a:x:1000:/home/a\nbob:NEW\n", Placement::replaced, "bob:x:1001"},
        // A CR or an EOT is a byte of its line, which is carried as it is: a
        // comment holding "\x04mallory:..." stays one comment line.
        UpdateCase{"eot_in_comment", "mallory", "# admin note\x04mallory:x\nbob:1\n",
                   "# admin note\x04mallory:x\nbob:1\nmallory:NEW\n", Placement::appended},
        UpdateCase{"eot_in_entry", "bob",
                   "a:1\x04"
                   "bob:2\nbob:3\n",
                   "a:1\x04"
                   "bob:2\nbob:NEW\n",
                   Placement::replaced, "bob:3"},
        UpdateCase{"odd_bytes_carried", "bob",
                   std::string("a\0a:\xff\x1a\n#\x04"
                               "bob:2\nc\xff\x1a\x04\rd",
                               21),
                   std::string("a\0a:\xff\x1a\n#\x04"
                               "bob:2\nc\xff\x1a\x04\rd\nbob:NEW\n",
                               30),
                   Placement::appended},
        UpdateCase{"cr_in_name_is_no_match", "bob", "bo\rb:1\nb\rob:2\r\n",
                   "bo\rb:1\nb\rob:2\r\nbob:NEW\r\n", Placement::appended},
        UpdateCase{"crlf_kept", "bob", "a:1\r\nbob:2\r\nc:3\r\n", "a:1\r\nbob:NEW\r\nc:3\r\n",
                   Placement::replaced, "bob:2"},
        UpdateCase{"crlf_appended", "bob", "a:1\r\n", "a:1\r\nbob:NEW\r\n", Placement::appended},
        UpdateCase{"mixed_ends_kept", "bob", "a:1\r\nbob:2\nc:3\r\n", "a:1\r\nbob:NEW\nc:3\r\n",
                   Placement::replaced, "bob:2"},
        UpdateCase{"nul_carried", "bob", std::string("a\0x:1\nbob:2\n", 11),
                   std::string("a\0x:1\nbob:NEW\n", 14), Placement::replaced, "bob:2"},
        UpdateCase{"long_name", std::string(300, 'n'), std::string(300, 'n') + ":1\n",
                   std::string(300, 'n') + ":NEW\n", Placement::replaced,
                   std::string(300, 'n') + ":1"},
        UpdateCase{"long_lines_carried_whole", "bob",
                   "# " + std::string(100000, 'c') + "\r\nbob:2\n" + std::string(300, 'x'),
                   "# " + std::string(100000, 'c') + "\r\nbob:NEW\n" + std::string(300, 'x'),
                   Placement::replaced, "bob:2"}),
    [](const auto& info) { return info.param.name; });

TEST(UpdateLines, TellsWhereAnEntryOfTheSameLengthDiffers) {
    // Only the bytes from the first to the last that differ: "XY" of
    // "bob:aXYd" (a new hash that shares its first and last bytes).
    Reader in(std::string_view("a:1\nbob:abcd\nc:3\n"));
    std::string out;
    Writer w(out);
    Difference d;
    update_lines(
        in, w, "bob", [](Placement, std::string_view) { return "bob:aXYd\n"; }, &d);
    EXPECT_EQ(d, (Difference{17, 17, 9, 11}));
    Reader same(std::string_view("bob:abcd\r\n"));
    std::string again;
    Writer w2(again);
    update_lines(
        same, w2, "bob", [](Placement, std::string_view) { return "bob:abcd\n"; }, &d);
    EXPECT_EQ(d.new_size, d.old_size);
    EXPECT_EQ(d.end, d.offset);
    EXPECT_EQ(d.offset, 10);
}

// The password file through a descriptor, read in buffers of 256 KiB.
class File {
public:
    explicit File(std::string_view content) : fd_(::memfd_create("quillet-lines-test", 0)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::write(fd_, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        EXPECT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Lines of alice's that a buffer of the reader may end anywhere inside of.
struct Probe {
    const char* name;
    std::string lines;
    std::string updated;  // with "alice:NEW" for the new entry
    std::string deleted;
    std::optional<std::string> hash;
};

const Probe PROBES[] = {
    {"entry", "alice:old\nbob:1\n", "alice:NEW\nbob:1\n", "bob:1\n", "old"},
    {"bare_crlf", "alice\r\nalice:2\n", "alice:NEW\r\nalice:2\n", "", ""},
    {"near_misses", "#alice:a\nalicex:b\nalic:c\nalice:d\r\n",
     "#alice:a\nalicex:b\nalic:c\nalice:NEW\r\n", "#alice:a\nalicex:b\nalic:c\n", "d"},
    {"unended", "bob:1\nalice:old", "bob:1\nalice:NEW\n", "bob:1\n", "old"},
    {"absent_crlf", "bob:1\r\nalice\rx:2\r\n", "bob:1\r\nalice\rx:2\r\nalice:NEW\r\n",
     "bob:1\r\nalice\rx:2\r\n", std::nullopt},
};

// `n` bytes of comment lines.
std::string comments(std::size_t n) {
    std::string lines;
    for (; n > 200; n -= 100) {
        lines += "# " + std::string(97, 'x') + "\n";
    }
    return lines + "#" + std::string(n - 2, 'x') + "\n";
}

// The search for a user's lines finds what memmem finds: the first place of
// the run, for runs at every place around the 32-byte steps and at the end,
// first and last bytes that come often without the run, and no run at all.
TEST(EntryOfAUser, SearchFindsTheFirstPlaceAsMemmemDoes) {
    const std::string needle = "\nalice";
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{40}, std::size_t{200}}) {
        for (std::size_t at = 0; at <= size; ++at) {
            // LFs and 'e's everywhere, an almost-run before the place.
            std::string hay(size, 'e');
            for (std::size_t i = 0; i < size; i += 7) {
                hay[i] = '\n';
            }
            if (at >= 7) {
                hay.replace(at - 7, 5, "\nalie");
            }
            const std::string with = hay.substr(0, at) + needle + hay.substr(at);
            for (const std::string* h : {static_cast<const std::string*>(&hay), &with}) {
                const void* hit = ::memmem(h->data(), h->size(), needle.data(), needle.size());
                const std::size_t expected =
                    hit == nullptr ? std::string_view::npos
                                   : static_cast<std::size_t>(static_cast<const char*>(hit) -
                                                              h->data());
                ASSERT_EQ(find_bytes(*h, needle), expected) << size << " " << at;
            }
        }
    }
    EXPECT_EQ(find_bytes("ab", "b"), 1U);
    EXPECT_EQ(find_bytes("ab", ""), 0U);
}

// Every split of the probe's bytes between the second and third reads of the
// buffer (and the split before it), after comment lines that fill the rest
// (so that a line runs past the end of the first read too).
TEST(EntryOfAUser, IsFoundWhereverTheBufferEnds) {
    constexpr std::size_t BUFFER = 256 * 1024;
    for (const Probe& probe : PROBES) {
        for (std::size_t k = 0; k <= probe.lines.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << probe.name << ", " << k << " bytes in the buffer");
            const std::string filler = comments(2 * BUFFER - k);
            const std::string before = filler + probe.lines;
            File file(before);
            {
                Reader in(file.fd(), "test file");
                std::string out;
                Writer w(out);
                Difference d;
                update_lines(
                    in, w, "alice", [](Placement, std::string_view) { return "alice:NEW\n"; }, &d);
                w.flush();
                EXPECT_EQ(out, filler + probe.updated);
                EXPECT_EQ(d, testing::difference_of(before, out));
            }
            ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
            {
                Reader in(file.fd(), "test file");
                std::string out;
                Writer w(out);
                Difference d;
                delete_lines(in, w, "alice", &d);
                w.flush();
                EXPECT_EQ(out, filler + probe.deleted);
                EXPECT_EQ(d, testing::difference_of(before, out));
            }
            ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
            Reader in(file.fd(), "test file");
            EXPECT_EQ(find_hash(in, "alice"), probe.hash);
        }
    }
}

// The pass over many users' entries, which replaces every line it finds in
// one loop, at every split of its lines between the second and third reads
// of the buffer: replaced lines on both sides of the end, one across it, a
// later entry of a user already found, and a last line without a line end.
TEST(ManyEntries, AreReplacedWhereverTheBufferEnds) {
    constexpr std::size_t BUFFER = 256 * 1024;
    const std::string lines = "a:1\r\nb:2\nc:33\na:4\nd:5";
    const std::vector<std::string> users{"d", "c", "a", "e"};
    for (std::size_t k = 0; k <= lines.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << k << " bytes in the buffer");
        const std::string filler = comments(2 * BUFFER - k);
        const std::string before = filler + lines;
        File file(before);
        Reader in(file.fd(), "test file");
        std::string out;
        Writer w(out);
        Difference d;
        std::vector<std::string> told;
        const std::vector<bool> replaced = update_many(
            in, w, users,
            [&](std::size_t i, std::optional<std::string_view> old, std::string& line) {
                told.push_back(old ? std::string(*old) : "(new)");
                line = users[i] + ":N\n";
            },
            &d);
        w.flush();
        EXPECT_EQ(out, filler + "a:N\r\nb:2\nc:N\na:4\nd:N\ne:N\n");
        EXPECT_EQ(replaced, (std::vector<bool>{true, true, true, false}));
        EXPECT_EQ(told, (std::vector<std::string>{"a:1", "c:33", "d:5", "(new)"}));
        EXPECT_EQ(d, testing::difference_of(before, out));
    }
}

// A rewrite's temporary file leaves what the loop copies unchanged as holes,
// copied from the password file only when needed: all of them before the
// file is synced (so before it is kept), or those that the bytes of a change
// meet.
TEST(Holes, TheTemporaryFileIsCompletedFromThePasswordFile) {
    testing::ScratchDir dir;
    const std::string path = dir / "pw";
    std::string old;
    for (int i = 0; i < 40000; ++i) {
        old += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    testing::write_file(path, old);
    const std::string line = "user20000:abcdefghijklm\n";
    std::string expected = old;
    expected.replace(expected.find("\n" + line) + 1, line.size(), "user20000:x\n");
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_tmpdir = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "synced" : "the change's bytes");
        Fd pw(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(pw.valid());
        TempFile tmp;
        Reader in(pw.get(), "passwd file");
        Writer out(tmp.fd(), "temp file");
        out.leave_holes();
        Difference d;
        update_lines(
            in, out, "user20000",
            [](Placement, std::string_view) { return std::string("user20000:x\n"); }, &d);
        out.flush();
        ASSERT_EQ(out.holes().size(), 2U);  // before the entry and after it, not one per read
        tmp.copy_later(pw.get(), out.holes());
        if (all) {
            tmp.sync();
        } else {
            tmp.complete(d.offset, static_cast<off_t>(expected.size()));
        }
        std::string content(static_cast<std::size_t>(::lseek(tmp.fd(), 0, SEEK_END)), '\0');
        ASSERT_EQ(::pread(tmp.fd(), content.data(), content.size(), 0),
                  static_cast<ssize_t>(content.size()));
        ASSERT_EQ(content.size(), expected.size());
        const auto from = static_cast<std::size_t>(all ? 0 : d.offset);
        EXPECT_TRUE(content.substr(from) == expected.substr(from));
        EXPECT_EQ(content[0], all ? 'u' : '\0');  // the first hole is left alone
    }
    if (saved != nullptr) {
        ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace quillet

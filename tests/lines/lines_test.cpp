// Reading, splitting and writing the password file's lines.
#include "lines/buffered_io.hpp"
#include "lines/line_rules.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "kit_lines.hpp"

namespace quillet {
namespace {

using testing::copy_all;
using testing::getword;
using testing::putline;

// One getline_hit_end call: the line with its end bytes still on it, and 1 if that call reported
// the end of the input, else 0.
struct Read {
    std::string line;
    int result;
    // EXPECT_EQ on two vectors of Read needs this; it compares both fields, so a right line with a
    // wrong result still fails.
    bool operator==(const Read&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Read.
// PrintToString escapes control bytes, which keeps a stray CR visible in a failure message.
void PrintTo(const Read& r, std::ostream* os) {
    *os << ::testing::PrintToString(r.line) << " -> " << r.result;
}

// Every getline_hit_end call up to and including the first that reports the end.
std::vector<Read> read_all(std::string_view input) {
    Reader f(input);
    std::vector<Read> calls;
    // The same string serves each call, so old text that a call failed to clear would show up, for
    // instance in the final {"", 1} after "b:2\n".
    std::string s;
    // The only way out is a reported end: a reader that never reports it makes the test hang, not
    // fail.
    for (;;) {
        int r = getline_hit_end(s, f) ? 1 : 0;
        calls.push_back({s, r});
        if (r == 1) {
            return calls;
        }
    }
}

struct GetlineCase {
    const char* name;
    std::string input;
    std::vector<Read> calls;
};

// Prints the name alone, as the whole case could put 100000 bytes of long_line into the test
// output.
void PrintTo(const GetlineCase& c, std::ostream* os) {
    *os << c.name;
}

class Getline : public ::testing::TestWithParam<GetlineCase> {};

// The end is reported together with the last piece. "a\nb" gives "b" with 1, while "a:1\nb:2\n"
// needs one more call, which gives "" with 1.
TEST_P(Getline, ReadsLinesByTheRules) {
    EXPECT_EQ(read_all(GetParam().input), GetParam().calls);
}

const std::string LONG(100000, 'x');
const std::string MAX(255, 'm');

// Each case runs through every TEST_P of Getline. Literals are split after a hex escape because
// the escape takes all hex digits that follow: "\x04b" would be one byte, 0x4b. The nul case
// passes its length, 4, since a string built from a plain literal stops at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Getline,
    ::testing::Values(
        GetlineCase{"empty", "", {{"", 1}}},
        GetlineCase{"lf", "a:1\nb:2\n", {{"a:1\n", 0}, {"b:2\n", 0}, {"", 1}}},
        GetlineCase{"crlf", "a:1\r\nb:2\r\n", {{"a:1\r\n", 0}, {"b:2\r\n", 0}, {"", 1}}},
        // EOT and a CR are ordinary bytes: only LF ends a line.
        GetlineCase{"eot",
                    "a\x04"
                    "b\n",
                    {{"a\x04"
                      "b\n",
                      0},
                     {"", 1}}},
        GetlineCase{"cr_inside", "a\rbc\n", {{"a\rbc\n", 0}, {"", 1}}},
        GetlineCase{"two_crs", "a\r\r\n", {{"a\r\r\n", 0}, {"", 1}}},
        GetlineCase{"cr_eot",
                    "a\r\x04"
                    "b\n",
                    {{"a\r\x04"
                      "b\n",
                      0},
                     {"", 1}}},
        GetlineCase{"cr_at_end", "a\r", {{"a\r", 1}}},
        GetlineCase{"lone_cr_at_end", "a\n\r", {{"a\n", 0}, {"\r", 1}}},
        GetlineCase{"no_final_end", "a\nb", {{"a\n", 0}, {"b", 1}}},
        GetlineCase{"empty_lines", "\n\n", {{"\n", 0}, {"\n", 0}, {"", 1}}},
        GetlineCase{"max_length", MAX + "\nz\n", {{MAX + "\n", 0}, {"z\n", 0}, {"", 1}}},
        GetlineCase{"long_line", LONG + "\nz\n", {{LONG + "\n", 0}, {"z\n", 0}, {"", 1}}},
        GetlineCase{"byte_ff",
                    "\xff"
                    "a\xff\n",
                    {{"\xff"
                      "a\xff\n",
                      0},
                     {"", 1}}},
        GetlineCase{"nul", std::string("a\0b\n", 4), {{std::string("a\0b\n", 4), 0}, {"", 1}}},
        GetlineCase{"ctrl_z",
                    "a\x1a"
                    "b\n",
                    {{"a\x1a"
                      "b\n",
                      0},
                     {"", 1}}}),
    [](const auto& info) { return info.param.name; });

TEST(Getline, LinesLongerThanTheBufferComeWhole) {
    // A file read through a descriptor, with lines that straddle buffer refills.
    char name[] = "/tmp/quillet-lines-XXXXXX";
    // mkstemp fills in the X's, so the name must be a writable array. With the name unlinked at
    // once, the open descriptor alone keeps the file, and a failed assertion leaves nothing
    // behind.
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    std::string big(700 * 1024, 'q');
    // Three lines of 3, 716802 and 716801 bytes, the last without an end.
    std::string content = "a\r\n" + big + "\r\n" + big + "b";
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The write left the offset at the end of the file, where a read would find nothing.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    Reader f(fd, "test file");
    std::string s;
    EXPECT_FALSE(getline_hit_end(s, f));
    EXPECT_EQ(s, "a\r\n");
    EXPECT_FALSE(getline_hit_end(s, f));
    EXPECT_EQ(s, big + "\r\n");
    EXPECT_TRUE(getline_hit_end(s, f));
    EXPECT_EQ(s, big + "b");
    ::close(fd);
}

// Calls no reader: it checks the table itself. Since ReadsLinesByTheRules holds the reader to the
// same table, the two together show that no byte is lost or added.
TEST_P(Getline, LinesGiveBackTheInputByteForByte) {
    std::string joined;
    for (const Read& r : GetParam().calls) {
        joined += r.line;
    }
    EXPECT_EQ(joined, GetParam().input);
}

TEST_P(Getline, CopyAllCopiesByteForByte) {
    Reader in(GetParam().input);
    std::string out;
    Writer w(out);
    copy_all(in, w);
    // The writer buffers, so out may be compared only after a flush.
    w.flush();
    EXPECT_EQ(out, GetParam().input);
}

TEST(CopyAll, CarriesLinesAcrossBufferRefills) {
    char name[] = "/tmp/quillet-lines-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    std::string big(700 * 1024, 'q');
    // The EOT in the middle of the last line must be copied like any other byte and not stop the
    // copy.
    std::string content = "a\r\n" + big + "\r\n" + big + "\x04" + big + "b";
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    Reader in(fd, "test file");
    std::string out;
    Writer w(out);
    copy_all(in, w);
    w.flush();
    // A plain comparison, so that a failure prints the size and not two strings of about 2 MB.
    EXPECT_TRUE(out == content) << "size " << out.size();
    ::close(fd);
}

TEST(Getline, ReadErrorIsAFailureThatNamesTheFile) {
    // Opening a directory read-only succeeds, so the error comes up only at the first read, inside
    // getline_hit_end.
    int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);  // read() gives EISDIR
    ASSERT_GE(fd, 0);
    Reader f(fd, "passwd file /tmp");
    std::string s;
    try {
        getline_hit_end(s, f);
        // Reached only if the call returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "Could not read passwd file /tmp: Is a directory");
    }
    ::close(fd);
}

struct GetwordCase {
    std::string line, word, rest;
};

class Getword : public ::testing::TestWithParam<GetwordCase> {};

// The line is both input and output: "a:b:c" leaves "a" in word and "b:c" in line, with the
// separator in neither. Without a separator the whole line becomes the word. The "junk" shows that
// word is overwritten even by an empty field.
TEST_P(Getword, SplitsOffTheFirstField) {
    std::string line = GetParam().line;
    std::string word = "junk";
    getword(word, line, ':');
    EXPECT_EQ(word, GetParam().word);
    EXPECT_EQ(line, GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(Cases, Getword,
                         ::testing::Values(GetwordCase{"abc:xyz", "abc", "xyz"},
                                           GetwordCase{"abc", "abc", ""},
                                           GetwordCase{":xyz", "", "xyz"},
                                           GetwordCase{"a:b:c", "a", "b:c"},
                                           GetwordCase{"", "", ""}));

struct LineEndCase {
    std::string line, text, end;
};

class LineEnd : public ::testing::TestWithParam<LineEndCase> {};

// At most one CR belongs to the end, and only before an LF: "a\r\r\n" splits into "a\r" and
// "\r\n", while "a:1\r" is all text. Text and end joined give the line back.
TEST_P(LineEnd, IsLfOrCrLf) {
    EXPECT_EQ(line_text(GetParam().line), GetParam().text);
    EXPECT_EQ(line_end(GetParam().line), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnd,
    ::testing::Values(LineEndCase{"a:1\n", "a:1", "\n"}, LineEndCase{"a:1\r\n", "a:1", "\r\n"},
                      LineEndCase{"a\r\r\n", "a\r", "\r\n"}, LineEndCase{"\r\n", "", "\r\n"},
                      LineEndCase{"a\x04\n", "a\x04", "\n"}, LineEndCase{"a:1\r", "a:1\r", ""},
                      LineEndCase{"a:1", "a:1", ""}, LineEndCase{"", "", ""}));

// A new line in the place of an old one, or after what was written.
struct PutCase {
    const char* name;
    std::string before;  // written first
    std::string old;     // the line replaced; "-": appended
    std::string after;
};

class PutEntry : public ::testing::TestWithParam<PutCase> {};

// The new line is handed over with an LF, and the file decides its final end. Replacing "u:1\r\n"
// gives "u:N\r\n"; appending after the unended "a:1" first adds an LF, so that the two entries
// don't run together.
TEST_P(PutEntry, EndsAsTheLineItReplacesOrTheLastLine) {
    std::string out;
    Writer w(out);
    w.write(GetParam().before);
    if (GetParam().old == "-") {
        put_appended(w, "u:N\n");
    } else {
        put_replacing(w, "u:N\n", GetParam().old);
    }
    w.flush();
    EXPECT_EQ(out, GetParam().after);
}

// The contents "a" and "\n" are a single byte long, so there is no byte before the last one to
// look at when the end is chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutEntry,
    ::testing::Values(PutCase{"replacing_lf", "", "u:1\n", "u:N\n"},
                      PutCase{"replacing_crlf", "", "u:1\r\n", "u:N\r\n"},
                      PutCase{"replacing_unended", "", "u:1", "u:N\n"},
                      PutCase{"appended_to_nothing", "", "-", "u:N\n"},
                      PutCase{"appended_after_lf", "a:1\n", "-", "a:1\nu:N\n"},
                      PutCase{"appended_after_crlf", "a:1\r\n", "-", "a:1\r\nu:N\r\n"},
                      PutCase{"appended_after_crlf_empty_line", "\r\n", "-", "\r\nu:N\r\n"},
                      PutCase{"appended_after_lf_only", "\n", "-", "\nu:N\n"},
                      PutCase{"appended_after_unended", "a:1", "-", "a:1\nu:N\n"},
                      PutCase{"appended_after_one_byte", "a", "-", "a\nu:N\n"}),
    [](const auto& info) { return info.param.name; });

TEST(PutEntry, AppendedSeesTheLastLineAcrossAFlush) {
    std::string out;
    Writer w(out);
    w.write("a:1\r");
    w.flush();
    // The CR has already been flushed when its LF arrives. The appended line still gets CR LF, so
    // what the writer knows of the last bytes has to outlast a flush.
    w.put('\n');
    put_appended(w, "u:N\n");
    w.flush();
    EXPECT_EQ(out, "a:1\r\nu:N\r\n");
}

TEST(PutEntry, AppendedSeesTheLastLineOfALargeSpan) {
    // A span that fills the buffer and more, after a part of it.
    const std::string span = std::string(200 * 1024, 'c') + "\r\n";
    // The first head ends in LF, yet the CR LF of the span must win, being the last end written.
    // The second head has no end and forms one line with the span.
    for (const std::string& head : {std::string("a:1\n"), std::string(100 * 1024, 'b')}) {
        std::string out;
        Writer w(out);
        w.write(head);
        w.write(span);
        put_appended(w, "u:N\n");
        w.flush();
        EXPECT_EQ(out, head + span + "u:N\r\n");
    }
}

TEST(Putline, WritesTheTextAndOneLineFeed) {
    std::string out;
    {
        // The inner block destroys the writer before out is read, so anything its destructor added
        // would show as well.
        Writer w(out);
        putline(w, "");
        putline(w, "abc");
        putline(w, std::string_view("a\0b", 3));
        w.flush();
    }
    // Nine bytes: 1 for the empty text, then 4 and 4. The length is given because of the NUL
    // inside.
    EXPECT_EQ(out, std::string("\nabc\na\0b\n", 9));
}

TEST(Writer, WriteErrorIsAFailureThatNamesTheFile) {
    // This Linux device opens normally but fails each write with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Writer w(fd, "temp file /dev/full");
    // Stands outside the try block because these four bytes should only be buffered; the error is
    // expected from the flush.
    putline(w, "abc");
    try {
        w.flush();
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "Could not write temp file /dev/full: No space left on device");
    }
    ::close(fd);
}

}  // namespace
}  // namespace quillet

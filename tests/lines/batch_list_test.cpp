// The list of a batch run: line ends, skipped lines, the password after the
// first ':', and every reason that refuses a list, with its line number.
#include "lines/batch_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "lines/list_pieces.hpp"
#include "lines/list_scan.hpp"

namespace quillet {
namespace {

// A copy of one list entry that owns its password, so it can be compared and printed after the
// buffer is gone. The defaulted == lets whole vectors be compared.
struct Parsed {
    std::string user;
    std::string password;
    int line;
    bool operator==(const Parsed&) const = default;
};

void PrintTo(const Parsed& p, std::ostream* os) {
    *os << p.line << ":[" << p.user << "][" << p.password << "]";
}

// Runs the two checks in order: parse_list() finds faults of the list itself, then
// check_passwords() applies the limits of the method, here the same one for each entry. A fault of
// a line is therefore told before a password that is too long, wherever the two stand.
std::vector<Parsed> parse(std::string_view text, Method method = Method::sha512) {
    SecretBuffer buffer;
    buffer.append(text);
    std::vector<Parsed> out;
    const std::vector<ListEntry> listed = parse_list(buffer, "list");
    check_passwords(listed, "list", std::vector<Method>(listed.size(), method));
    for (const ListEntry& e : listed) {
        // An entry gives its password as a pointer and a size, so the bytes are copied while
        // `buffer` still lives.
        out.push_back({e.user, std::string(e.password, e.size), e.line});
        EXPECT_EQ(e.password[e.size], '\0');  // each password ends in place
    }
    return out;
}

// A list that must be accepted, with the entries it gives; the line numbers count skipped lines
// too.
struct Good {
    const char* name;
    std::string text;
    std::vector<Parsed> entries;
};

class GoodLists : public ::testing::TestWithParam<Good> {};

TEST_P(GoodLists, GiveTheirEntriesInOrder) {
    EXPECT_EQ(parse(GetParam().text), GetParam().entries);
}

// The limit of 4096 bytes leaves out the line end and a byte order mark at the start: 4094 + ":" +
// "p" is just 4096. Only one CR goes with the LF, so "s\r\r\n" keeps one in the password. The mark
// is a literal of its own before "alice" and "b" because a hex escape takes as many hex digits as
// follow, and 'a' and 'b' are such digits.
INSTANTIATE_TEST_SUITE_P(
    Lists, GoodLists,
    ::testing::Values(
        Good{"Empty", "", {}}, Good{"OneLine", "alice:secret\n", {{"alice", "secret", 1}}},
        Good{"NoFinalLineEnd", "alice:secret", {{"alice", "secret", 1}}},
        Good{"CrLf", "alice:secret\r\nbob:x\r\n", {{"alice", "secret", 1}, {"bob", "x", 2}}},
        Good{"CrLfWithoutFinalLf", "alice:secret\r", {{"alice", "secret", 1}}},
        Good{"CrLfWithoutFinalLfAfterOthers", "a:1\r\nb:2\r", {{"a", "1", 1}, {"b", "2", 2}}},
        Good{"ByteOrderMarkSkipped",
             "\xEF\xBB\xBF"
             "alice:pw\n",
             {{"alice", "pw", 1}}},
        Good{"ByteOrderMarkOnlyAtTheStart",
             "a:1\n\xEF\xBB\xBF"
             "b:2\n",
             {{"a", "1", 1},
              {"\xEF\xBB\xBF"
               "b",
               "2", 2}}},
        Good{"ByteOrderMarkBeforeAComment", "\xEF\xBB\xBF#x\nb:2\n", {{"b", "2", 2}}},
        Good{"LoneCrStays", "alice:se\rcret\n", {{"alice", "se\rcret", 1}}},
        Good{"TwoCrsBeforeLf", "alice:s\r\r\n", {{"alice", "s\r", 1}}},
        Good{"PasswordAfterFirstColon", "alice:a:b::\n", {{"alice", "a:b::", 1}}},
        Good{"EmptyPassword", "alice:\n", {{"alice", "", 1}}},
        Good{"SpacesCount", " alice : pw \n", {{" alice ", " pw ", 1}}},
        Good{"SkippedLines",
             "\n# alice:x\n\r\n#\nbob:y\n\n",
             {{"bob", "y", 5}}},  // "\r\n" is an empty line too
        Good{"HashNotFirstIsNoComment", " #x:y\n", {{" #x", "y", 1}}},
        Good{"OddBytes", std::string("u\xff:p\x1a\x04\xfe\n"), {{"u\xff", "p\x1a\x04\xfe", 1}}},
        Good{"EmptyName", ":pw\n", {{"", "pw", 1}}},
        Good{"LineOfTheMostBytes",
             std::string(4094, 'u') + ":p\r\nb:\n",
             {{std::string(4094, 'u'), "p", 1}, {"b", "", 2}}},
        Good{"LastLineOfTheMostBytesAfterAByteOrderMark",
             "\xEF\xBB\xBF" + std::string(4094, 'u') + ":p\r",
             {{std::string(4094, 'u'), "p", 1}}},
        Good{"SimilarNames",
             "alice:1\nAlice:2\nalice2:3\n",
             {{"alice", "1", 1}, {"Alice", "2", 2}, {"alice2", "3", 3}}}),
    [](const auto& p) { return std::string(p.param.name); });

// A list that must be refused. The method matters for the cases about passwords, as the limits
// differ from one to another.
struct Bad {
    const char* name;
    std::string text;
    Method method;
    std::string message;
};

class BadLists : public ::testing::TestWithParam<Bad> {};

TEST_P(BadLists, AreRefusedNamingTheLine) {
    try {
        parse(GetParam().text, GetParam().method);
        // Reached only when parse() threw nothing. An exception of another type is not caught here
        // and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.what(), GetParam().message);
    }
}

const std::string NAME_RULE =
    "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' or '--'.";

INSTANTIATE_TEST_SUITE_P(
    Lists, BadLists,
    ::testing::Values(
        Bad{"NoColon", "alice:x\nbob\n", Method::sha512,
            "Line 2 of list: no ':' between user and password."},
        Bad{"NoColonLastLine", "# c\n\nbob", Method::sha512,
            "Line 3 of list: no ':' between user and password."},
        Bad{"CrInName", "a\rb:x\n", Method::sha512, "Line 1 of list: " + NAME_RULE},
        Bad{"EotInName", "a\x04:x\n", Method::sha512, "Line 1 of list: " + NAME_RULE},
        Bad{"NulInName", std::string("ok:1\na\0b:x\n", 12), Method::sha512,
            "Line 2 of list: the user name holds a NUL byte."},
        Bad{"Twice", "alice:x\nbob:y\nalice:z\n", Method::sha512,
            "Line 3 of list: user alice is listed twice (first on line 1)."},
        Bad{"TwiceAfterSkipped", "#\nalice:x\n\nalice:x\n", Method::sha512,
            "Line 4 of list: user alice is listed twice (first on line 2)."},
        Bad{"FirstFaultWins", "alice:x\nalice:y\nbob\n", Method::sha512,
            "Line 2 of list: user alice is listed twice (first on line 1)."},
        Bad{"TooLong", "alice:" + std::string(256, 'p') + "\n", Method::sha512,
            "Line 1 of list: Password too long: sha512 takes at most 255 bytes."},
        Bad{"TooLongForBcrypt", "a:x\nb:" + std::string(73, 'p') + "\n", Method::bcrypt,
            "Line 2 of list: Password too long: bcrypt takes at most 72 bytes."},
        Bad{"TooLongForDes", "a:123456789\n", Method::des,
            "Line 1 of list: Password too long: des takes at most 8 bytes."},
        Bad{"Nul", std::string("a:p\0q\n", 6), Method::yescrypt,
            "Line 1 of list: Password holds a NUL byte, which yescrypt cannot take."},
        Bad{"LineTooLong", "a:x\n" + std::string(4096, 'u') + ":\r\nbob\n", Method::sha512,
            "Line 2 of list: longer than 4096 bytes."},
        Bad{"LastLineTooLong", "a:x\n#" + std::string(5000, 'u'), Method::sha512,
            "Line 2 of list: longer than 4096 bytes."},
        Bad{"TwiceShownEscaped", "\x1b[2J\xe2\x80\xae:x\n\x1b[2J\xe2\x80\xae:y\n", Method::sha512,
            "Line 2 of list: user \\x1b[2J\\xe2\\x80\\xae is listed twice (first on line 1)."}),
    [](const auto& p) { return std::string(p.param.name); });

// The users are kept in a table that grows as the list goes on: a user
// listed again long after (past several growths) is still found.
TEST(ListedTwice, IsFoundInALongList) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "user" + std::to_string(i) + ":pw\n";
    }
    // The list must be accepted before the repeated user is added, so the failure below can come
    // only from that last line.
    EXPECT_EQ(parse(text).size(), 5000U);
    try {
        parse(text + "user7:again\n");
        ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "Line 5001 of list: user user7 is listed twice (first on line 8).");
    }
}

// What a scan of `text` gives: its entries as "line:user:password" lines, or
// its failure's message. `pieces` 0: line by line, as a list that comes in
// parts is scanned; else in that many pieces.
std::string scanned(const std::string& text, std::size_t pieces) {
    SecretBuffer buffer;
    buffer.append(text);
    *buffer.grow(0) = '\0';
    std::string out;
    try {
        // The entries are turned into text inside the try, while `buffer` still holds the bytes
        // their passwords point at.
        std::vector<ListEntry> listed;
        if (pieces == 0) {
            // One ListScan goes over the buffer twice, and its entries are taken only after the
            // call with true.
            ListScan scan(buffer, "list");
            scan.scan(false);
            scan.scan(true);
            listed = scan.entries();
        } else {
            listed = scan_pieces(buffer, "list", pieces);
        }
        for (const ListEntry& e : listed) {
            out += std::to_string(e.line) + ":" + e.user + ":" + std::string(e.password, e.size);
            // A password with no NUL after it changes the text, so a piece that fails to end one
            // shows up as a difference and not as a pass.
            out += e.password[e.size] == '\0' ? "\n" : " not ended\n";
        }
    } catch (const Failure& failure) {
        // Replaces whatever was gathered: the result is either all the entries or just the
        // message.
        out = failure.what();
    }
    return out;
}

// Where two scans' results part: "" when they are the same, else the first
// line that differs in each (the results of large lists are too long to be
// shown whole).
std::string difference(const std::string& got, const std::string& want) {
    if (got == want) {
        return "";
    }
    // The form with four iterators stops at the end of the shorter string, so either position may
    // be an end.
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    auto line = [](const std::string& s, std::string::const_iterator at) {
        // Looks back for the LF before the differing byte, then forward for the next one.
        // "a\nbX\n" against "a\nbY\n" differs at offset 3, the line begins at 2, and the result is
        // "got [bX], want [bY]".
        const std::size_t from = s.rfind('\n', static_cast<std::size_t>(at - s.begin()));
        const std::size_t begin = from == std::string::npos || at == s.begin() ? 0 : from + 1;
        return s.substr(begin, s.find('\n', begin) - begin);
    };
    return "got [" + line(got, g) + "], want [" + line(want, w) + "]";
}

// `count` lines "userN:pwN" (N from 0), each ended with `end`.
std::string users(int count, const std::string& end = "\n") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "user" + std::to_string(i) + ":pw" + std::to_string(i) + end;
    }
    return text;
}

// `text` with line `number` (from 1) made `line` (the line end kept).
std::string with_line(std::string text, int number, const std::string& line) {
    std::size_t at = 0;
    for (int n = 1; n < number; ++n) {
        at = text.find('\n', at) + 1;
    }
    // Stopping at the CR or the LF, whichever comes first, is what keeps a CR LF whole.
    return text.replace(at, text.find_first_of("\r\n", at) - at, line);
}

// The failure parse_list() gives for `text` (scanned in pieces when it is
// large enough), or "".
std::string parse_list_failure(const std::string& text) {
    // check_passwords() is not called here, so only faults of the list itself can be told.
    SecretBuffer buffer;
    buffer.append(text);
    try {
        (void)parse_list(buffer, "list");
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// A list big enough to be cut, with the one message expected from each way of scanning it.
struct Large {
    const char* name;
    std::string text;
    std::string failure;  // "": accepted
};

class LargeLists : public ::testing::TestWithParam<Large> {};

// A list large enough to be scanned in pieces gives what the line by line
// scan gives, whatever the number of pieces: the first bad line in line
// order wins, the lines keep their numbers across the pieces.
TEST_P(LargeLists, GiveInPiecesWhatTheyGiveLineByLine) {
    const std::string& text = GetParam().text;
    // Guards the test itself: a text too small to be cut would let parse_list() pass below without
    // trying the pieces. ASSERT ends the case at once.
    ASSERT_GT(list_pieces(text.size(), 4), 1U) << "too small to be cut";
    const std::string serial = scanned(text, 0);
    if (GetParam().failure.empty()) {
        // In the accepted texts an entry's line holds one ':' and the skipped lines hold none, so
        // counting them gives the number of entries without parsing.
        EXPECT_EQ(std::count(serial.begin(), serial.end(), '\n'),
                  std::count(text.begin(), text.end(), ':'));
    } else {
        EXPECT_EQ(difference(serial, GetParam().failure), "");
    }
    // 6000 users make about 94,000 bytes, so 1000 pieces are some 94 bytes each, a handful of
    // lines. The line of 4097 bytes is then far longer than a piece, and cuts fall within lines.
    for (const std::size_t pieces : {1, 2, 3, 7, 16, 61, 1000}) {
        EXPECT_EQ(difference(scanned(text, pieces), serial), "") << pieces << " pieces";
    }
    EXPECT_EQ(parse_list_failure(text), GetParam().failure);
}

const std::string MARK = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Lists, LargeLists,
    ::testing::Values(
        Large{"Good", users(6000), ""},
        Large{"CrLfAndAByteOrderMark", MARK + users(6000, "\r\n"), ""},
        // Only the list's first line loses its mark, whatever piece a line starts.
        Large{"ByteOrderMarksOnEveryLine", MARK + users(6000, "\n" + MARK) + "last:pw\n", ""},
        Large{"SkippedLinesAndNoFinalLineEnd",
              "#\n\n" + with_line(users(6000), 3000, "# x") + "\r\nlast:pw\r", ""},
        Large{"BadLineInALatePiece", with_line(users(6000), 5800, "nocolon"),
              "Line 5800 of list: no ':' between user and password."},
        Large{"LongLineInALatePiece", with_line(users(6000), 5990, std::string(4097, 'u')),
              "Line 5990 of list: longer than 4096 bytes."},
        Large{"TwiceAcrossPieces", users(6000) + "user10:again\n",
              "Line 6001 of list: user user10 is listed twice (first on line 11)."},
        Large{"TwiceBeforeALaterBadLine",
              with_line(with_line(users(6000), 5000, "a\x04:x"), 3000, "user5:x"),
              "Line 3000 of list: user user5 is listed twice (first on line 6)."},
        Large{"BadLineBeforeALaterTwice",
              with_line(with_line(users(6000), 5000, "user5:x"), 3000, "--a:x"),
              "Line 3000 of list: " + NAME_RULE},
        Large{"TwoTwicesTheFirstWins",
              with_line(with_line(users(6000), 5000, "user1:x"), 4000, "user2000:x"),
              "Line 4000 of list: user user2000 is listed twice (first on line 2001)."}),
    [](const auto& p) { return std::string(p.param.name); });

// The limit on entries counts across the pieces; at the entry past it, a
// user listed twice is told first, and a later bad line not at all.
TEST(ListLimits, HoldInPieces) {
    std::string text;
    for (int i = 0; i < 1000000; ++i) {
        text += "u" + std::to_string(i) + ":\n";
    }
    const std::string too_large = "List list is too large: at most 1000000 entries.";
    for (const auto& [last, failure] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"more:\nbad\n", too_large},
             {"more:\nu0:\n", too_large},
             {"u0:\n", "Line 1000001 of list: user u0 is listed twice (first on line 1)."}}) {
        const std::string list = text + last;
        EXPECT_EQ(parse_list_failure(list), failure);
        const std::string serial = scanned(list, 0);
        EXPECT_EQ(difference(scanned(list, 64), serial), "");
        // For the accepted list `serial` holds a million entries and no message, so there is
        // nothing to compare it with.
        if (!failure.empty()) {
            EXPECT_EQ(difference(serial, failure), "");
        }
    }
}

TEST(ListLimits, AreTakenThemselves) {
    // The greatest lengths are themselves allowed; one byte more (256, 73 and 9) is refused in
    // BadLists. at(0) throws if the list came back empty, which fails the test cleanly.
    EXPECT_EQ(parse("a:" + std::string(255, 'p') + "\n").at(0).password.size(), 255U);
    EXPECT_EQ(parse("a:" + std::string(72, 'p') + "\n", Method::bcrypt).at(0).password.size(), 72U);
    EXPECT_EQ(parse("a:12345678\n", Method::des).at(0).password, "12345678");
}

TEST(SecretBuffer, KeepsItsContentAsItGrowsAndIsEmptyAfterWipe) {
    SecretBuffer b;
    std::string expected;
    // The appends add up to nearly 59,000 bytes in small steps, so content that was lost or moved
    // wrongly while growing would show in the comparison.
    for (int i = 0; i < 5000; ++i) {
        std::string piece = "user" + std::to_string(i) + ":pw\n";
        b.append(piece);
        expected += piece;
    }
    ASSERT_EQ(std::string(b.data(), b.size()), expected);
    // The NUL stands just past the content and is not counted in size().
    EXPECT_EQ(b.data()[b.size()], '\0');
    b.wipe();
    EXPECT_EQ(b.size(), 0U);
}

TEST(ListTitle, NamesStandardInputForDash) {
    EXPECT_EQ(list_title("-"), "standard input");
    EXPECT_EQ(list_title("users.txt"), "users.txt");
    // Only the bare "-" means standard input; "./-" names a file called "-".
    EXPECT_EQ(list_title("./-"), "./-");
    // Control bytes are shown as escapes so that a title cannot drive the terminal. The backslash
    // is escaped too, which keeps a real one apart from the start of an escape.
    EXPECT_EQ(list_title("a\x1b]52;c;aGk=\x07\\"), "a\\x1b]52;c;aGk=\\x07\\x5c");
}

}  // namespace
}  // namespace quillet

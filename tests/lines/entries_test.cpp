// Finding an entry, deleting a user's entries and setting many users' entries
// in one pass, over memory.
#include "lines/many_entries.hpp"
#include "lines/user_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_entries.hpp"
#include "lines/buffered_io.hpp"
#include "lines/line_copy.hpp"

namespace quillet {
namespace {

// Builds a fresh reader over the text for each call, so the search starts at the first byte. An
// empty optional means that no line belongs to the user, while an empty string means that a line
// was found without a hash.
std::optional<std::string> find(std::string_view file, std::string_view user) {
    Reader in(file);
    return find_hash(in, user);
}

// The name becomes the test's own name through the generator below, so it must be unique in the
// suite and hold only letters, digits and underscores.
struct Found {
    const char* name;
    std::string file;
    std::optional<std::string> hash;
};

class FindHash : public ::testing::TestWithParam<Found> {};

TEST_P(FindHash, TakesTheFirstEntryOfTheUser) {
    EXPECT_EQ(find(GetParam().file, "alice"), GetParam().hash);
}

// The hash ends at the next colon or at the line's end: "alice:hash:1000:x" gives "hash". A CR is
// dropped only right before a LF, so in "bob:x\ralice:h\n" alice begins no line. The literals are
// split after \x04 because the a or b that follows would otherwise be read as another hex digit of
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Files, FindHash,
    ::testing::Values(
        Found{"Only", "alice:abc\n", "abc"}, Found{"Empty", "", std::nullopt},
        Found{"Missing", "bob:x\n#alice:y\n alice:z\nAlice:w\nalice2:v\n", std::nullopt},
        Found{"First", "bob:x\nalice:one\nalice:two\n", "one"},
        Found{"ExtraFields", "alice:hash:1000:x\n", "hash"}, Found{"Bare", "alice\n", ""},
        Found{"EmptyHash", "alice:\n", ""}, Found{"Locked", "alice:!\n", "!"},
        Found{"NoFinalEnd", "bob:x\nalice:last", "last"},
        Found{"CrLf", "bob:x\r\nalice:h\r\n", "h"}, Found{"CrLfBare", "alice\r\n", ""},
        Found{"EotIsNoLineEnd",
              "#x\x04"
              "alice:h\nbob:\x04"
              "alice:g\n",
              std::nullopt},
        Found{"CrIsNoLineEnd", "bob:x\ralice:h\n", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct Deletion {
    const char* name;
    std::string before;
    std::string after;
    // Counts lines, not users: in Duplicates alice has four, among them a bare "alice" and a last
    // one without a LF.
    std::size_t removed;
};

class DeleteLines : public ::testing::TestWithParam<Deletion> {};

TEST_P(DeleteLines, RemovesEveryEntryOfTheUserAndNothingElse) {
    Reader in(GetParam().before);
    std::string out;
    Writer w(out);
    Difference d;
    EXPECT_EQ(delete_lines(in, w, "alice", &d), GetParam().removed);
    // The writer may still hold bytes, so out is compared only after the flush.
    w.flush();
    EXPECT_EQ(out, GetParam().after);
    // The expected difference is worked out from the two whole texts, independently of what the
    // loop recorded while copying.
    EXPECT_EQ(d, testing::difference_of(GetParam().before, out));
}

// A difference need not begin where the removed line does. In NextLineAlike that line starts at
// byte 4, but "alice" also begins the next line, so the texts first differ at byte 9, where ':'
// meets '2'.
INSTANTIATE_TEST_SUITE_P(
    Files, DeleteLines,
    ::testing::Values(Deletion{"First", "alice:a\nbob:b\ncarol:c\n", "bob:b\ncarol:c\n", 1},
                      Deletion{"Middle", "bob:b\nalice:a\ncarol:c\n", "bob:b\ncarol:c\n", 1},
                      Deletion{"Last", "bob:b\ncarol:c\nalice:a\n", "bob:b\ncarol:c\n", 1},
                      Deletion{"LastWithoutLineEnd", "bob:b\nalice:a", "bob:b\n", 1},
                      Deletion{"Only", "alice:a\n", "", 1},
                      Deletion{"Duplicates", "alice:1\nbob:b\nalice:2\n\nalice\nalice:3",
                               "bob:b\n\n", 4},
                      Deletion{"Missing", "bob:b\n#alice:a\n alice:x\nAlice:y\nalice2:z\n\n",
                               "bob:b\n#alice:a\n alice:x\nAlice:y\nalice2:z\n\n", 0},
                      Deletion{"Empty", "", "", 0},
                      // The next line starts as the removed one did.
                      Deletion{"NextLineAlike", "b:1\nalice:x\nalice2:x\n", "b:1\nalice2:x\n", 1},
                      Deletion{"CommentsAndEmptyLinesKept", "# head\n\nalice:a\n\n# tail\n",
                               "# head\n\n\n# tail\n", 1},
                      Deletion{"OtherLinesByteForByte",
                               "#\x04"
                               "alice:a\r\nalice:b\r\nbob:\r\r\n\r\nc:3",
                               "#\x04"
                               "alice:a\r\nbob:\r\r\n\r\nc:3",
                               1}),
    [](const auto& p) { return std::string(p.param.name); });

struct Batch {
    const char* name;
    std::string before;
    // In the order of the request, which need not be that of the file. Each text ends in a plain
    // LF, whatever line ends the file has.
    std::vector<NewEntry> entries;
    std::string after;
    // Element i answers for entries[i]: true if a line was replaced, false if the entry was
    // appended. Mixed asks for d, b, e and gets false, true, false.
    std::vector<bool> replaced;
};

class UpdateMany : public ::testing::TestWithParam<Batch> {};

TEST_P(UpdateMany, ReplacesFirstEntriesAndAppendsTheRestInListOrder) {
    Reader in(GetParam().before);
    std::string out;
    Writer w(out);
    Difference d;
    EXPECT_EQ(update_many(in, w, GetParam().entries, &d), GetParam().replaced);
    w.flush();
    EXPECT_EQ(out, GetParam().after);
    EXPECT_EQ(d, testing::difference_of(GetParam().before, out));
}

// A replacement takes the end of the line it replaces, so "a:N\n" over "a:1\r\n" is written as
// "a:N\r\n". Appended entries take the end of the last line, and a replaced last line without an
// end gains a LF, so that the next entry starts a line of its own. In SameSizeLinesOfOtherLengths
// both texts have 13 bytes and differ from byte 3 to byte 6, so equal sizes do not mean that only
// one line changed.
INSTANTIATE_TEST_SUITE_P(
    Files, UpdateMany,
    ::testing::Values(
        Batch{"Nothing", "a:1\n", {}, "a:1\n", {}},
        Batch{"ReplaceAll",
              "# c\na:1\nb:2\n",
              {{"b", "b:N\n"}, {"a", "a:M\n"}},
              "# c\na:M\nb:N\n",
              {true, true}},
        Batch{"AppendInListOrder",
              "a:1\n",
              {{"z", "z:N\n"}, {"b", "b:M\n"}},
              "a:1\nz:N\nb:M\n",
              {false, false}},
        Batch{"Mixed",
              "a:1\nb:2\nc:3\n",
              {{"d", "d:4\n"}, {"b", "b:N\n"}, {"e", "e:5\n"}},
              "a:1\nb:N\nc:3\nd:4\ne:5\n",
              {false, true, false}},
        Batch{"OnlyFirstDuplicate", "b:1\nb:2\n", {{"b", "b:N\n"}}, "b:N\nb:2\n", {true}},
        Batch{"EmptyFile", "", {{"a", "a:N\n"}}, "a:N\n", {false}},
        Batch{"NoFinalLineEnd",
              "a:1\nb:2",
              {{"b", "b:N\n"}, {"c", "c:3\n"}},
              "a:1\nb:N\nc:3\n",
              {true, false}},
        Batch{"LineEndsKept",
              "a:1\r\n#\x04"
              "b:0\nb:2\n",
              {{"a", "a:N\n"}, {"b", "b:M\n"}, {"c", "c:3\n"}},
              "a:N\r\n#\x04"
              "b:0\nb:M\nc:3\n",
              {true, true, false}},
        Batch{"AppendedAsTheLastLineEnds",
              "a:1\r\n",
              {{"c", "c:3\n"}, {"d", "d:4\n"}},
              "a:1\r\nc:3\r\nd:4\r\n",
              {false, false}},
        Batch{"NamesMatchWhole",
              "#a:1\n a:2\nA:3\naa:4\na\n",
              {{"a", "a:N\n"}},
              "#a:1\n a:2\nA:3\naa:4\na:N\n",
              {true}},
        // The same size: the bytes between the two lines move, and the last
        // that differs is inside b's line.
        Batch{"SameSizeLinesOfOtherLengths",
              "a:1\nb:22\nc:3\n",
              {{"a", "a:11\n"}, {"b", "b:2\n"}},
              "a:11\nb:2\nc:3\n",
              {true, true}}),
    [](const auto& p) { return std::string(p.param.name); });

// Uses the form of update_many that asks a callback for each line, and checks both what it is told
// and in which order it is called.
TEST(UpdateManyLines, AreToldTheLineTheyReplace) {
    Reader in(std::string_view("a:$6$x:1\r\nb:old\n"));
    std::string out;
    Writer w(out);
    std::vector<std::string> told;
    const std::vector<std::string> users{"b", "c", "a"};
    // The index i refers to users, not to a line of the file. The old text comes without its line
    // end, and is empty as an optional when the user has no line.
    auto line_for = [&](std::size_t i, std::optional<std::string_view> replaced,
                        std::string& line) {
        told.push_back(users[i] + "=" + (replaced ? std::string(*replaced) : "(new)"));
        line = users[i] + ":N\n";
    };
    // The results follow users (b, c, a), although the file holds a before b.
    EXPECT_EQ(update_many(in, w, users, line_for), (std::vector<bool>{true, false, true}));
    w.flush();
    EXPECT_EQ(out, "a:N\r\nb:N\nc:N\n");
    // The calls follow the file, a then b, and the user without a line comes last.
    EXPECT_EQ(told, (std::vector<std::string>{"a=a:$6$x:1", "b=b:old", "c=(new)"}));
}

TEST(FindHashes, TakesTheFirstEntryOfEachUserInOnePass) {
    Reader in(std::string_view("#a:no\nb:1\r\na:2:x\nb:3\nd\n"));
    // The answers are in the order of the names asked for. The later "b:3" does not override "1",
    // c has no line, and the bare "d" gives an empty hash.
    EXPECT_EQ(find_hashes(in, {"a", "b", "c", "d"}),
              (std::vector<std::optional<std::string>>{"2", "1", std::nullopt, ""}));
}

// About 700 KB of lines, with entries replaced at the very start, in the middle and at the very
// end, so that long unchanged runs must be carried between them.
TEST(UpdateManyFiles, CarriesLongFilesAcrossBufferRefills) {
    std::string before;
    for (int i = 0; i < 40000; ++i) {
        before += "user" + std::to_string(i) + ":oldhash" + (i % 1000 == 0 ? "\r\n" : "\n");
    }
    // Deliberately not in file order: the last line's user comes first.
    std::vector<NewEntry> entries{{"user39999", "user39999:N\n"},
                                  {"user0", "user0:N\n"},
                                  {"user20000", "user20000:N\n"},
                                  {"new", "new:N\n"}};
    Reader in(before);
    std::string out;
    Writer w(out);
    EXPECT_EQ(update_many(in, w, entries), (std::vector<bool>{true, true, true, false}));
    w.flush();
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        expected += "user" + std::to_string(i) +
                    (i == 0 || i == 20000 || i == 39999 ? ":N" : ":oldhash") +
                    (i % 1000 == 0 ? "\r\n" : "\n");
    }
    // The new entry ends in a plain LF because the last line, user39999, does.
    EXPECT_EQ(out, expected + "new:N\n");
}

}  // namespace
}  // namespace quillet

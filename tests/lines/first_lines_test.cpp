// The names' first lines of the audit: a table of fingerprints that asks for
// the names only when fingerprints meet, and the lines read again for that.
#include "lines/first_lines.hpp"
#include "lines/line_marks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fd.hpp"
#include "kit_files.hpp"
#include "lines/buffered_io.hpp"
#include "lines/line_rules.hpp"

namespace quillet {
namespace {

std::uint32_t all_meet(std::string_view) {
    return 7;
}

std::uint32_t by_length(std::string_view name) {
    return static_cast<std::uint32_t>(name.size());
}

struct Fingerprints {
    const char* name;
    FirstLines::Fingerprint of;
};

void PrintTo(const Fingerprints& f, std::ostream* os) {
    *os << f.name;
}

class FirstLinesOf : public ::testing::TestWithParam<Fingerprints> {};

// Names 1..n on lines 1..n, then each again: distinct names never meet as one
// (however their fingerprints meet), a repeat gives the first line, through
// the growths of the table; only names whose fingerprints meet are asked for.
TEST_P(FirstLinesOf, TellsRepeatsAndOnlyRepeats) {
    const std::size_t n = GetParam().of == FirstLines::fingerprint ? 100000 : 2000;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back("user" + std::to_string(i));
    }
    FirstLines lines(GetParam().of);
    std::size_t asked = 0;
    auto ask = [&](std::string_view name) {
        return [&, name](std::uint32_t line) {
            ++asked;
            return names.at(line - 1) == name;
        };
    };
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(lines.first_or_add(names[i], static_cast<std::uint32_t>(i + 1), ask(names[i])), 0U)
            << names[i];
    }
    EXPECT_EQ(lines.size(), n);
    for (std::size_t i = 0; i < n; i += 7) {
        ASSERT_EQ(lines.first_or_add(names[i], static_cast<std::uint32_t>(n + i + 1), ask(names[i])),
                  i + 1)
            << names[i];
    }
    EXPECT_EQ(lines.size(), n);
    if (GetParam().of == FirstLines::fingerprint) {
        EXPECT_LT(asked, n / 7 + 100);  // the repeats, and a few meetings
    }
}

INSTANTIATE_TEST_SUITE_P(Fingerprints, FirstLinesOf,
                         ::testing::Values(Fingerprints{"real", FirstLines::fingerprint},
                                           Fingerprints{"all_meet", all_meet},
                                           Fingerprints{"by_length", by_length}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FirstLines, ReservedRoomKeepsEveryName) {
    FirstLines lines;
    lines.reserve(5000, 1 << 20);
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {  // past the room reserved: it grows
        names.push_back(std::to_string(i));
        ASSERT_EQ(lines.first_or_add(names.back(), static_cast<std::uint32_t>(i + 1),
                                     [&](std::uint32_t line) { return names[line - 1] == names.back(); }),
                  0U);
    }
    EXPECT_EQ(lines.first_or_add("19999", 20001, [&](std::uint32_t line) { return names[line - 1] == "19999"; }),
              20000U);
}

// Every line, read again by its number, is what getline_cut_hit_end gave on the
// first read: across marks, across the blocks of the reading again, with
// lines longer than the limit, CR LF, and a last line without a LF.
TEST(LineMarks, GiveEachLineAsItWasRead) {
    testing::ScratchDir dir;
    const std::string path = dir / "pw";
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "u" + std::to_string(i);
        content += i % 97 == 5   ? name + ":" + std::string(20000 + i, 'x') + "\n"
                   : i % 13 == 0 ? name + ":hash\r\n"
                   : i % 29 == 0 ? "# comment\n"
                                 : name + ":" + std::string(static_cast<std::size_t>(i % 50), 'h') + "\n";
    }
    content += "last:nolf";
    testing::write_file(path, content);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    constexpr std::size_t most = 4096;
    Reader in(fd.get(), "pw");
    LineMarks marks(fd.get(), "pw");
    std::vector<std::string> read;
    std::string line;
    bool cut = false;
    for (std::uint32_t number = 1;; ++number) {
        marks.mark(number, in.offset());
        const bool end = getline_cut_hit_end(line, in, most, cut);
        if (end && line.empty()) {
            break;
        }
        read.push_back(line);
        if (end) {
            break;
        }
    }
    ASSERT_EQ(read.size(), 1001U);
    for (std::uint32_t number = 1; number <= read.size(); ++number) {
        ASSERT_EQ(marks.line(number, most), read[number - 1]) << "line " << number;
    }
}

}  // namespace
}  // namespace quillet

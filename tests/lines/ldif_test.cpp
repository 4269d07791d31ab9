// The LDIF units: base64, the escaping of a user name as an RDN value
// (RFC 4514), the writer's lines (text or base64, folding at 76 bytes; RFC
// 2849) and the reader (folded lines, base64, comments, CR LF, several
// entries, and what it refuses), and that what the writer writes reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/failure.hpp"
#include "lines/dn_value.hpp"
#include "lines/ldif_read.hpp"
#include "lines/ldif_write.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

struct Pair {
    std::string in, out;
};

void PrintTo(const Pair& p, std::ostream* os) {
    *os << ::testing::PrintToString(p.in) << " -> " << ::testing::PrintToString(p.out);
}

// ---- base64 ------------------------------------------------------------------

class Base64 : public ::testing::TestWithParam<Pair> {};

TEST_P(Base64, EncodesAndDecodesInPlace) {
    std::string encoded;
    base64_encode(GetParam().in, encoded);
    EXPECT_EQ(encoded, GetParam().out);
    std::string text = encoded;
    const std::optional<std::size_t> n = base64_decode(text, text.data());
    ASSERT_TRUE(n);
    EXPECT_EQ(text.substr(0, *n), GetParam().in);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64,
                         ::testing::Values(Pair{"", ""}, Pair{"f", "Zg=="}, Pair{"fo", "Zm8="},
                                           Pair{"foo", "Zm9v"}, Pair{"foob", "Zm9vYg=="},
                                           Pair{"fooba", "Zm9vYmE="}, Pair{"foobar", "Zm9vYmFy"},
                                           Pair{"\0\xff\xfe"s, "AP/+"},
                                           Pair{"{CRYPT}$y$", "e0NSWVBUfSR5JA=="}));

TEST(Base64, RefusesAllButTheCanonicalForm) {
    for (const std::string bad : {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zm=v",
                                  "Zg==Zg==", "Zm9v=", "Zm 9", "Zm9\n", "Zm9-", "Zm9_"}) {
        std::string text = bad;
        EXPECT_FALSE(base64_decode(text, text.data())) << bad;
    }
}

// ---- RFC 4514 values ---------------------------------------------------------

class DnValue : public ::testing::TestWithParam<Pair> {};

TEST_P(DnValue, EscapesWhatAnRdnValueCannotHold) {
    EXPECT_EQ(dn_value(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DnValue,
    ::testing::Values(Pair{"alice", "alice"}, Pair{"", ""}, Pair{"a b", "a b"},
                      Pair{"smith, john", "smith\\, john"}, Pair{"a+b", "a\\+b"},
                      Pair{"a;b", "a\\;b"}, Pair{"<a>", "\\<a\\>"},
                      Pair{"say \"x\"", "say \\\"x\\\""}, Pair{"back\\slash", "back\\\\slash"},
                      Pair{"#1", "\\#1"}, Pair{"a#", "a#"}, Pair{" lead", "\\ lead"},
                      Pair{"trail ", "trail\\ "}, Pair{" ", "\\ "}, Pair{"a=b", "a\\3db"},
                      Pair{"tab\there", "tab\\09here"}, Pair{"nul\0x"s, "nul\\00x"},
                      Pair{"del\x7f", "del\\7f"}, Pair{"j\xc3\xb6rg", "j\xc3\xb6rg"}));

// ---- The writer --------------------------------------------------------------

TEST(LdifWrite, SafeStrings) {
    for (const std::string safe : {"", "alice", "a:b", "a<b", "#x", "a b", "\x7f", "{CRYPT}$1$"}) {
        EXPECT_TRUE(ldif_safe(safe)) << ::testing::PrintToString(safe);
    }
    for (const std::string& unsafe :
         {" a"s, ":a"s, "<a"s, "a "s, "a\nb"s, "a\rb"s, "a\0b"s, "\x80"s, "j\xc3\xb6rg"s}) {
        EXPECT_FALSE(ldif_safe(unsafe)) << ::testing::PrintToString(unsafe);
    }
}

struct Line {
    std::string name, value, written;
};

void PrintTo(const Line& l, std::ostream* os) {
    *os << l.name << " " << ::testing::PrintToString(l.value);
}

class LdifLine : public ::testing::TestWithParam<Line> {};

TEST_P(LdifLine, IsWrittenAsTextOrBase64AndFolded) {
    std::string out = "before\n";
    ldif_line(out, GetParam().name, GetParam().value);
    EXPECT_EQ(out, "before\n" + GetParam().written);
}

// A line of exactly `n` bytes: "uid: " and n - 5 bytes of 'x'.
std::string xs(std::size_t n) {
    return std::string(n - 5, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LdifLine,
    ::testing::Values(
        Line{"uid", "alice", "uid: alice\n"}, Line{"uid", "", "uid:\n"},
        Line{"uid", " a", "uid:: IGE=\n"}, Line{"uid", "a ", "uid:: YSA=\n"},
        Line{"uid", ":", "uid:: Og==\n"}, Line{"uid", "<", "uid:: PA==\n"},
        Line{"cn", "j\xc3\xb6rg", "cn:: asO2cmc=\n"}, Line{"cn", "a\r\nb", "cn:: YQ0KYg==\n"},
        // 76 bytes stay one line; the 77th goes to a line of its own after a space.
        Line{"uid", xs(76), "uid: " + xs(76) + "\n"},
        Line{"uid", xs(77), "uid: " + xs(76) + "\n x\n"},
        // Continuations hold 75 bytes each.
        Line{"uid", xs(76 + 75), "uid: " + xs(76) + "\n " + std::string(75, 'x') + "\n"},
        Line{"uid", xs(76 + 76), "uid: " + xs(76) + "\n " + std::string(75, 'x') + "\n x\n"},
        // Base64 is folded the same way: "cn:: " and 96 characters for 72 bytes.
        Line{"cn", std::string(72, '\xff'),
             "cn:: " + std::string(71, '/') + "\n " + std::string(25, '/') + "\n"}));

// ---- The reader --------------------------------------------------------------

// The entries of `text` as lines "LINE dn=DN" and "  LINE name=value", or
// the failure's message.
std::string read(std::string text) {
    std::string got;
    try {
        read_ldif(text.data(), text.size(), "t.ldif", [&](const LdifRecord& r) {
            got += std::to_string(r.line) + " dn=" + std::string(r.dn) + "\n";
            if (r.dn.data()[r.dn.size()] != '\0') {
                got += "(no NUL after the dn)\n";
            }
            for (const LdifValue& v : r.values) {
                got += "  " + std::to_string(v.line) + " " + std::string(v.name) + "=" +
                       std::string(v.value) + "\n";
                if (v.value.data()[v.value.size()] != '\0') {
                    got += "(no NUL after the value)\n";
                }
            }
        });
    } catch (const Failure& failure) {
        got += failure.what();
    }
    return got;
}

class LdifRead : public ::testing::TestWithParam<Pair> {};

TEST_P(LdifRead, GivesTheEntriesOrTheFirstBadLine) {
    EXPECT_EQ(read(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LdifRead,
    ::testing::Values(
        Pair{"", ""}, Pair{"\n\n", ""},
        Pair{"dn: uid=a,dc=x\nuid: a\nuserPassword: {CRYPT}h\n",
             "1 dn=uid=a,dc=x\n  2 uid=a\n  3 userPassword={CRYPT}h\n"},
        // Several entries, any number of empty lines between them; no LF at the end.
        Pair{"dn: a\nuid: 1\n\n\n\ndn: b\nuid: 2", "1 dn=a\n  2 uid=1\n6 dn=b\n  7 uid=2\n"},
        // CR LF, also in continued lines; a CR at the very end.
        Pair{"dn: a\r\nuid: on\r\n e\r\n\r\ndn: b\r\ncn: x\r",
             "1 dn=a\n  2 uid=one\n5 dn=b\n  6 cn=x\n"},
        // A continued line loses the one space and the line break, nothing more.
        Pair{"dn: uid=al\n ice,dc\n =x\nuserPass\n word: {CRYPT}  a\n  b\n",
             "1 dn=uid=alice,dc=x\n  4 userPassword={CRYPT}  a b\n"},
        // Base64, also continued and after spaces; the dn too.
        Pair{"dn:: dWlkPWo=\ncn::asO2\n cmc=\nsn::    Og==\n",
             "1 dn=uid=j\n  2 cn=j\xc3\xb6rg\n  4 sn=:\n"},
        Pair{"dn: a\nb::\n", "1 dn=a\n  2 b=\n"},
        // Spaces after the colon go; the value keeps the rest.
        Pair{"dn:a\nuid:    x y \n", "1 dn=a\n  2 uid=x y \n"},
        // Comments, also continued, before, in and between entries; version 1 first.
        Pair{"# all users\nversion: 1\n\n# a\n #  continued\ndn: a\n# in\nuid: 1\n\n#x\n",
             "6 dn=a\n  8 uid=1\n"},
        Pair{"DN: a\nUID;x-y.1: 1\n", "1 dn=a\n  2 UID;x-y.1=1\n"},
        // What is refused, by its line.
        Pair{" dn: a\n", "Line 1 of t.ldif: a line that begins with a space continues no line."},
        Pair{"dn: a\n\n x\n",
             "1 dn=a\nLine 3 of t.ldif: a line that begins with a space continues no line."},
        Pair{"dn: a\nuid\n", "Line 2 of t.ldif: not an attribute line (NAME: VALUE)."},
        Pair{"dn: a\n: x\n", "Line 2 of t.ldif: not an attribute line (NAME: VALUE)."},
        Pair{"dn: a\nu d: x\n", "Line 2 of t.ldif: not an attribute line (NAME: VALUE)."},
        Pair{"dn: a\nchangetype: modify\nreplace: userPassword\nuserPassword: x\n-\n",
             "Line 2 of t.ldif: a change record (changetype:), not an entry."},
        Pair{"dn: a\njpegPhoto:< file:///etc/shadow\n",
             "Line 2 of t.ldif: a value from a URL (:<), which is not read."},
        Pair{"dn: a\ncn:: Zg=\n", "Line 2 of t.ldif: a value that is not base64."},
        Pair{"dn: a\ncn:: Zh==\n", "Line 2 of t.ldif: a value that is not base64."},
        Pair{"version: 2\ndn: a\n", "Line 1 of t.ldif: an LDIF version other than 1."},
        Pair{"dn: a\n\nversion: 1\n",
             "1 dn=a\nLine 3 of t.ldif: an entry that does not begin with dn:."},
        Pair{"uid: a\n", "Line 1 of t.ldif: an entry that does not begin with dn:."}));

// What the writer writes reads back as the same values, whatever the bytes.
TEST(LdifRoundTrip, WrittenValuesReadBack) {
    std::vector<std::string> values = {"",
                                       "alice",
                                       " lead",
                                       "trail ",
                                       ":",
                                       "<x",
                                       "a\r\nb",
                                       "nul\0x"s,
                                       "#",
                                       "\xff\xfe",
                                       std::string(300, 'y'),
                                       std::string(200, '\x80')};
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    values.push_back(all);
    std::string text;
    std::string want;
    int line = 1;
    for (const std::string& v : values) {
        std::string record;
        ldif_line(record, "dn", v);
        ldif_line(record, "cn", v);
        want += std::to_string(line) + " dn=" + v + "\n";
        const int dn_lines = static_cast<int>(std::count(record.begin(), record.end(), '\n')) / 2;
        want += "  " + std::to_string(line + dn_lines) + " cn=" + v + "\n";
        line += 2 * dn_lines + 1;
        text += record + "\n";
    }
    EXPECT_EQ(read(text), want);
}

}  // namespace
}  // namespace quillet

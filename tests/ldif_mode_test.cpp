// --ldif=FILE and --batch --ldif, run as the program: the export's records
// and notes, its forms (--active, --changes, --ldif-class=person), the round
// trip of a file of every method, the import of an LDIF as a directory's
// tools print it, and the refusals that leave the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const std::string BASE = "ou=people,dc=example,dc=org";
// One hash of the same password for each method, made once and shared by the tests. The salts are
// fixed, so that expected files and records can be built from the same strings.
const std::string DES = crypt_of("pw", "ab");
const std::string MD5 = crypt_of("pw", "$1$abcdefgh");
const std::string SHA256 = crypt_of("pw", "$5$rounds=1000$abcdefgh");
const std::string SHA512 = crypt_of("pw", "$6$abcdefgh");
// A bcrypt salt has 22 characters, of which the last carries only two bits. 'u' is number 48 in
// bcrypt's alphabet, so its four spare bits are zero.
const std::string BCRYPT = crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu");

// `line` folded as LDIF folds it: 76 bytes, then a space and 75 more a line.
std::string folded(const std::string& line) {
    // A continuation holds 75 bytes because its leading space counts towards the 76. A line of 160
    // bytes becomes 76, 75 and 9; one of exactly 76 stays whole, as the loop does not run.
    std::string out = line.substr(0, 76);
    for (std::size_t at = 76; at < line.size(); at += 75) {
        out += "\n " + line.substr(at, 75);
    }
    return out + "\n";
}

std::string account(const std::string& dn_line, const std::string& uid_line,
                    const std::string& hash) {
    // The last "\n" is the empty line that ends a record. The password line is folded too: with a
    // sha512 hash it has 21 + 98 = 119 bytes, so it takes two lines.
    return folded(dn_line) + "objectClass: account\nobjectClass: simpleSecurityObject\n" +
           folded(uid_line) + folded("userPassword: {CRYPT}" + hash) + "\n";
}

Outcome export_of(const std::string& pw, std::vector<std::string> more, const ScratchDir& dir) {
    // `more` goes last, after the file and the base. Callers with no form to ask for pass "--".
    std::vector<std::string> args{"--ldif=" + pw, "--base=" + BASE};
    args.insert(args.end(), more.begin(), more.end());
    return run_script(args, "", inside(dir.path()));
}

TEST(LdifExport, WritesTheFirstEntryOfEachUserAndNotesWhatItLeavesOut) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // Eight lines, each a case of its own: a comment, a plain entry, an empty line, a line with no
    // ':', a locked entry, a second alice, a name with a comma and a further field, and a name
    // outside ASCII whose line ends in CR LF.
    write_file(pw, "# staff\nalice:" + DES + "\n\nnocolon\nbob:!" + SHA512 + "\nalice:" + MD5 +
                       "\nsmith, john:" + BCRYPT + ":extra\nj\xc3\xb6rg:" + SHA256 + "\r\n");
    const FileSnapshot before(pw);
    Outcome r = export_of(pw, {"--"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The comma is escaped in the dn, where it would separate two parts, but not in the uid. The
    // name outside ASCII turns both its lines into base64, marked by "::". Neither ":extra" nor
    // the CR reaches a password.
    EXPECT_EQ(r.out, account("dn: uid=alice," + BASE, "uid: alice", DES) +
                         account("dn: uid=bob," + BASE, "uid: bob", "!" + SHA512) +
                         account("dn: uid=smith\\, john," + BASE, "uid: smith, john", BCRYPT) +
                         account("dn:: dWlkPWrDtnJnLG91PXBlb3BsZSxkYz1leGFtcGxlLGRjPW9yZw==",
                                 "uid:: asO2cmc=", SHA256));
    const std::string at = "Line ";
    const std::string of = " of passwd file " + pw + ": ";
    EXPECT_EQ(r.err, at + "1" + of + "a comment, left out.\n" + at + "4" + of +
                         "not an entry (no ':'), left out.\n" + at + "6" + of +
                         "user alice again (first on line 2), left out.\n");
    EXPECT_TRUE(before.untouched());

    // --active leaves the locked entry out; the notes stay.
    r = export_of(pw, {"--active"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Bob's hash begins with '!', which is what makes his entry a locked one.
    EXPECT_EQ(r.out.find("uid=bob"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("uid=alice"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("a comment, left out."), std::string::npos);
}

TEST(LdifExport, ChangesAndPersonRecords) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + DES + "\nbob:!" + DES + "\n");
    Outcome r = export_of(pw, {"--changes", "--active"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // A change record replaces only the password: "-" closes the one modification and the empty
    // line closes the record. Bob is missing because --active is given as well.
    EXPECT_EQ(r.out, "dn: uid=alice," + BASE +
                         "\nchangetype: modify\nreplace: userPassword\nuserPassword: {CRYPT}" +
                         DES + "\n-\n\n");
    r = export_of(pw, {"--ldif-class=person", "--"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // A person record needs cn and sn, and both are filled with the user name. Without --active
    // bob is back, with the '!' kept between the scheme and the hash.
    EXPECT_EQ(r.out, "dn: uid=alice," + BASE +
                         "\nobjectClass: inetOrgPerson\ncn: alice\nsn: alice\nuid: alice\n"
                         "userPassword: {CRYPT}" +
                         DES + "\n\ndn: uid=bob," + BASE +
                         "\nobjectClass: inetOrgPerson\ncn: bob\nsn: bob\nuid: bob\n"
                         "userPassword: {CRYPT}!" +
                         DES + "\n\n");
    EXPECT_EQ(r.err, "");
}

// A file of every method, locked entries and names that need escaping, out
// and in again: the same bytes.
TEST(LdifRoundTrip, AnExportReadBackIsTheSameFile) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The content has no comment, empty line, second listing or further field, since an export
    // drops those and the bytes could then not match. The odd name tries a leading space, a comma,
    // '+', '=' and a backslash together.
    const std::string content = "des:" + DES + "\nmd5:" + MD5 + "\nsha256:" + SHA256 +
                                "\nsha512:" + SHA512 + "\nbcrypt:" + BCRYPT +
                                "\nyescrypt:" + yescrypt_of_pw(1) + "\nlocked:!" + SHA512 +
                                "\n smith, john+x=y\\ #:" + DES + "\nj\xc3\xb6rg:" + MD5 + "\n";
    write_file(pw, content);
    for (const char* form : {"--", "--ldif-class=person"}) {
        Outcome r = export_of(pw, {form}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir / "users.ldif", r.out);
        // Gives each form a target of its own: form[2] is the NUL that ends "--", so "back0", and
        // the 'l' of "--ldif-class=person", so "back108". The second import thus cannot pass on
        // the file left by the first.
        const std::string back = dir / ("back" + std::to_string(form[2]));
        r = run_script({"--batch", "--ldif", "--quiet", "-c", back, dir / "users.ldif"}, "",
                       inside(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(back), content) << form;
    }
}

// An LDIF as a directory's search prints it: the base entries, base64
// passwords folded, CR LF, comments; an entry with no password is skipped.
TEST(LdifImport, TakesTheCryptEntriesAsAListOfHashes) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "# staff\nalice:old\ncarol:old\n");
    // "{CRYPT}" and the sha512 hash, base64 (made by another tool) and folded at 76 columns.
    const std::string b64 =
        "e0NSWVBUfSQ2JGFiY2RlZmdoJEtRZVhhZkFRQWFPb0tUZXZwaFZVMjE1UnZKZGd6eWZBU1Jhc0lPdWgxMmhPOH"
        "UwcjFiR1c5MlpuVG1DOUlqc2lROFZQaVRYQmlaRjQ5ZEZMMVU0d1gv";
    // With its name the line has 15 + 140 = 155 bytes, cut below into 76, 75 and 4. The attribute
    // is in lower case here, as "UID" is in capitals and "{crypt}" in small letters further down:
    // case must not matter in any of the three.
    const std::string password_line = "userpassword:: " + b64;
    const std::string ldif =
        "# extended LDIF\r\nversion: 1\r\n\r\ndn: " + BASE +
        "\r\nobjectClass: organizationalUnit\r\nou: people\r\n\r\n" + "dn: uid=nopw," + BASE +
        "\r\nobjectClass: account\r\nuid: nopw\r\n\r\n" + "dn: uid=alice," + BASE +
        "\r\nuid: alice\r\nuserPassword: {crypt}" + DES.substr(0, 5) + "\r\n " + DES.substr(5) +
        "\r\n\r\n" + "dn: uid=dave," + BASE + "\r\nUID: dave\r\n" + password_line.substr(0, 76) +
        "\r\n " + password_line.substr(76, 75) + "\r\n " + password_line.substr(151) + "\r\n\r\n";
    write_file(dir / "in.ldif", ldif);
    Outcome r = run_script({"--batch", "--ldif", pw, dir / "in.ldif"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Changing password for user alice\nAdding user dave\n");
    // Alice's hash is replaced where her line stands and dave goes to the end. The comment and
    // carol, whom the LDIF does not name, stay as they were.
    EXPECT_EQ(read_file(pw), "# staff\nalice:" + DES + "\ncarol:old\ndave:" + SHA512 + "\n");
}

// One LDIF that must be refused, and the message expected. "LIST" in the message stands for the
// path of the file, which is not known until the test has made its directory.
struct Refused {
    const char* name;
    std::string entries;  // after the base entry, which is on lines 1 to 3
    std::string message;  // after "Line "
};

// Makes googletest show a failed case by its name instead of dumping the bytes of the struct.
void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.name;
}

class LdifRefused : public ::testing::TestWithParam<Refused> {};

// Each refusal leaves the file as it was (all or nothing), with or without -c.
TEST_P(LdifRefused, EndsTheRunBeforeAnyChange) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:old\n");
    const FileSnapshot before(pw);
    write_file(dir / "in.ldif", "dn: " + BASE + "\nou: people\n\ndn: uid=bob," + BASE +
                                    "\nuid: bob\nuserPassword: {CRYPT}" + DES + "\n\n" +
                                    GetParam().entries);
    for (const bool create : {false, true}) {
        std::vector<std::string> args{"--batch", "--ldif"};
        if (create) {
            args.push_back("-c");
        }
        args.insert(args.end(), {pw, dir / "in.ldif"});
        Outcome r = run_script(args, "", inside(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The replacement works on a copy, as the parameter is const. A message must contain
        // "LIST": without it find() gives npos and replace() throws.
        EXPECT_EQ(r.err, "Line " +
                             std::string(GetParam().message)
                                 .replace(GetParam().message.find("LIST"), 4, dir / "in.ldif") +
                             "\n");
    }
    EXPECT_TRUE(before.untouched());
}

// An entry's fault is told at the line of its dn, except that a change record is told at its
// changetype line, 9. Users are compared by uid and not by dn: the second bob has another dn and
// is still a duplicate. A backslash in a dn is itself shown escaped, so "\2c" reads "\x5c2c".
INSTANTIATE_TEST_SUITE_P(
    Entries, LdifRefused,
    ::testing::Values(
        Refused{"OtherScheme",
                "dn: uid=carol\\2c x," + BASE + "\nuid: carol\nuserPassword: {SSHA}abc\n",
                "8 of LIST: entry uid=carol\\x5c2c x," + BASE +
                    " has a password of another scheme than {CRYPT}."},
        Refused{
            "ClearText", "dn:: dWlkPeKAoiw=\nuid: carol\nuserPassword: secret\n",
            "8 of LIST: entry uid=\\xe2\\x80\\xa2, has a password of another scheme than {CRYPT}."},
        Refused{"ListedTwice", "dn: uid=bob,dc=other\nuid: bob\nuserPassword: {CRYPT}" + DES + "\n",
                "8 of LIST: user bob is listed twice (first on line 4)."},
        Refused{"NotAHash", "dn: uid=carol\nuid: carol\nuserPassword: {CRYPT}$6$x\n",
                "8 of LIST: not a hash of des, md5, sha256, sha512, bcrypt or yescrypt."},
        Refused{"TwoPasswords",
                "dn: uid=carol\nuid: carol\nuserPassword: {CRYPT}" + DES +
                    "\nuserPassword: {CRYPT}" + DES + "\n",
                "8 of LIST: entry uid=carol has more than one userPassword."},
        Refused{"BadUser", "dn: uid=carol\nuid:: YTpi\nuserPassword: {CRYPT}" + DES + "\n",
                "8 of LIST: Invalid user name: it must not contain ':', CR, LF or EOT, nor begin "
                "with '#' or '--'."},
        Refused{"ChangeRecord", "dn: uid=bob\nchangetype: delete\n",
                "9 of LIST: a change record (changetype:), not an entry."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LdifImport, SkipOtherSkipsAndCounts) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(dir / "in.ldif",
               "dn: uid=a\nuid: a\nuserPassword: {SSHA}x\n\ndn: uid=b\nuid: b\n"
               "userPassword: {CRYPT}" +
                   DES +
                   "\n\ndn: uid=c\nuid: c\n"
                   "userPassword: clear\n");
    // The list comes on standard input, named by "-". Both a (another scheme) and c (no scheme at
    // all) count as skipped, which makes 2, and only b is written.
    Outcome r = run_script({"--batch", "--ldif", "--skip-other", "-c", pw, "-"},
                           read_file(dir / "in.ldif"), inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Skipped 2 entries of standard input with a password of another scheme.\n");
    EXPECT_EQ(read_file(pw), "b:" + DES + "\n");
    // With nothing left: no entries.
    r = run_script({"--batch", "--ldif", "--skip-other", pw, "-"},
                   "dn: uid=a\nuid: a\nuserPassword: {SSHA}x\n", inside(dir.path()));
    // Skipping the only entry leaves an empty list, and that is an error even with --skip-other.
    // The count is still told first.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Skipped 1 entries of standard input with a password of another scheme.\n"
              "List standard input holds no entries.\n");
}

}  // namespace
}  // namespace quillet::testing

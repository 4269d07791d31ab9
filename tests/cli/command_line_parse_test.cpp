// Reading the command line: the base forms before everything, the option
// words, the operations beyond the base forms (the operand after '=', the
// flags each takes), method and cost errors. The wrong shapes, which are
// usage, are run as the program in command_line_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "base/failure.hpp"
#include "cli/command_line.hpp"

namespace quillet {
namespace {

// Builds an argument vector as main would get it and hands it to the real parser. The pointers
// belong to the strings in `words`: a Command that keeps an operand as a pointer is good only
// while `words` lives. A temporary list lasts to the end of the full expression, so
// `parse({...}).rehash` can be read at once.
Command parse(const std::vector<std::string>& words) {
    // The program's name fills index 0, so that the words under test begin at index 1.
    std::vector<const char*> argv{"quillet"};
    for (const std::string& w : words) {
        // The loop variable has to be a reference: c_str() of a copy would dangle as soon as the
        // next word is taken.
        argv.push_back(w.c_str());
    }
    // The null pointer ends the vector as in main's argv, and the count leaves it out: {"pw",
    // "alice"} makes four elements and an argc of 3.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// Makes an operand comparable by its content. A std::string must not be built from a null pointer,
// so null becomes a marker, and an empty operand stays distinct from it: `--print=` gives "" as
// the name but "(none)" as the file.
std::string text(const char* s) {
    return s == nullptr ? "(none)" : s;
}

// One command line and what it must be read as. The rows fill the members by position, so a new
// member belongs at the end, or the rows that reach past it must change too.
struct Form {
    std::vector<std::string> words;
    Operation operation;
    std::string file = "(none)", name = "(none)";  // "(none)": no operand
    // A row that leaves this out expects des. The rows of --check and --rehash that name no method
    // on the command line have to give yescrypt here.
    Method method = Method::des;
    unsigned long cost = 0;
    // A row that sets one of these has to spell out those before it: the ending `Method::des, 0,
    // false, true` means quiet without from_stdin.
    bool from_stdin = false, quiet = false, create = false, in_place = false;
};

// GoogleTest finds this by argument-dependent lookup when it shows the parameter of a failed case,
// so it must stay in the namespace of Form. The brackets show where each word ends and make an
// empty word visible as [].
void PrintTo(const Form& f, std::ostream* os) {
    for (const std::string& w : f.words) {
        *os << '[' << w << ']';
    }
}

// The fixture of the tables of forms. Their instantiations get names with a prefix, such as
// Print/Forms, so the plain TEST(Forms, ...) cases further down form a suite of their own and do
// not use this class.
class Forms : public ::testing::TestWithParam<Form> {};

// Compares the members that Form has. What it lacks, such as rehash, hashed, method_given and
// cost_text, is not looked at here, so a row with --hashed shows only that the words are accepted;
// the plain tests below look at those members.
TEST_P(Forms, AreReadAsTheirOperation) {
    const Form& f = GetParam();
    Command c = parse(f.words);
    // A wrong operation ends the case here, because the operands and flags mean little once the
    // form itself was misread.
    ASSERT_EQ(c.operation, f.operation);
    // Rows for these three operations give only the words and the operation. The defaults in the
    // rest of the row are not expectations, so the case stops before comparing them.
    if (f.operation == Operation::usage || f.operation == Operation::help ||
        f.operation == Operation::version) {
        return;
    }
    EXPECT_EQ(text(c.file), f.file);
    EXPECT_EQ(text(c.name), f.name);
    EXPECT_EQ(c.hash.method, f.method);
    EXPECT_EQ(c.hash.cost, f.cost);
    EXPECT_EQ(c.from_stdin, f.from_stdin);
    EXPECT_EQ(c.quiet, f.quiet);
    // This is set for a batch that creates its file. A plain `-c pw alice` is told by
    // Operation::create instead, and its rows expect false here.
    EXPECT_EQ(c.create, f.create);
    EXPECT_EQ(c.in_place, f.in_place);
}

using O = Operation;

// Each base form, then the new forms nearest to it.
INSTANTIATE_TEST_SUITE_P(
    BaseFormsBesideNewOnes, Forms,
    ::testing::Values(
        Form{{"pw", "alice"}, O::update, "pw", "alice"},
        Form{{"--", "pw", "alice"}, O::update, "pw", "alice"},
        Form{{"--quiet", "pw", "alice"}, O::update, "pw", "alice", Method::des, 0, false, true},
        Form{{"--method=sha512", "pw", "alice"}, O::update, "pw", "alice", Method::sha512},
        Form{{"-c", "pw", "alice"}, O::create, "pw", "alice"},
        Form{{"--stdin", "-c", "pw", "alice"}, O::create, "pw", "alice", Method::des, 0, true},
        Form{{"-c", "--method=bcrypt", "--cost=12", "pw", "alice"},
             O::create,
             "pw",
             "alice",
             Method::bcrypt,
             12},
        // Two words are update mode unless the first is one of the options
        // (with or without its value): then they are options and operands.
        Form{{"-c", "pw"}, O::update, "-c", "pw"}, Form{{"--", "--"}, O::update, "--", "--"},
        Form{{"--foo", "bob"}, O::update, "--foo", "bob"},
        Form{{"--foo=--verify", "bob"}, O::update, "--foo=--verify", "bob"},
        Form{{"-verify", "bob"}, O::update, "-verify", "bob"}, Form{{"--help", "pw"}, O::usage},
        Form{{"--verify", "alice"}, O::usage}, Form{{"--verify=x", "alice"}, O::usage},
        Form{{"--method", "x"}, O::usage},
        Form{{"--ldif=pw", "--base=dc=org"}, O::ldif_export, "pw"},
        Form{{"--active=", "x"}, O::usage},

        // "-c" and two words are create mode whatever they look like.
        Form{{"-c", "--quiet", "alice"}, O::create, "--quiet", "alice"},
        Form{{"-c", "--", "--method=md5"}, O::create, "--", "--method=md5"},
        Form{{"-c", "pw", "--version"}, O::create, "pw", "--version"},
        Form{{"-c", "--cost", "5"}, O::create, "--cost", "5"}));

// For a batch, `name` holds the list operand, which may be "-". The rows also show that "--" ends
// the options: in `--method=md5 -- -c alice` the "-c" is the file name and the operation is an
// update, not a create.
INSTANTIATE_TEST_SUITE_P(
    NewForms, Forms,
    ::testing::Values(
        Form{{"--verify", "pw", "alice"}, O::verify, "pw", "alice"},
        Form{{"--verify", "--stdin", "--quiet", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::des,
             0,
             true,
             true},
        Form{{"--delete", "pw", "alice"}, O::remove, "pw", "alice"},
        Form{{"--quiet", "--delete", "pw", "alice"},
             O::remove,
             "pw",
             "alice",
             Method::des,
             0,
             false,
             true},
        Form{{"--batch", "pw", "list"}, O::batch, "pw", "list"},
        Form{{"--batch", "-c", "--method=yescrypt", "--cost=3", "pw", "-"},
             O::batch,
             "pw",
             "-",
             Method::yescrypt,
             3,
             false,
             false,
             true},
        Form{{"--stdin", "--method=sha256", "--cost=1000", "pw", "alice"},
             O::update,
             "pw",
             "alice",
             Method::sha256,
             1000,
             true},
        Form{{"--method=md5", "--", "-c", "alice"}, O::update, "-c", "alice", Method::md5},
        Form{{"--quiet", "--", "-", "-"}, O::update, "-", "-", Method::des, 0, false, true},
        // A lone "-" is a word, not an option, also where no "--" comes before it.
        Form{{"--quiet", "-", "alice"}, O::update, "-", "alice", Method::des, 0, false, true},
        Form{{"--stdin", "-c", "-", "alice"}, O::create, "-", "alice", Method::des, 0, true},
        Form{{"--batch", "-", "-"}, O::batch, "-", "-"},
        Form{{"--method=des", "--stdin", "pw", "alice"},
             O::update,
             "pw",
             "alice",
             Method::des,
             0,
             true},
        // --method and --cost take their value as the next word too.
        Form{{"--method", "sha512", "pw", "alice"}, O::update, "pw", "alice", Method::sha512},
        Form{{"-c", "--cost", "12", "--method", "bcrypt", "pw", "alice"},
             O::create,
             "pw",
             "alice",
             Method::bcrypt,
             12},
        Form{{"--in-place", "pw", "alice"},
             O::update,
             "pw",
             "alice",
             Method::des,
             0,
             false,
             false,
             false,
             true},
        Form{{"--delete", "--in-place", "pw", "alice"},
             O::remove,
             "pw",
             "alice",
             Method::des,
             0,
             false,
             false,
             false,
             true},
        Form{{"--batch", "-c", "--in-place", "pw", "list"},
             O::batch,
             "pw",
             "list",
             Method::des,
             0,
             false,
             false,
             true,
             true},
        // --rehash may write in place.
        Form{{"--verify", "--rehash", "--in-place", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::yescrypt,
             0,
             false,
             false,
             false,
             true},
        Form{{"--lock", "--in-place", "pw", "alice"},
             O::lock,
             "pw",
             "alice",
             Method::des,
             0,
             false,
             false,
             false,
             true},
        Form{{"--help"}, O::help}, Form{{"--version"}, O::version}));

// The operand of --print lands in `name` and the file stays absent. It is everything after the
// first '=', so `--print=a=b` names the user "a=b", and `--print=` gives an empty name rather than
// none. A closing "--" with nothing after it is accepted.
INSTANTIATE_TEST_SUITE_P(
    Print, Forms,
    ::testing::Values(
        Form{{"--print=alice"}, O::print, "(none)", "alice"},
        Form{{"--print="}, O::print, "(none)", ""},
        Form{{"--print=a=b"}, O::print, "(none)", "a=b"},
        Form{{"--stdin", "--method=bcrypt", "--cost=4", "--print=bob"},
             O::print,
             "(none)",
             "bob",
             Method::bcrypt,
             4,
             true},
        // Two words led by an option are options and operands.
        Form{{"--print=alice", "pw"}, O::usage},
        Form{{"--print=alice", "--stdin"}, O::print, "(none)", "alice", Method::des, 0, true},
        Form{{"--print=alice", "--stdin", "--"},
             O::print,
             "(none)",
             "alice",
             Method::des,
             0,
             true}));

// Here the operand after '=' is the file. Unlike --method and --cost, --list does not take its
// value from the next word, so `--list pw` is usage.
INSTANTIATE_TEST_SUITE_P(
    List, Forms,
    ::testing::Values(Form{{"--list=pw"}, O::list, "pw"}, Form{{"--list="}, O::list, ""},
                      // After "--" it is a word, and two words are an update.
                      Form{{"--", "--list=pw"}, O::update, "--", "--list=pw"},
                      Form{{"--", "--list=pw", "x"}, O::update, "--list=pw", "x"},
                      Form{{"--list", "pw"}, O::usage}, Form{{"--list=pw", "pw"}, O::usage},
                      Form{{"--list=pw", "--"}, O::list, "pw"}));

// Both operations need the file and the user, so `--lock pw` is usage and not an update of a file
// called "--lock".
INSTANTIATE_TEST_SUITE_P(Lock, Forms,
                         ::testing::Values(Form{{"--lock", "pw", "alice"}, O::lock, "pw", "alice"},
                                           Form{{"--unlock", "--quiet", "pw", "alice"},
                                                O::unlock,
                                                "pw",
                                                "alice",
                                                Method::des,
                                                0,
                                                false,
                                                true},
                                           Form{{"--lock", "pw"}, O::usage}));

// Without --method these rows expect yescrypt, not the des of the other forms. A cost given alone
// is therefore read against yescrypt: `--cost=3` must give the number 3 straight away.
INSTANTIATE_TEST_SUITE_P(
    Check, Forms,
    ::testing::Values(
        Form{{"--check=pw"}, O::check, "pw", "(none)", Method::yescrypt},
        Form{{"--check=pw", "--quiet"}, O::check, "pw", "(none)", Method::yescrypt, 0, false, true},
        Form{{"--check=pw", "--quiet", "--"},
             O::check,
             "pw",
             "(none)",
             Method::yescrypt,
             0,
             false,
             true},
        Form{{"--check=pw", "--cost=3", "--"}, O::check, "pw", "(none)", Method::yescrypt, 3},
        Form{{"--method=sha512", "--cost=9000", "--check=pw"},
             O::check,
             "pw",
             "(none)",
             Method::sha512,
             9000}));

// The two words may come in either order. In the second row the last three values are from_stdin,
// quiet and create, so -c beside --batch sets the flag and leaves the operation a batch.
INSTANTIATE_TEST_SUITE_P(
    Hashed, Forms,
    ::testing::Values(Form{{"--batch", "--hashed", "pw", "list"}, O::batch, "pw", "list"},
                      Form{{"--hashed", "--batch", "-c", "--quiet", "pw", "-"},
                           O::batch,
                           "pw",
                           "-",
                           Method::des,
                           0,
                           false,
                           true,
                           true}));

// The operation stays verify, with --rehash as an addition to it. The method is then the one for
// the new hash: yescrypt unless one is named, so `--cost=7` alone is already the number 7.
INSTANTIATE_TEST_SUITE_P(
    Rehash, Forms,
    ::testing::Values(
        Form{{"--verify", "--rehash", "pw", "alice"}, O::verify, "pw", "alice", Method::yescrypt},
        Form{{"--rehash", "--verify", "--stdin", "--method=bcrypt", "--cost=12", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::bcrypt,
             12,
             true},
        Form{{"--verify", "--rehash", "--cost=7", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::yescrypt,
             7}));

// A cost without a method, where an entry may keep its own method (update,
// batch), is kept as text for the method used; elsewhere it is read at once.
TEST(Forms, ACostWithoutAMethodWaitsForTheMethodUsed) {
    // The two ways of writing the value, after '=' and as the next word, must both end up in the
    // same text.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--cost=7", "pw", "alice"}, {"--batch", "--cost", "7", "pw", "l"}}) {
        const Command c = parse(words);
        EXPECT_EQ(c.cost_text.value_or("(none)"), "7") << words[0];
        // The number stays at 0 while the text waits, since the range it must fall in depends on a
        // method not known yet.
        EXPECT_EQ(c.hash.cost, 0U);
    }
    // With the method named there is nothing to wait for, so no text is kept.
    EXPECT_FALSE(parse({"--method=yescrypt", "--cost=7", "pw", "alice"}).cost_text);
    // --check falls back to yescrypt by itself, so its cost is settled during parsing even though
    // no method was named.
    EXPECT_FALSE(parse({"--check=pw", "--cost=7"}).cost_text);
    EXPECT_EQ(parse({"--check=pw", "--cost=7"}).hash.cost, 7U);
}

TEST(Forms, RehashIsSaid) {
    EXPECT_TRUE(parse({"--verify", "--rehash", "pw", "alice"}).rehash);
    EXPECT_FALSE(parse({"--verify", "--stdin", "pw", "alice"}).rehash);
}

// --hashed leaves the operation and operands of a batch as they are, so this flag is what tells
// the two command lines apart.
TEST(Forms, HashedIsSaid) {
    EXPECT_TRUE(parse({"--batch", "--hashed", "pw", "list"}).hashed);
    EXPECT_FALSE(parse({"--batch", "pw", "list"}).hashed);
}

// The method reads yescrypt both when it was named and when it was filled in, so it cannot tell
// the two apart; this flag does. A cost alone does not count as naming a method.
TEST(Forms, CheckKnowsWhetherAMethodWasGiven) {
    EXPECT_FALSE(parse({"--check=pw"}).method_given);
    EXPECT_FALSE(parse({"--check=pw", "--cost=5", "--"}).method_given);
    EXPECT_TRUE(parse({"--check=pw", "--method=yescrypt", "--"}).method_given);
}

// A command line of a valid shape that must still be refused, with the complete text of the
// failure.
struct Refused {
    std::vector<std::string> words;
    std::string message;
};

void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.message;
}

// For errors that parse_command_line reports by throwing Failure. A wrong shape is not thrown but
// returned as Operation::usage, and so has no place in this table.
class MethodAndCost : public ::testing::TestWithParam<Refused> {};

TEST_P(MethodAndCost, AreRefusedWithTheirMessage) {
    try {
        parse(GetParam().words);
        // Reached only when parse returns normally; without it, a command line that is wrongly
        // accepted would pass the test unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        // The expected message is a std::string, so this compares the characters and not two
        // pointers.
        EXPECT_EQ(failure.what(), GetParam().message);
    }
}

// The tail of the message, set directly behind the word as it was typed. An empty `--method=`
// therefore leaves a space before the colon.
const std::string UNKNOWN = ": use des, md5, sha256, sha512, bcrypt or yescrypt.";
// des and md5 are missing from this list because they take no cost at all.
const std::string NO_COST = ": use sha256, sha512, bcrypt or yescrypt.";

// Names must match exactly, so SHA512 is unknown. The method is judged before the cost: rot13 with
// cost x complains of rot13. Create, batch with -c, and --print have no existing entry whose
// method could apply, so a cost alone is refused for des at once instead of waiting. The cost is
// quoted unread, which is why an empty one leaves two spaces in "Cost  is".
INSTANTIATE_TEST_SUITE_P(
    Messages, MethodAndCost,
    ::testing::Values(
        Refused{{"--method=rot13", "pw", "alice"}, "Unknown hash method rot13" + UNKNOWN},
        Refused{{"--method=SHA512", "pw", "alice"}, "Unknown hash method SHA512" + UNKNOWN},
        Refused{{"--method=", "pw", "alice"}, "Unknown hash method " + UNKNOWN},
        Refused{{"--batch", "--method=2b", "pw", "l"}, "Unknown hash method 2b" + UNKNOWN},
        Refused{{"--method=rot13", "--cost=x", "pw", "alice"},
                "Unknown hash method rot13" + UNKNOWN},
        Refused{{"--cost=5", "-c", "pw", "alice"}, "Cost 5 is not allowed for des" + NO_COST},
        Refused{{"--cost=5", "--batch", "-c", "pw", "l"},
                "Cost 5 is not allowed for des" + NO_COST},
        Refused{{"--cost=5", "--print=alice"}, "Cost 5 is not allowed for des" + NO_COST},
        Refused{{"--method=md5", "--cost=1000", "pw", "alice"},
                "Cost 1000 is not allowed for md5" + NO_COST},
        Refused{{"--method=des", "--cost=", "pw", "alice"},
                "Cost  is not allowed for des" + NO_COST}));

// The cost is kept as text so that rows can hold what is no number, such as "5x" or an empty word.
struct Bound {
    Method method;
    std::string cost;
    bool valid;
};

void PrintTo(const Bound& b, std::ostream* os) {
    *os << info(b.method).name << " " << b.cost;
}

class CostBounds : public ::testing::TestWithParam<Bound> {};

// Each row takes one of two ways: a refused cost throws and is checked in the handler, an accepted
// one goes on to the comparisons after it.
TEST_P(CostBounds, HoldAtBothEnds) {
    const Bound& b = GetParam();
    const MethodInfo& m = info(b.method);
    // Declared outside the try block because the accepted rows read it after the block has ended.
    Command c;
    try {
        // The s suffix makes the first operand a std::string, so that + joins text. The list of
        // words is a temporary that is gone after this statement; from here on only the method and
        // the cost number are read from `c`, not its operands.
        c = parse({"--method="s + m.name, "--cost=" + b.cost, "pw", "alice"});
    } catch (const Failure& failure) {
        EXPECT_FALSE(b.valid) << failure.what();
        // The limits come from info(), so the expected message follows the method table when a
        // bound changes there. Text that is not a number gets this same message.
        EXPECT_EQ(failure.what(), "Cost " + b.cost + " is out of range for " + m.name + ": use " +
                                      std::to_string(m.min_cost) + " to " +
                                      std::to_string(m.max_cost) + ".");
        return;
    }
    // Getting here means that nothing was thrown, so a row marked invalid fails at this point.
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(c.hash.method, b.method);
    // The number is compared as text without its leading zeros: for "007" the first other
    // character is at index 2, which leaves "7". Text made only of zeros would have nothing left,
    // hence the separate "0".
    EXPECT_EQ(std::to_string(c.hash.cost), b.cost.find_first_not_of('0') == std::string::npos
                                               ? "0"
                                               : b.cost.substr(b.cost.find_first_not_of('0')));
}

// For each method the rows take the last value allowed and the first one beyond it, at both ends.
// The rest tries how a number may be written: leading zeros pass, while signs, blanks, trailing
// letters and a hex prefix do not. The last value is 2^64 + 5: if it wrapped round in 64 bits it
// would become 5, which bcrypt allows, so the overflow itself has to be noticed.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CostBounds,
    ::testing::Values(Bound{Method::sha256, "999", false}, Bound{Method::sha256, "1000", true},
                      Bound{Method::sha256, "999999999", true},
                      Bound{Method::sha256, "1000000000", false},
                      Bound{Method::sha512, "999", false}, Bound{Method::sha512, "1000", true},
                      Bound{Method::sha512, "999999999", true},
                      Bound{Method::sha512, "1000000000", false}, Bound{Method::bcrypt, "3", false},
                      Bound{Method::bcrypt, "4", true}, Bound{Method::bcrypt, "31", true},
                      Bound{Method::bcrypt, "32", false}, Bound{Method::yescrypt, "0", false},
                      Bound{Method::yescrypt, "1", true}, Bound{Method::yescrypt, "11", true},
                      Bound{Method::yescrypt, "12", false}, Bound{Method::yescrypt, "007", true},
                      Bound{Method::yescrypt, "", false}, Bound{Method::yescrypt, "-1", false},
                      Bound{Method::yescrypt, "+5", false}, Bound{Method::yescrypt, " 5", false},
                      Bound{Method::yescrypt, "5 ", false}, Bound{Method::yescrypt, "5x", false},
                      Bound{Method::yescrypt, "0x5", false},
                      Bound{Method::bcrypt, "18446744073709551621", false}));

// The LDIF forms: the export with its operand after '=' and the words it
// takes, the import as a batch; the words that belong to one of them are
// usage anywhere else.
struct LdifForm {
    std::vector<std::string> words;
    Operation operation;
    // `base` is compared for the export only. A batch row that needs a later member writes
    // "(none)" here just to reach it.
    std::string file = "(none)", base = "(none)";
    // `person` is false both for `--ldif-class=account` and when no class is given.
    bool person = false, active = false, changes = false;  // the export
    bool skip_other = false;                               // the import
};

void PrintTo(const LdifForm& f, std::ostream* os) {
    for (const std::string& w : f.words) {
        *os << '[' << w << ']';
    }
}

class LdifForms : public ::testing::TestWithParam<LdifForm> {};

// Which members are compared depends on the operation, as the export and the import each have
// their own. The list operand of an import is not compared here.
TEST_P(LdifForms, AreReadAsTheirOperation) {
    const LdifForm& f = GetParam();
    const Command c = parse(f.words);
    ASSERT_EQ(c.operation, f.operation);
    // A usage row says nothing about operands or flags, so there is nothing more to compare.
    if (f.operation == O::usage) {
        return;
    }
    EXPECT_EQ(text(c.file), f.file);
    if (f.operation == O::ldif_export) {
        EXPECT_EQ(text(c.ldif_export.base), f.base);
        EXPECT_EQ(c.ldif_export.person, f.person);
        EXPECT_EQ(c.ldif_export.active, f.active);
        EXPECT_EQ(c.ldif_export.changes, f.changes);
    } else if (f.operation == O::batch) {
        EXPECT_TRUE(c.ldif);
        // The flag is set by --ldif itself; writing --hashed beside it is usage, as a row below
        // shows.
        EXPECT_TRUE(c.hashed);  // read as a list of hashes
        EXPECT_EQ(c.skip_other, f.skip_other);
    }
}

// The '=' decides what --ldif is: with a file behind it, the export; bare, a flag of --batch; both
// at once are usage. Only the first '=' splits a word, so `--base=ou=a,dc=x` keeps "ou=a,dc=x"
// whole. The person class is refused together with --changes, though each is accepted without the
// other.
INSTANTIATE_TEST_SUITE_P(
    Ldif, LdifForms,
    ::testing::Values(
        LdifForm{{"--ldif=pw", "--base=dc=x", "--"}, O::ldif_export, "pw", "dc=x"},
        LdifForm{{"--base=ou=a,dc=x", "--ldif=pw", "--ldif-class=person", "--active"},
                 O::ldif_export,
                 "pw",
                 "ou=a,dc=x",
                 true,
                 true},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--ldif-class=account", "--"},
                 O::ldif_export,
                 "pw",
                 "dc=x"},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--changes", "--active"},
                 O::ldif_export,
                 "pw",
                 "dc=x",
                 false,
                 true,
                 true},
        LdifForm{{"--batch", "--ldif", "pw", "users.ldif"}, O::batch, "pw"},
        LdifForm{{"--batch", "--ldif", "--skip-other", "-c", "pw", "-"},
                 O::batch,
                 "pw",
                 "(none)",
                 false,
                 false,
                 false,
                 true},
        // The export needs --base, which is not empty, and takes no words after it.
        LdifForm{{"--ldif=pw", "--active", "--"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=", "--"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=dc=x", "pw", "alice"}, O::usage},
        LdifForm{{"--ldif=pw", "--base", "dc=x", "--"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--changes", "--ldif-class=person"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--quiet"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--method=md5"}, O::usage},
        LdifForm{{"--ldif=pw", "--base=dc=x", "--batch", "pw", "list"}, O::usage},
        // The export's words belong to it alone; --ldif and --skip-other to the batch.
        LdifForm{{"--base=dc=x", "pw", "alice"}, O::usage},
        LdifForm{{"--active", "--batch", "pw", "list"}, O::usage},
        LdifForm{{"--changes", "--", "pw", "alice"}, O::usage},
        LdifForm{{"--ldif", "pw", "alice"}, O::usage},
        LdifForm{{"--skip-other", "--batch", "pw", "list"}, O::usage},
        LdifForm{{"--batch", "--ldif", "--hashed", "pw", "list"}, O::usage},
        LdifForm{{"--batch", "--ldif", "--method=sha512", "pw", "list"}, O::usage},
        LdifForm{{"--batch", "--ldif", "--ldif=pw", "pw", "list"}, O::usage}));

// The class is judged only once the shape is right. The first command line is complete, so its
// class throws; the second lacks --base and must come back as usage without throwing, although its
// class is just as unknown.
TEST(LdifForms, AnUnknownClassIsNamed) {
    try {
        parse({"--ldif=pw", "--base=dc=x", "--ldif-class=people", "--"});
        // FAIL leaves the test at once, so the check after the handler runs only if the failure
        // was thrown.
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // Both sides are C strings here, so EXPECT_STREQ is needed; EXPECT_EQ would compare their
        // addresses.
        EXPECT_STREQ(failure.what(), "Unknown LDIF class people: use account or person.");
    }
    // A wrong shape is usage, whatever the class.
    EXPECT_EQ(parse({"--ldif=pw", "--ldif-class=people", "--"}).operation, O::usage);
}

}  // namespace
}  // namespace quillet

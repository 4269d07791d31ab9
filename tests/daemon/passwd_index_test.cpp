// The index answers as quillet's line rules make the file: the first entry
// of a user is hers, comments and empty lines are no entries, a line
// without ':' is an entry with no hash, CR LF and a last line without its
// end are read as quillet writes them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/passwd_index.hpp"

namespace quillet {
namespace {

struct Lookup {
    const char* user;
    std::optional<std::string> hash;
};

TEST(PasswdIndex, FindsEntriesByTheLineRules) {
    const std::string file =
        "# alice:commented\n"
        "#bob:commented\n"
        "\n"
        "alice:first:extra\n"
        "alice:second\n"
        "carol\n"
        "carol:after_bare\n"
        "dave:crlf\r\n"
        ":empty_name\n"
        "erin:!locked\n"
        "fay:\n"
        "  gus:spaced\n"
        "h\x04i:eot\n"
        "last:no_end";
    const PasswdIndex index = PasswdIndex::from(file);
    const std::vector<Lookup> table{
        {"alice", "first"},      {"#bob", std::nullopt}, {"# alice", std::nullopt},
        {"bob", std::nullopt},   {"carol", ""},          {"dave", "crlf"},
        {"", std::nullopt},      {"erin", "!locked"},    {"fay", ""},
        {"gus", std::nullopt},   {"  gus", "spaced"},    {"h\x04i", "eot"},
        {"last", "no_end"},      {"las", std::nullopt},  {"alice:first", std::nullopt},
        {"nobody", std::nullopt},
    };
    for (const Lookup& l : table) {
        SCOPED_TRACE(l.user);
        const auto found = index.find(l.user);
        ASSERT_EQ(found.has_value(), l.hash.has_value());
        if (found) {
            EXPECT_EQ(*found, *l.hash);
            EXPECT_EQ(found->data()[found->size()], '\0');
        }
    }
    // Every entry is kept, the later ones of alice and carol too; the empty name is none.
    EXPECT_EQ(index.size(), 10U);
}

// Many users, each found with her own hash (the table's probing and growth).
TEST(PasswdIndex, FindsEveryOneOfManyUsers) {
    std::string file;
    constexpr int USERS = 50000;
    for (int i = 0; i < USERS; ++i) {
        file += "user" + std::to_string(i) + ":hash" + std::to_string(i) + "\n";
    }
    const PasswdIndex index = PasswdIndex::from(file);
    for (int i = 0; i < USERS; ++i) {
        const auto found = index.find("user" + std::to_string(i));
        ASSERT_TRUE(found) << i;
        ASSERT_EQ(*found, "hash" + std::to_string(i));
    }
    EXPECT_FALSE(index.find("user" + std::to_string(USERS)));
    EXPECT_FALSE(PasswdIndex().find("user1"));
}

}  // namespace
}  // namespace quillet

// The entry lines of a batch list: its passwords hashed, and the list wiped.
#include "cli/batch_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/mode_settings.hpp"

namespace quillet {
namespace {

TEST(NewEntries, MakesTheEntryLinesAndWipesThePasswords) {
    SecretBuffer text;
    const std::string list = "alice:first secret\nbob:second secret\n";
    text.append(list);
    std::vector<ListEntry> listed = parse_list(text, "list");
    Settings settings;
    settings.hash = {Method::sha512, 1000};
    settings.quiet = true;
    std::vector<NewEntry> entries = new_entries(listed, settings, text);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].user, "alice");
    EXPECT_TRUE(entries[0].line.starts_with("alice:$6$rounds=1000$")) << entries[0].line;
    EXPECT_TRUE(entries[1].line.starts_with("bob:$6$rounds=1000$")) << entries[1].line;
    EXPECT_EQ(entries[1].line.back(), '\n');
    EXPECT_EQ(text.size(), 0U);
    // The bytes that held the list are zero now, not merely forgotten.
    EXPECT_EQ(std::string(text.data(), list.size()), std::string(list.size(), '\0'));
}

}  // namespace
}  // namespace quillet

// Files for the tests: a scratch directory, whole-file reads and writes, and
// a comparison of file contents that does not print megabytes.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing {

// A scratch directory, removed with its content at the end of its scope.
// While it lives, the paths in it are among those that a run of the program
// may be handed (see within_scratch()).
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;
    // Names of the entries in the directory, in name order.
    std::vector<std::string> entries() const;

private:
    std::string path_;
    std::string real_;  // path_ with its links resolved
};

// Whether `path` (absolute, or relative to the directory `from`) lies in a
// scratch directory that lives now, told from its name alone.
bool within_scratch(const std::string& path, const std::string& from);

// Makes the directory `name` in `dir` with `mode` and returns its path.
std::string make_dir(const ScratchDir& dir, std::string_view name, mode_t mode = 0700);

// Names of the entries in `dir`, in name order.
std::vector<std::string> names_in(const std::string& dir);

// The content of `path` ("" when it cannot be read).
std::string read_file(const std::string& path);
// Makes `path` hold exactly `content`; throws when it cannot.
void write_file(const std::string& path, std::string_view content);
bool exists(const std::string& path);

// Whether two file contents are equal, told without printing them whole.
::testing::AssertionResult same_content(const std::string& actual, const std::string& expected);

}  // namespace quillet::testing

/*
 * Gives tests a directory of their own and whole-file helpers to use in it. Each ScratchDir enters
 * its names in a shared set, under a mutex, when made and takes them out before its files are
 * removed; within_scratch() checks paths against that set.
 */
#include "kit_files.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quillet::testing {
namespace {

std::mutex scratch_mutex;
// The paths of the scratch directories that live now (each by its name and
// by its resolved name), with the number of each.
std::multiset<std::string>& live_scratch() {
    // Callers hold scratch_mutex while they use the set. It is a multiset because path_ and real_
    // are the same string when no link is involved, and each needs its own element.
    static std::multiset<std::string> paths;
    return paths;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillet-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so pattern holds the real path only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
    real_ = std::filesystem::canonical(path_).string();
    std::lock_guard lock(scratch_mutex);
    live_scratch().insert(path_);
    live_scratch().insert(real_);
}

ScratchDir::~ScratchDir() {
    {
        std::lock_guard lock(scratch_mutex);
        // Erasing by iterator takes out one element. Erasing by value would remove both when path_
        // equals real_, and leave the next find() with nothing to erase.
        live_scratch().erase(live_scratch().find(path_));
        live_scratch().erase(live_scratch().find(real_));
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool within_scratch(const std::string& path, const std::string& from) {
    namespace fs = std::filesystem;
    fs::path p(path);
    if (p.is_relative()) {
        p = fs::path(from) / p;
    }
    // from may itself be relative, so the current directory is the last base.
    if (p.is_relative()) {
        p = fs::current_path() / p;
    }
    // Folds "." and ".." without touching the disk, so the path need not exist: "/tmp/a/../b"
    // becomes "/tmp/b" and is not in "/tmp/a". The "/" added below keeps "/tmp/ab" out of
    // "/tmp/a".
    const std::string normal = p.lexically_normal().string();
    std::lock_guard lock(scratch_mutex);
    return std::any_of(live_scratch().begin(), live_scratch().end(), [&](const std::string& dir) {
        return normal == dir || normal.starts_with(dir + "/");
    });
}

std::string ScratchDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::vector<std::string> ScratchDir::entries() const {
    return names_in(path_);
}

std::string make_dir(const ScratchDir& dir, std::string_view name, mode_t mode) {
    std::string path = dir / name;
    // The mode is set by a separate chmod() because the umask would cut bits from one given at
    // creation.
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), mode);
    return path;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The flush brings out a failed open or write here; the stream's destructor would drop the
    // error.
    if (!out.flush()) {
        throw std::runtime_error("write_file " + path + ": " + std::strerror(errno));
    }
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

::testing::AssertionResult same_content(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // Stops at the end of the shorter content, so "abc" against "ab" differs at byte 2.
    auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected; the first difference is at byte " << (diff.first - actual.begin());
}

}  // namespace quillet::testing

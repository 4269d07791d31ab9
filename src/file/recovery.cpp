#include "file/recovery.hpp"

#include <cerrno>
#include <cstdio>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "file/journal.hpp"
#include "file/passwd_file.hpp"
#include "file/renamed.hpp"

namespace quillet {
namespace {

void recover_from(const Fd& fd, const char* file, const std::string& path, bool shared) {
    switch (journal::recover(fd.get(), passwd_file(file), path, shared)) {
        case journal::Recovery::applied:
            std::fprintf(stderr, "Recovered an interrupted update of passwd file %s.\n",
                         printable(file).c_str());
            break;
        case journal::Recovery::unfit:
            std::fprintf(stderr,
                         "Discarded the journal of an interrupted update of passwd file %s: "
                         "the file has changed since.\n",
                         printable(file).c_str());
            break;
        default:
            break;
    }
}

}  // namespace

// What a run that ended before the file was whole left is dealt with before
// anything reads the file: the new file of a rename not made, then a journal
// beside the file and one in the shared place.
void recover(const Fd& fd, const char* file) {
    remove_unfinished(file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    recover_from(fd, file, journal::path_for(file), false);
    recover_from(fd, file, journal::shared_path_for(st), true);
}

bool left_to_recover(const std::string& path, const struct stat& st) {
    return journal::pending(path) || journal::pending(journal::shared_path_for(st), &st);
}

}  // namespace quillet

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

constexpr const char* JOURNAL = ".quillet-journal";

void recover_from(const Fd& fd, const char* file, const Spot& spot, bool shared) {
    switch (journal::recover(fd.get(), passwd_file(file), spot, shared)) {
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
// beside the file and one in the shared places.
void recover(const OpenFile& pw, const char* file) {
    struct stat st {};
    if (::fstat(pw.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    remove_unfinished(pw.at, st);
    recover_from(pw, file, spot_beside(pw.at, JOURNAL), false);
    for (const journal::Place& place : journal::places_to_look()) {
        recover_from(pw, file, place.spot(st), true);
    }
}

bool left_to_recover(const OpenFile& pw, const struct stat& st) {
    if (journal::pending(spot_beside(pw.at, JOURNAL))) {
        return true;
    }
    for (const journal::Place& place : journal::places_to_look()) {
        if (journal::pending(place.spot(st), &st)) {
            return true;
        }
    }
    return false;
}

}  // namespace quillet

#include "file/in_place.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/printable.hpp"
#include "file/journal.hpp"
#include "file/passwd_file.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// Writes `change` into the file and puts it on disk.
void write_through(const Fd& pw, const char* file, const Difference& change, const Content& next) {
    write_change(pw.get(), passwd_file(file), change, next);
    if (::fsync(pw.get()) != 0) {
        throw cannot_write(file, errno);
    }
}

// The journal in the shared place (journal.hpp); where that place cannot be
// used, this is said before the file is written, and there is none.
journal::Journal write_shared(const Fd& pw, const struct stat& st, const char* file,
                              const Difference& change, const Content& next, const ReadSums* sums) {
    journal::Place place;
    std::string why;
    const std::string path = journal::state_path();
    if (!journal::open_place(path, !journal::state_path_given(), place, why)) {
        tell(could_not("use journal directory " + printable(path),
                       why + "; writing " + passwd_file(file) + " without a journal."));
        return {};
    }
    return journal::Journal::write(place.spot(st), change, next, pw.get(), passwd_file(file),
                                   true, sums);
}

// The journal of `change`, on disk: beside the file when it has one name,
// else (or where none can be made there) in the shared place; none where
// neither can hold one. A failure gives back the room reserved, as the file
// has not changed.
journal::Journal write_journal(const OpenFile& pw, const char* file, const Difference& change,
                               const Content& next, const ReadSums* sums) {
    try {
        struct stat st {};
        if (::fstat(pw.get(), &st) != 0) {
            throw cannot_write(file, errno);
        }
        if (st.st_nlink <= 1) {
            journal::Journal beside =
                journal::Journal::write(spot_beside(pw.at, ".quillet-journal"), change, next,
                                        pw.get(), passwd_file(file), false, sums);
            if (beside.made()) {
                return beside;
            }
        }
        return write_shared(pw, st, file, change, next, sums);
    } catch (const Failure&) {
        if (::ftruncate(pw.get(), change.old_size) != 0) {
            // The content is whole all the same; only the room stays reserved.
        }
        throw;
    }
}

// Removes a journal that is no longer wanted, as far as it will go.
void drop(journal::Journal& journal) {
    try {
        journal.finish();
    } catch (const Failure&) {
        // It stays; the next run on the file applies it, as after a crash.
    }
}

// Steps 1 to 4: `unjournaled` runs where no journal can be made, before the
// file is written; `failed` is handed a failure of step 3 and the journal,
// and may throw a Failure that says more (else the failure goes up as it is).
template <class Unjournaled, class Failed>
void journaled(OpenFile& pw, const char* file, const Difference& change, const Content& next,
               const ReadSums* sums, const Unjournaled& unjournaled, const Failed& failed) {
    reserve(pw, change, file);
    journal::Journal journal = write_journal(pw, file, change, next, sums);
    if (!journal.made()) {
        unjournaled();
    }
    try {
        write_through(pw, file, change, next);
    } catch (const Failure& failure) {
        failed(failure, journal);
        throw;
    }
    // The lock goes with the descriptor: the journal is removed first, so
    // that the next run cannot take it for one left by a crash.
    journal.finish();
    if (!pw.close()) {
        throw cannot_write(file, errno);
    }
}

}  // namespace

bool within_size_limit(off_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(size) <= limit.rlim_cur;
}

void reserve(const Fd& fd, const Difference& change, const char* file) {
    if (!within_size_limit(change.new_size)) {
        throw cannot_write(file, EFBIG);
    }
    if (change.count() > 0 &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, change.offset, change.count()) != 0 &&
        no_room(errno)) {
        int err = errno;
        // Gives back what part of the room was got; the old content is whole.
        if (::ftruncate(fd.get(), change.old_size) != 0) {
            err = errno;
        }
        throw cannot_write(file, err);
    }
}

void write_in_place(OpenFile& pw, const char* file, const Difference& change, TempFile& tmp,
                    const Content& next, const ReadSums& sums) {
    journaled(
        pw, file, change, next, &sums,
        [&] {
            tmp.sync();
            tmp.keep();
        },
        [&](const Failure& failure, const journal::Journal& journal) {
            if (journal.made()) {
                throw Failure(failure.what() + "; the next run on it completes the change from "s +
                              printable(journal.path()));
            }
            throw Failure(failure.what() + "; its new content is kept in "s +
                          printable(tmp.name()));
        });
}

void write_in_place(OpenFile& pw, const char* file, const Difference& change, const Content& next,
                    OwnedPath& created) {
    journaled(
        pw, file, change, next, nullptr, [] {},
        [&](const Failure& failure, journal::Journal& journal) {
            if (journal.made() && created.armed()) {
                // The file was not there before: it goes, and then its journal.
                if (created.remove()) {
                    drop(journal);
                }
                return;
            }
            if (journal.made()) {
                throw Failure(failure.what() + "; the next run on it completes the change from "s +
                              printable(journal.path()));
            }
        });
}

}  // namespace quillet

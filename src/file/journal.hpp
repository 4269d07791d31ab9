// The journal of a change to a password file, kept while the change is
// written into the file in place. It is the only state that a crash leaves:
// until the journal is complete and on disk the password file is not touched,
// and once it is, the next run writes the change again from it. So a crash at
// any moment, a power loss included, leaves the old content, or a journal from
// which the next run completes the new one.
//
// Where: ".<name>.quillet-journal" beside the file that the password file's
// name leads to, made through the descriptor of the directory that holds it
// (located.hpp; for messages the path is kept relative as given: path_for),
// with mode 0600. Where none can be made there (the run may not write the
// directory), or the file has more than one name (hard links), the journal
// goes in the running user's state directory (state_path: a place no other
// user can reserve a name in, nor fill) as "quillet-journal-<dev>-<ino>", so
// that every name of the file finds it. Every run looks in both places, and,
// for a journal an older run left, in $TMPDIR (else /tmp) under the same name
// (old_place_path; only a journal it may trust, as ever).
//
// Format, the integers unsigned 64-bit little-endian:
//     "quillet-journal2"        16 bytes, the magic
//     device, inode             of the password file the journal was made for
//     old size, new size        of the password file's content
//     offset, end               the new bytes [offset, end) go there
//     old end                   the old bytes [offset, old end) that they replace
//                               (old size, or end for a change of the same length)
//     prefix checksum           CRC-32C of the bytes [0, offset), alike in both
//     suffix checksum           CRC-32C of the old bytes [end, old size) for a
//                               change of the same length, else 0
//     new bytes, old bytes
//     checksum                  CRC-32C of all of the above, 32-bit little-endian
// A journal is complete when its length, magic, numbers and checksum agree;
// one that is not was cut short while it was written, before the password
// file was touched. A complete one fits the file only when it was made for
// the same device and inode and the file is in a state that writing the
// change can leave: a length between the two sizes, the prefix (and suffix)
// unchanged, and every byte from the offset on either the new one there, the
// old one there, or (past the old size) a zero not yet written.
//
// Calling sequence of a rewrite in place, with the password file's lock held:
//     journal::recover(fd, "passwd file " + file, path, false);   // first of all
//     Difference c = find_change(fd, ...);                            // change.hpp
//     journal::Journal j = journal::Journal::write(path, c, next, fd, what, false);
//     if (!j.made()) { ...none here: the shared place, or none at all... }
//     write_change(fd, ..., c, next); fsync(fd);
//     j.finish();
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fd.hpp"
#include "file/change.hpp"
#include "file/journal_place.hpp"
#include "file/located.hpp"

namespace quillet {
class ReadSums;
}

namespace quillet::journal {

// The journal's path beside the password file `file`, as messages show it:
// "<dir>/.<name>.quillet-journal" of the path that `file` leads to
// (file_names.hpp).
std::string path_for(const std::string& file);

// Whether there is anything at the journal's spot (a run that ended while it
// changed the file left it, when no run holds the file's exclusive lock).
// True also when it cannot be looked at, so that recover() is called and
// tells why. For a shared place, `file` is the password file's status: only a
// journal that recover() would trust counts.
bool pending(const Spot& spot, const struct stat* file = nullptr);
// The same at `path`, its directory opened here.
bool pending(const std::string& path, const struct stat* file = nullptr);

// The length of a journal's header and of its checksum.
inline constexpr off_t HEADER_SIZE = 88;
inline constexpr off_t CHECKSUM_SIZE = 4;

// A journal on disk.
class Journal {
public:
    // Writes the journal of `change` at `path`, its new bytes read from
    // `next` and its old ones from `file` (the password file's descriptor,
    // which must stay open until finish(); `what` names it in messages), puts
    // it on disk and then its directory entry (where the directory cannot be
    // opened, by syncing the file system through the journal). When the
    // directory does not let this run make a file there (EACCES, EPERM,
    // EROFS), the journal's name is too long (ENAMETOOLONG), there is no room
    // for it (ENOSPC, EDQUOT, or EFBIG past the file size limit) or, in the
    // `shared` place, something is already at its name (EEXIST) or the place
    // is missing (ENOENT, ENOTDIR), no journal is left and the result's
    // made() is false. Any other failure throws "Could not write journal
    // <path>: <error>" (or the failure to read `next` or the file: "Could not
    // read <what>: <error>") and leaves no journal. The checksums of the
    // file's bytes around the change are joined from `sums` where it covers
    // the file (read_sums.hpp), else read from it.
    static Journal write(const Spot& spot, const Difference& change, const Content& next, int file,
                         const std::string& what, bool shared, const ReadSums* sums = nullptr);
    // The same at `path`, its directory opened here.
    static Journal write(const std::string& path, const Difference& change, const Content& next,
                         int file, const std::string& what, bool shared,
                         const ReadSums* sums = nullptr);

    Journal() = default;  // no journal
    Journal(Journal&&) = default;
    Journal& operator=(Journal&&) = default;
    ~Journal() = default;  // a journal not finished stays, for the next run

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // Once the password file holds the change and is on disk: removes the
    // journal and puts that on disk. Throws "Could not remove journal
    // <path>: <error>" (the journal may then stay; writing it again is
    // harmless).
    void finish();

private:
    Journal(Fd dir, std::string name, std::string path, int file)
        : dir_(std::move(dir)), name_(std::move(name)), path_(std::move(path)), file_(file) {}
    Fd dir_;
    std::string name_;
    std::string path_;
    int file_ = -1;
};

enum class Recovery {
    none,       // there was no journal
    discarded,  // an incomplete one was removed; the file was not touched
    applied,    // a complete one was written again into the file and removed
    unfit,      // a complete one that does not fit the file was removed, unused
    untrusted,  // (shared place only) one this run may not trust: left alone
};

// Looks for the journal at `spot` of the password file open for writing on
// `fd` (named `what` in messages) and deals with it as the Recovery values
// say; after `applied` the file is on disk. The caller holds the file's lock.
// A journal is trusted only when it is a regular file of root, of this
// run's user or of the password file's owner, that no one else may write.
// Beside the file (`shared` false) it throws, leaving the journal where it is:
//   "Could not read journal <path>: <error>" (it cannot be read or trusted),
//   "Could not recover <what> from journal <path>: <error>" (the file cannot
//   be written),
// and "Could not remove journal <path>: <error>" after the file is whole. In
// the shared place a journal that cannot be opened or trusted is `untrusted`.
Recovery recover(int fd, const std::string& what, const Spot& spot, bool shared);
// The same at `path`, its directory opened here.
Recovery recover(int fd, const std::string& what, const std::string& path, bool shared);

}  // namespace quillet::journal

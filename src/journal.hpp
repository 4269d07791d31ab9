// The journal of a change to a password file, kept beside the file while the
// change is written into it. It is the only state that a crash leaves: until
// the journal is complete and on disk the password file is not touched, and
// once it is, the next run writes the change again from it. So a crash at any
// moment, a power loss included, leaves the old content, or a journal from
// which the next run completes the new one.
//
// Where: ".<name>.quillet-journal" in the directory of the file that the
// password file's name resolves to (symbolic links followed), made with mode
// 0600, so that every name of one file leads to one journal.
//
// Format, the integers unsigned 64-bit little-endian:
//     "quillet-journal\n"       16 bytes, the magic
//     old size, new size        of the password file's content
//     offset, count             where the bytes go, how many there are
//     bytes                     `count` bytes of the new content
//     checksum                  CRC-32C of all of the above, 32-bit little-endian
// A journal is complete when its length, magic, numbers and checksum agree;
// one that is not was cut short while it was written, before the password
// file was touched.
//
// Calling sequence of a rewrite, with the password file's lock held:
//     std::string path = journal::path_for(file);
//     journal::recover(fd, "passwd file " + file, path);   // first of all
//     Change c = find_change(fd, ...);                     // change.hpp
//     journal::Journal j = journal::Journal::write(path, c, next, fd);
//     if (!j.made()) { ...no journal here: keep the new content elsewhere... }
//     write_change(fd, ..., c, next); fsync(fd);
//     j.finish();
#pragma once

#include <string>

#include "change.hpp"

namespace quillet::journal {

// The journal's path for the password file `file`, which exists.
// Throws "Could not open passwd file <file>: <error>" when it cannot be
// resolved.
std::string path_for(const std::string& file);

// Whether there is anything at the journal's path `path` (a run that ended
// while it changed the file left it, when no run holds the file's exclusive
// lock). True also when the path cannot be looked at, so that recover() is
// called and tells why.
bool pending(const std::string& path);

// The length of a journal's header and of its checksum.
inline constexpr off_t HEADER_SIZE = 48;
inline constexpr off_t CHECKSUM_SIZE = 4;

// The complete journal for `change` with `bytes`, the bytes that go at
// change.offset, as it is written to disk (for tests and tools).
std::string encode(const Change& change, std::string_view bytes);

// A journal on disk.
class Journal {
public:
    // Writes the journal of `change` at `path`, its bytes read from `next`,
    // puts it on disk and then its directory entry (where the directory
    // cannot be opened, by syncing the file system through the journal).
    // `file` is the password file's descriptor, which must stay open until
    // finish(). When the directory does
    // not let this run make a file there (EACCES, EPERM, EROFS), the
    // journal's name is too long (ENAMETOOLONG), or there is no room for it
    // (ENOSPC, EDQUOT, or EFBIG past the file size limit), no journal is left
    // and the result's
    // made() is false. Any other failure throws "Could not write journal
    // <path>: <error>" (or the failure to read `next`) and leaves no journal.
    static Journal write(const std::string& path, const Change& change, const Content& next,
                         int file);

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
    Journal(std::string path, int file) : path_(std::move(path)), file_(file) {}
    std::string path_;
    int file_ = -1;
};

enum class Recovery {
    none,       // there was no journal
    discarded,  // an incomplete one was removed; the file was not touched
    applied,    // a complete one was written again into the file and removed
};

// Looks for the journal at `path` of the password file open for writing on
// `fd` (named `what` in messages) and deals with it as the Recovery values
// say; after `applied` the file is on disk. The caller holds the file's lock.
// A journal is trusted only when it is a regular file of root, of this
// run's user or of the password file's owner, that no one else may write.
// Throws, leaving the journal where it is:
//   "Could not read journal <path>: <error>" (it cannot be read or trusted),
//   "Could not recover <what> from journal <path>: <error>" (the file cannot
//   be written, or its length fits neither side of the change: it has been
//   changed since the journal was written),
// and "Could not remove journal <path>: <error>" after the file is whole.
Recovery recover(int fd, const std::string& what, const std::string& path);

}  // namespace quillet::journal

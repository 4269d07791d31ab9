// Files that a run makes and must not leave behind when it fails: the
// temporary file that update mode writes the new content into (TempFile),
// and the password file that a create run made (an OwnedPath).
//
// The states, and the one verb that leads into each:
//   made, no name      TempFile() where the file system can make a file
//                      without a name (O_TMPFILE): nothing is left on any
//                      way out, SIGKILL and a crash included.
//   made and armed     TempFile() elsewhere (a named file), or
//                      OwnedPath::arm(path) right after the file was made.
//                      The file is removed on every way out:
//                      by the destructor when a Failure (or anything else)
//                      unwinds the run, and by the signal handlers on
//                      SIGINT, SIGTERM, SIGHUP and every other signal that
//                      ends the process (see interrupt.hpp).
//   written and synced TempFile::sync(): the content is on disk. Still armed.
//   kept               keep(): a file without a name gets one first; the file
//                      stays on every way out, interrupt or
//                      failure. The name is remembered, so that a failure
//                      message can say where the content is, and so that
//                      remove() can still take the file away.
//   removed            remove(): unlinked now, whether armed or kept; nothing
//                      is left and the destructor does nothing more.
// keep() and remove() may be called in any state: remove() after keep() still
// takes the file away, keep() after remove() changes nothing.
//
// Calling sequence of update mode (replace_content in replace.hpp does all
// after the flush):
//   TempFile tmp;                  // made without a name (or armed), mode 0600
//   ... write tmp.fd(), flush ...  // a Writer may leave holes (buffered_io.hpp)
//   tmp.copy_later(pw_fd, holes);  // the password file's bytes that fill them
//   interrupt::hold_until_exit();  // no interrupt from here on
//   ... the file is replaced by rename, or its journal is made; only where
//       the change goes in place and no journal can be made:
//   tmp.complete(from, to);        // the bytes that the change reads, or
//   tmp.complete();                // all of them, where the writer left holes
//   tmp.sync();                    // written (completed) and synced
//   tmp.keep();                    // named and kept while the password file changes
//   ... the change goes into the password file, which is put on disk ...
//   tmp.remove();                  // removed
// A failure before keep() leaves nothing behind; a failure after it leaves the
// temporary file with the whole new content, and the message names it. With a
// journal the temporary file is never synced nor kept: the journal holds what
// the password file still lacks.
//
// Signals: those that interrupt::Hold holds are held while TempFile() makes
// and arms its file, so a signal finds either no file or an armed one. arm()
// must be called with them held too (interrupt::Hold), from just before the
// file is made. Only one armed path at a time is registered with the handler.
#pragma once

#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "lines/buffered_io.hpp"

namespace quillet {

// A file that this run made and removes again when it fails. It is held as
// the directory it was made in (a descriptor of its own) and its name there,
// and is removed only through that descriptor and only while the name still
// has the device and inode of the file made (interrupt::Doomed): a directory
// on its path, or the name, swapped since by whoever may write there leads
// the removal nowhere else.
class OwnedPath {
public:
    OwnedPath() = default;
    OwnedPath(const OwnedPath&) = delete;
    OwnedPath& operator=(const OwnedPath&) = delete;
    ~OwnedPath();  // removes the file if armed

    // The file open on `fd`, just made as `name` in the directory open on
    // `dir` (`shown` names it in messages). Fails with "Could not open
    // <shown>: <error>" when the descriptors cannot be had (the file is then
    // not armed; the caller removes it).
    void arm(int dir, std::string name, std::string shown, int fd);
    // The same for a file made at `path`, its directory opened here.
    void arm(const std::string& path, int fd);
    void keep();
    // Returns false, with errno set, when the file would not go; the
    // destructor removes without asking, as the run is failing anyway. A name
    // that another file has now is left alone (true: nothing of this run's
    // is there).
    bool remove();
    bool armed() const { return armed_; }
    // The path armed last, as messages show it; empty after remove().
    const std::string& path() const { return path_; }
    // The directory of the file armed last (-1 after remove()).
    int directory() const { return dir_.get(); }

private:
    void disarm();

    std::string path_;
    std::string name_;
    Fd dir_;
    interrupt::Doomed doomed_;
    bool armed_ = false;
};

// The temporary file, in $TMPDIR, or in /tmp when TMPDIR is unset or empty,
// mode 0600, close-on-exec: made without a name (O_TMPFILE), so that a run
// that is killed leaves nothing behind, and named "quilletXXXXXX" only by
// keep(). Where the file system cannot make a file without a name, it is made
// exclusively under such a name (mkostemp) and armed. A Failure "Could not
// open temp file." when it cannot be made; then nothing was made.
class TempFile {
public:
    TempFile();

    int fd() const { return fd_.get(); }
    // Empty while the file has no name.
    const std::string& name() const { return name_; }
    // "temp file <name>", or "temp file in <dir>" while it has no name, for
    // messages about it.
    std::string description() const;

    // The parts of the content that its writer left as holes (Writer::copy,
    // buffered_io.hpp): they are the bytes of the file open on `source` at their
    // `from`, and are copied from it by complete(), which sync() calls too.
    // `source` must stay open and unchanged until then.
    void copy_later(int source, std::vector<Hole> holes);
    // Copies into the file the holes that meet the bytes [from, to) of the
    // content, or all of them; a Failure "Could not write <description>:
    // <error>" when that fails.
    void complete(off_t from, off_t to);
    void complete();
    // Copies the whole content, `size` bytes, to the file open on `fd` (named
    // `what` in messages) at the same offsets (pread and pwrite), the holes
    // straight from their source, the rest from this file. A read or a write
    // that fails throws "Could not write <what>: <error>".
    void copy_to(int fd, off_t size, const std::string& what) const;

    // Completes the content and puts it on disk; a Failure "Could not write
    // temp file <name>: <error>" if the system refuses (the file is still
    // armed then).
    void sync();
    // Gives an unnamed file its name (a Failure "Could not write <description>:
    // <error>" when it cannot be linked), then keeps it.
    void keep();
    // Called once the password file holds the new content: the run has
    // succeeded, so a file that will not go is only told (failure.hpp's
    // tell(): run() puts "Could not remove temp file <name>: <error>" on
    // standard error), and the status stays 0.
    void remove();

private:
    std::string dir_;
    Fd fd_;
    std::string name_;
    OwnedPath owned_;
    int source_ = -1;
    std::vector<Hole> holes_;
};

}  // namespace quillet

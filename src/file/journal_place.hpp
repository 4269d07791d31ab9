// The shared place of journals: the directory of the running user's own that
// holds the journal of a password file with more than one name, or beside
// which the run may not write (journal.hpp tells when it is used). No other
// user can reserve a name in it, nor fill it: it is trusted only when it is
// the running user's and no one else may write it.
//
// Calling sequence:
//   journal::Place place; std::string why;
//   if (!journal::open_place(journal::state_path(), true, place, why)) { ...say why... }
//   ... place.spot(st) is where the journal of the file of `st` goes ...
//   for (const journal::Place& p : journal::places_to_look()) { ...look for one left... }
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fd.hpp"
#include "file/located.hpp"

namespace quillet::journal {

// The journal's name in the shared place for the password file of `st`:
// "quillet-journal-<dev>-<ino>".
std::string shared_name(const struct stat& st);

// The shared place's path: $QUILLET_STATE_DIR when set and not empty (for a
// test, or a system that keeps state elsewhere; trusted by the same rule),
// else for root /var/lib/quillet, for others $XDG_STATE_HOME/quillet (an
// absolute one only), else $HOME/.local/state/quillet; empty when none can be
// told (no HOME).
std::string state_path();
bool state_path_given();

// Where an older run put the shared journal: $TMPDIR, else /tmp. Looked at
// for recovery only.
std::string old_place_path();

// A directory that holds shared journals, open (O_PATH), and its path.
struct Place {
    Fd dir;
    std::string path;
    Spot spot(const struct stat& file) const { return {dir.get(), shared_name(file), path + "/" + shared_name(file)}; }
};

// Opens the directory at `path` as a shared place: it must be a directory
// (not a link) of the running user that no one else may write. With `make`,
// one that is missing is made first with mode 0700 (and up to two missing
// parents: ~/.local/state, never the home directory itself). A place set by QUILLET_STATE_DIR is not made: it must
// exist (state_path_given). False with `why` set (an error's text,
// or what makes it untrusted) when it cannot be used.
bool open_place(const std::string& path, bool make, Place& place, std::string& why);

// The shared places a run looks in for a journal to recover: the state
// directory when it can be used (not made here), and the old place when it is
// another directory.
std::vector<Place> places_to_look();

}  // namespace quillet::journal

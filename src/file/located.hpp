// Where the password file lies, found once: the directory that holds the file
// the name leads to, open, and the file's name in it. Every later step of a
// run (the open, the lock's check, the new file, the rename, the journal
// beside the file, the removal of a leftover) is taken relative to that
// directory's descriptor, never by walking the path again: a directory on the
// path or the name itself swapped for a link by whoever may write there
// changes nothing that the run touches.
//
// The path is walked one component at a time, each directory opened with
// O_PATH | O_NOFOLLOW; a symbolic link met on the way (any component) is
// followed as the kernel would follow it, at most 40 in all, but only when it
// belongs to the running user or to the owner of what it leads to (the rule
// the kernel's protected_symlinks applies in sticky directories, here for
// every link): else the run is refused with "Refusing to follow link <link>:
// its owner does not own <target>." A link that leads nowhere is followed only
// when it is the running user's.
//
// Calling sequence:
//   Located at;
//   if (!locate(file, at)) { ...errno tells why... }   // may throw the refusal
//   openat(at.dir.get(), at.name.c_str(), ... | O_NOFOLLOW);
//   ... at.shown names the file in messages ...
#pragma once

#include <string>

#include "base/fd.hpp"

namespace quillet {

struct Located {
    Fd dir;             // the directory that holds the file, open with O_PATH
    std::string name;   // the file's name in it: one component
    std::string shown;  // the path as messages show it: links on the last
                        // component followed, each relative to its own
                        // directory (file_names.hpp's resolved())
};

// Finds where `file` lies. False with errno set when a directory on the way
// cannot be looked at or opened (the last component need not exist: a file
// to make); throws the refusal above for a link it may not follow.
bool locate(const char* file, Located& at);

// A name in a directory open on `dir` (borrowed), and its path for messages.
struct Spot {
    int dir = -1;
    std::string name;
    std::string shown;
};

// ".<name><suffix>" beside the located file.
Spot spot_beside(const Located& at, const std::string& suffix);

}  // namespace quillet

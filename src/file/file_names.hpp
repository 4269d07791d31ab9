// Names beside the password file, worked out from the name the run was given,
// never from an absolute path: a relative name stays relative, so that a file
// deep below the working directory (an absolute path longer than PATH_MAX) is
// reached as the run's own open() reaches it.
//
//     std::string real = resolved("pw");       // symbolic links followed
//     std::string j = beside(real, ".quillet-journal");   // "./.pw.quillet-journal"
#pragma once

#include <string>

namespace quillet {

// The path that the symbolic link `link` holds, taken relative to the link's
// own directory as the kernel takes it; empty when `link` is no link.
std::string link_target(const std::string& link);

// The path of `target`, held by the link at `link`, taken relative to the
// link's own directory: `target` itself when it is absolute or `link` has no
// directory part.
std::string link_target_of(const std::string& link, const std::string& target);

// The path that `file` leads to once every symbolic link on its last
// component is followed, each target taken relative to its link's own
// directory, as the kernel takes it. At most 40 links are followed; `file`
// itself when it is no link (or cannot be read as one).
std::string resolved(const std::string& file);

// The directory part of `path` ("." when it has none, "/" for the root).
std::string directory_of(const std::string& path);

// The path of "." + the last component of `path` + `suffix`, in the same
// directory: beside("a/pw", ".quillet-journal") is "a/.pw.quillet-journal".
std::string beside(const std::string& path, const std::string& suffix);

}  // namespace quillet

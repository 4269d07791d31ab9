// Being told when a password file may have changed: inotify on the
// directory its name is in (a new file renamed over the name, or made
// there) and on the file itself (a write in place, also through another
// name or a bind mount). The file's watch is moved to the new file with
// follow() once that has been read.
//
// Calling sequence, from one thread:
//   FileWatch w;                       // throws "Could not watch ...: ERROR"
//   w.add(0, "/etc/nginx/users");      // each file with a number of the caller's
//   for (;;) { for (std::size_t n : w.wait(250)) { ... file n may have changed ... } }
// A file or directory that cannot be watched is only looked at when the
// caller's own checks (its identity, site_reload.hpp) find it changed;
// add() and follow() never fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace quillet {

class FileWatch {
public:
    FileWatch();

    void add(std::size_t number, const std::string& file);
    // Watches the file that the name of file `number` leads to now.
    void follow(std::size_t number);
    // The numbers of the files that may have changed, once something has
    // happened to one of them or `milliseconds` have passed (then none).
    std::vector<std::size_t> wait(int milliseconds);

private:
    struct Watched {
        std::size_t number;
        std::string file;
        std::string name;  // in its directory
        int dir = -1;      // the watch descriptors
        int self = -1;
    };
    Fd inotify_;
    std::vector<Watched> watched_;
};

}  // namespace quillet

// Reading the password file into a PasswdIndex without a torn view: under a
// shared flock, which every run of quillet that changes the file holds
// exclusively until the change is whole, so neither a write in place nor a
// rename is seen half done. No call here waits for the lock: a file that a
// run holds is tried again later, and the index in service stays.
//
// A journal left by a run that ended in the middle of a change (a journal
// found under the shared lock is one no run is writing) is recovered first
// where the daemon may write the file, as any run of quillet does
// (file/recovery.hpp); where it may not, the file is not read until a run
// of quillet has recovered it, and the old index stays.
//
// Calling sequence, from the one thread that reloads (site_reload.hpp):
//   Loaded l = load_index("/etc/nginx/users");
//   switch (l.outcome) { ... loaded: l.index, l.identity ... }
// Failures: a Failure whose message names the file, when it cannot be
// opened or read, is not a regular file, or its journal cannot be
// recovered; nothing in service changes then.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>

#include "daemon/passwd_index.hpp"

namespace quillet {

// What tells one state of the file from another cheaply: which file the
// name leads to, its size and times.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Identity& o) const;
};

// The identity of the file `file` leads to now; the default one when it
// cannot be looked at.
Identity identity_of(const char* file);

enum class LoadOutcome {
    loaded,   // index and identity are the file's
    busy,     // a run holds the file locked: try again later
    pending,  // an interrupted run's journal waits for a run that may write
};

struct Loaded {
    LoadOutcome outcome = LoadOutcome::busy;
    std::shared_ptr<const PasswdIndex> index;
    Identity identity;
};

Loaded load_index(const char* file);

}  // namespace quillet

// `quillet --lock FILE USER` and `quillet --unlock FILE USER`: every entry of
// the user made to match no password, or made to match again.
//
// Locking puts one '!' before the hash field of every entry of the user that
// is not locked yet (whose hash field begins with neither '!' nor '*');
// unlocking takes one '!' from the front of the hash field of every entry of
// the user that has one. A '*' is never taken away, and a line of the user
// without ':' is no entry (it holds no hash that a password could match): it
// is left as it is. The rest
// of each line stays as it was. The file is changed through the same rewrite
// as an update (rewrite_file in rewrite.hpp).
#pragma once

namespace quillet {

struct Settings;

// With `lock`, locks; else unlocks. Says "Locking user USER" or "Unlocking
// user USER" (unless quiet) and rewrites the file; status 0. When no entry
// of the user needs the change it says "User USER is already locked." or
// "User USER is not locked." (unless quiet), writes nothing, and status is 0.
// Without a line of the user: the not-found Failure; when all its lines lack
// a ':', "The line of user USER in passwd file FILE has no ':': it is not an
// entry."; the file unchanged either way.
int lock_mode(const char* file, const char* user, bool lock, const Settings& settings);

}  // namespace quillet

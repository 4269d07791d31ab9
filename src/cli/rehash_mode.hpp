// `quillet --verify --rehash FILE USER`: a check of the password as
// --verify makes it, and, when it is right and the entry's hash is of
// another method or a lower cost than wanted, the entry replaced by a new
// hash of the same password.
//
// The wanted method is settings.hash.method (the command line gives
// yescrypt when --method is not given), the wanted cost settings.hash.cost
// or, when that is 0, the method's default_cost() (hash_policy.hpp), which
// the new hash is made with too. The check is verify_mode's,
// checked_password() (checked_password.hpp), under a shared lock; the answer rules are
// those of the stored hash's method, except that for a des hash the answer
// ends only at Enter, so that the whole password typed is hashed anew (des
// looks at its first 8 characters only). The new entry "USER:HASH"
// replaces the first entry of the user through the same rewrite as an
// update, under the exclusive lock, and only if that entry still holds the
// hash that was checked.
#pragma once

namespace quillet {

struct Settings;

// Says "Password for user USER is correct." and, after a rehash, "Rehashed
// the entry of user USER with METHOD." (both unless quiet); status 0. A
// wrong password is verify_mode's Failure and changes nothing; so does a
// missing entry, a password that the wanted method cannot take (refusal()'s
// text, after the first line), and an entry that another run changed
// meanwhile ("The entry of user USER changed while it was checked; it was
// not rehashed.").
int rehash_mode(const char* file, const char* user, const Settings& settings);

}  // namespace quillet

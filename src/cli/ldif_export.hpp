// `quillet --ldif=FILE --base=DN`: the entries of the password file as LDIF
// on standard output, for a directory (ldapadd, slapadd; ldapmodify with
// changes).
//
// Each entry line, in file order, gives one record (see ldif_write.hpp for
// how its lines are written), followed by an empty line:
//     dn: uid=USER,DN                      USER escaped by dn_value.hpp
//     objectClass: account                 or, with person:
//     objectClass: simpleSecurityObject        objectClass: inetOrgPerson
//     uid: USER                                cn: USER, sn: USER
//     userPassword: {CRYPT}HASH            HASH the entry's hash field
// With changes, the record changes the password of an entry that exists:
//     dn: uid=USER,DN / changetype: modify / replace: userPassword /
//     userPassword: {CRYPT}HASH / -
// A locked entry (stored_hash.hpp) keeps its lock in the hash ("!", which
// no password matches in the directory), or is left out with `active`.
// Empty lines are left out; comment lines, lines without ':' and a user's
// entries after the first (the one the readers take) are left out with a
// note on standard error, "Line N of passwd file FILE: ...", the user written
// as printable() (entry_view.hpp) gives it:
//     "a comment, left out."
//     "not an entry (no ':'), left out."
//     "user USER again (first on line M), left out."
#pragma once

namespace quillet {

struct LdifExport {
    const char* base = nullptr;  // the DN the users' entries are below
    bool person = false;         // inetOrgPerson rather than account
    bool active = false;         // locked entries left out
    bool changes = false;        // modify records
};

// Reads `file` under a shared lock (lock_for_reading in file_lock.hpp) and
// prints its LDIF; status 0. Changes nothing (but for the recovery of a
// journal that lock_for_reading does). A file that cannot be opened or
// read, or a standard output that cannot be written, throws; what was
// printed before stays printed.
int ldif_export_mode(const char* file, const LdifExport& how);

}  // namespace quillet

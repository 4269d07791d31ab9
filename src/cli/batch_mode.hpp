// `quillet --batch [-c] file list`: the entries of many users, set in one
// pass.
#pragma once

#include "cli/mode_settings.hpp"

namespace quillet {

// `quillet --batch [-c] file list`: reads and checks the whole list (see
// batch_list.hpp; one without entries is the Failure "List LIST holds no
// entries.") before any file is touched, and, without `create`, reads the
// methods of the listed users' entries under a shared lock (see Settings);
// hashes every password on all processors, and only then takes the exclusive
// lock and sets every listed user's entry in one pass through a temporary
// file, as update_mode does for one user (an entry whose method changed
// meanwhile is hashed again there, by its new method). With `create` the
// file gets exactly the listed entries, as create_mode gives it one. With
// settings.hashed the list holds hashes, checked and taken as given.
int batch_mode(const char* file, const char* list, bool create, const Settings& settings = {});

}  // namespace quillet

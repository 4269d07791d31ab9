// libcrypt's work areas (crypt_data), the one place that hands them to the
// library.
//
// A CryptAreas is a block of work areas, one per thread that hashes:
// allocated zeroed and locked in memory once (lock_in_memory in secrets.hpp),
// wiped once when it goes. Between two hashes an area keeps the last key's
// material; libcrypt needs no wipe between calls, only a zeroed area before
// the first.
//
//     CryptAreas areas(threads);
//     const char* out = areas.crypt(worker, key, setting);   // in area `worker`
//     ... copy `out` before area `worker` is used again ...
//
// The constructor throws std::bad_alloc when there is no memory for the
// block; nothing else here throws.
#pragma once

#include <cstddef>
#include <memory>

struct crypt_data;

namespace quillet {

class CryptAreas {
public:
    explicit CryptAreas(std::size_t count = 1);
    CryptAreas(const CryptAreas&) = delete;
    CryptAreas& operator=(const CryptAreas&) = delete;
    ~CryptAreas();

    // libcrypt's hash of `key` for `setting` (a setting or a whole stored
    // hash), made in area `i` (below the count) and held there until that
    // area is used again; nullptr with errno set when the library refuses.
    const char* crypt(std::size_t i, const char* key, const char* setting);

private:
    std::unique_ptr<crypt_data[]> areas_;
    std::size_t count_;
};

}  // namespace quillet

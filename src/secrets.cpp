#include "secrets.hpp"

#include <crypt.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace quillet {

void keep_out_of_dumps() {
    // Neither call can fail for these values; there is nothing to do if one did.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        (void)::setrlimit(RLIMIT_CORE, &core);
    }
}

void lock_in_memory(const void* address, std::size_t size) {
    (void)::mlock(address, size);
}

CryptAreas::CryptAreas(std::size_t count)
    : areas_(std::make_unique<crypt_data[]>(count)), count_(count) {
    lock_in_memory(areas_.get(), count_ * sizeof(crypt_data));
}

CryptAreas::~CryptAreas() {
    explicit_bzero(areas_.get(), count_ * sizeof(crypt_data));
}

crypt_data& CryptAreas::operator[](std::size_t i) {
    return areas_[i];
}

}  // namespace quillet

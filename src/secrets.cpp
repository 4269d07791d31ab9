#include "secrets.hpp"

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

}  // namespace quillet

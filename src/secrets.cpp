#include "secrets.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <string.h>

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

// Not inlined, so that `area` lies below the caller's frame, where the
// returned calls had theirs.
__attribute__((noinline)) void wipe_stack() {
    char area[STACK_WIPE];
    explicit_bzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace quillet

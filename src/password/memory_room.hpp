// How much more memory this process may take, for sizing work that needs a
// lot of it per thread (yescrypt at a high cost).
//
// Reads what the system says, with no side effect; a figure it cannot read
// counts as no limit. Never throws.
#pragma once

#include <cstddef>

namespace quillet {

struct MemoryRoom {
    // Address space left under RLIMIT_AS (what the process maps now taken
    // off); SIZE_MAX without a limit.
    std::size_t address_space;
    // Memory the process may still fill: the least of the system's
    // MemAvailable and the room under its control group's memory limit
    // (version 2 or 1); SIZE_MAX when neither is known.
    std::size_t physical;
};

MemoryRoom memory_room();

// The address space one more thread takes before its work: its stack and
// the malloc arena that its first allocation may reserve.
std::size_t thread_address_space();

}  // namespace quillet

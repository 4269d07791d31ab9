// Keeping the password out of core dumps, debuggers and swap.
//
// keep_out_of_dumps() makes the process non-dumpable, so that neither a core
// file nor a same-user debugger or /proc reader can see its memory, and sets
// the core size limit to 0 as well. Call it before the first answer is read;
// it lasts until the process ends.
//
// lock_in_memory() asks the system to keep the pages of a buffer that holds
// secret bytes out of swap. It is best effort: when the system refuses (a
// limit on locked memory, say) the buffer is used unlocked, and nothing is
// reported. The pages stay locked until the process ends, since locks do not
// stack and a page may hold more than one secret.
//
// wipe_stack() zeroes STACK_WIPE bytes of the stack below its caller's frame:
// the frames of the calls that have returned, where the dialogue and the hash
// function may have left copies of the password (saved registers, local
// buffers). Call it once the hash is made, from the function that asked for
// the password.
#pragma once

#include <cstddef>

namespace quillet {

void keep_out_of_dumps();

void lock_in_memory(const void* address, std::size_t size);

inline constexpr std::size_t STACK_WIPE = std::size_t{64} * 1024;

void wipe_stack();

}  // namespace quillet

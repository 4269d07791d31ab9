// How the C library's allocator treats large blocks in a run that makes and
// frees several large tables one after another (a batch of many users: the
// list's entries, its set of names, the hashes, the file's index).
//
//   reuse_freed_memory();   // once, before the first large table
//
// By default a block of more than 128 KiB (more, once such blocks were freed)
// is mapped on its own and unmapped when it is freed, so that each table's
// pages are faulted in anew, at about a microsecond a page here. After this
// call, blocks of up to 32 MiB come from the heap, and the heap keeps what is
// freed, so that the next tables reuse pages already there. The cost: the
// memory freed stays with the process until it ends, so its peak is at most
// the sum of the tables alive at once plus the freed ones not yet reused. A
// call that the allocator refuses changes nothing; nothing fails.
#pragma once

namespace quillet {

void reuse_freed_memory();

}  // namespace quillet

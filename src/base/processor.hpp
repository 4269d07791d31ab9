// What the processor offers the program's faster paths, as the C library's
// loader found it at start: its record is read (glibc's sys/platform/x86.h),
// and nothing runs at start-up for it. (The compiler's
// __builtin_cpu_supports needs libgcc's constructor, which asks the
// processor a dozen times with CPUID at every start, each a trap to the
// hypervisor on a virtual machine: a tenth of what `quillet --version`
// takes there.) A feature is offered when the processor has it and the
// system saves its registers. Never fails; each call is a read of memory.
#pragma once

namespace quillet::processor {

#if defined(__x86_64__)
bool has_sse42();
bool has_avx();
bool has_avx2();
bool has_avx512f();
#endif

}  // namespace quillet::processor

#include "base/processor.hpp"

#if defined(__x86_64__)
// The header is C: its inline functions return _Bool, which C++ (but for
// g++'s extension) spells bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif

namespace quillet::processor {

#if defined(__x86_64__)
bool has_sse42() {
    return CPU_FEATURE_ACTIVE(SSE4_2);
}

bool has_avx() {
    return CPU_FEATURE_ACTIVE(AVX);
}

bool has_avx2() {
    return CPU_FEATURE_ACTIVE(AVX2);
}

bool has_avx512f() {
    return CPU_FEATURE_ACTIVE(AVX512F);
}
#endif

}  // namespace quillet::processor

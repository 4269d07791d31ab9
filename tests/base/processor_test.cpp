// The processor's features as the loader's record gives them: each the
// same answer as the compiler's own test of that feature.
#include "base/processor.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

#if defined(__x86_64__)
TEST(Processor, OffersWhatTheCompilersTestFinds) {
    __builtin_cpu_init();
    EXPECT_EQ(processor::has_sse42(), __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(processor::has_avx(), __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(processor::has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(processor::has_avx512f(), __builtin_cpu_supports("avx512f") != 0);
}
#endif

}  // namespace
}  // namespace quillet

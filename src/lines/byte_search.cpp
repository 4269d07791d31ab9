/*
 * Finds the first place of a needle, through a vector filter where the processor has AVX2 and
 * through memmem otherwise. The filter takes 32 starting places per step and leaves the rest to
 * memmem, so both ways give the same answer.
 */
#include "lines/byte_search.hpp"

#include <cstring>

#include "base/processor.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillet {
namespace {

std::size_t by_memmem(std::string_view hay, std::string_view needle, std::size_t from) {
    const void* hit =
        ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

#if defined(__x86_64__)

// The places whose first, middle and last bytes are the needle's, 32 at a
// time; the last places (fewer than 32 and the needle's length) go to memmem.
__attribute__((target("avx2"))) std::size_t by_avx2(std::string_view hay,
                                                    std::string_view needle) {
    const std::size_t k = needle.size();
    const std::size_t mid = k / 2;
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i middle = _mm256_set1_epi8(needle[mid]);
    const __m256i last = _mm256_set1_epi8(needle.back());
    const char* h = hay.data();
    std::size_t i = 0;
    // The load at i + k - 1 reaches furthest and must stay inside `hay`. With k = 6 and 40 bytes,
    // i = 0 passes (37 <= 40) and i = 32 does not, so memmem searches from 32.
    for (; i + k - 1 + 32 <= hay.size(); i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + mid));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + k - 1));
        const __m256i ends =
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last));
        auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(ends, _mm256_cmpeq_epi8(m, middle))));
        while (mask != 0) {
            // The lowest set bit is the earliest place, so the first candidate that matches whole
            // is the answer.
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            // The first and last bytes are known to match already. k - 2 would wrap around for a
            // one-byte needle, which find_bytes() sends to memmem.
            if (std::memcmp(h + at + 1, needle.data() + 1, k - 2) == 0) {
                return at;
            }
            mask &= mask - 1;
        }
    }
    return by_memmem(hay, needle, i);
}

bool has_avx2() {
    static const bool has = processor::has_avx2();
    return has;
}

#endif

}  // namespace

std::size_t find_bytes(std::string_view hay, std::string_view needle) {
#if defined(__x86_64__)
    if (needle.size() >= 2 && has_avx2()) {
        return by_avx2(hay, needle);
    }
#endif
    return needle.empty() ? 0 : by_memmem(hay, needle, 0);
}

}  // namespace quillet

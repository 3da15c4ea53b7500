#include "device/ByteSum.h"

#include <cstddef>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

uint32_t SumEachByte(const BYTE* p, size_t n, uint32_t sum) {
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}

} // namespace

// Every image and package is summed whole, some of them twice, so the sum runs at the speed of
// the memory rather than a byte a cycle: 16 bytes at a time, their sum of absolute differences
// against zero being the sum of each eight in a 64-bit lane, which no image of the device can
// overflow. Two lanes of sums keep two additions in flight.
uint32_t ByteSum32(std::span<const BYTE> bytes, uint32_t start) {
    const BYTE* p = bytes.data();
    size_t n = bytes.size();
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i b = zero;
    for (; n >= 32; p += 32, n -= 32) {
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
    }
    if (n >= 16) {
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        p += 16;
        n -= 16;
    }
    a = _mm_add_epi64(a, b);
    a = _mm_add_epi64(a, _mm_unpackhi_epi64(a, a));
    start += static_cast<uint32_t>(_mm_cvtsi128_si64(a));
#endif
    return SumEachByte(p, n, start);
}

// The vector operations the filter rounds are written in, one struct per
// instruction set. Each operation carries its instruction set, so it can be
// inlined only into code compiled for that set.

#ifndef COUNT_MATCHES_SCAN_VECTOR_OPS_H
#define COUNT_MATCHES_SCAN_VECTOR_OPS_H

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace scan {

#if defined(__SSE2__)

struct sse2_ops {
  using vec = __m128i;
  static constexpr unsigned width = 16;
  static vec load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static vec splat(char c) { return _mm_set1_epi8(c); }
  static vec zero() { return _mm_setzero_si128(); }
  static vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
  static vec both(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec either(vec a, vec b) { return _mm_or_si128(a, b); }
  static bool none(vec a) { return _mm_movemask_epi8(a) == 0; }
  static std::uint64_t bits(vec a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
  // A compare yields -1 per equal byte; subtracting it counts up.
  static vec count(vec acc, vec eq_mask) { return _mm_sub_epi8(acc, eq_mask); }
  static std::uint64_t sum_bytes(vec acc) {
    vec sums = _mm_sad_epu8(acc, zero());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
};

#endif

#if defined(__x86_64__)

#define COUNT_MATCHES_AVX2 __attribute__((target("avx2,popcnt"), always_inline)) static inline

struct avx2_ops {
  using vec = __m256i;
  static constexpr unsigned width = 32;
  COUNT_MATCHES_AVX2 vec load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  COUNT_MATCHES_AVX2 vec splat(char c) { return _mm256_set1_epi8(c); }
  COUNT_MATCHES_AVX2 vec zero() { return _mm256_setzero_si256(); }
  COUNT_MATCHES_AVX2 vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
  COUNT_MATCHES_AVX2 vec both(vec a, vec b) { return _mm256_and_si256(a, b); }
  COUNT_MATCHES_AVX2 vec either(vec a, vec b) { return _mm256_or_si256(a, b); }
  COUNT_MATCHES_AVX2 bool none(vec a) { return _mm256_testz_si256(a, a) != 0; }
  COUNT_MATCHES_AVX2 std::uint64_t bits(vec a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
  COUNT_MATCHES_AVX2 vec count(vec acc, vec eq_mask) { return _mm256_sub_epi8(acc, eq_mask); }
  COUNT_MATCHES_AVX2 std::uint64_t sum_bytes(vec acc) {
    vec sums = _mm256_sad_epu8(acc, zero());
    return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
};

#undef COUNT_MATCHES_AVX2

#endif

}  // namespace scan

#endif

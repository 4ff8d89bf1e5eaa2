/*
 * Counts the line feeds of a byte range and finds the last one, with vectors of 16 or 32 bytes on
 * x86-64 and a byte at a time elsewhere. Both entry points pick a loop by the caller's `set`; the
 * scalar loops finish what is shorter than a vector and serve any other set. Nothing here checks
 * that the CPU runs the chosen instructions, so the caller must. Loads are unaligned and stay
 * within the range.
 */
#include "scan/newlines.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan {

namespace {

std::uint64_t count_scalar(const char* p, const char* end) {
  std::uint64_t count = 0;
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

const char* last_scalar(const char* begin, const char* end) {
  while (end > begin) {
    if (*--end == '\n') return end;
  }
  return nullptr;
}

#if defined(__x86_64__)

// The vector counts use byte-wide accumulators (a compare yields -1 per line
// feed), folded into 64-bit sums before any byte could wrap. The last line
// feed is found by a backward search, which in text stops within a line.

__attribute__((target("sse2"))) const char* last_sse2(const char* begin, const char* end) {
  const __m128i nl = _mm_set1_epi8('\n');
  for (; end - begin >= 16; end -= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
    // Bit i of the mask stands for byte end - 16 + i, so the highest set bit is the last line
    // feed: for bits 1 and 4, clz gives 27 and the result is end - 12. The test for 0 comes first
    // because clz of 0 is undefined.
    if (mask != 0) return end - 16 + (31 - __builtin_clz(mask));
  }
  return last_scalar(begin, end);
}

__attribute__((target("avx2"))) const char* last_avx2(const char* begin, const char* end) {
  const __m256i nl = _mm256_set1_epi8('\n');
  for (; end - begin >= 32; end -= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, nl)));
    if (mask != 0) return end - 32 + (31 - __builtin_clz(mask));
  }
  // Fewer than 32 bytes remain, at the front of the range, and all after them held no line feed.
  return last_scalar(begin, end);
}

// Advances the caller's `p` past the whole vectors it counted, leaving at most 15 bytes.
__attribute__((target("sse2"))) std::uint64_t tally_sse2(const char*& p, const char* end) {
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t count = 0;
  while (end - p >= 16) {
    __m128i acc = zero;
    // A byte gains at most 1 a round, so 255 rounds just fit; a 256th could wrap it to 0.
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    __m128i sums = _mm_sad_epu8(acc, zero);
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return count;
}

__attribute__((target("avx2"))) std::uint64_t tally_avx2(const char*& p, const char* end) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t count = 0;
  while (end - p >= 32) {
    __m256i acc = zero;
    for (int i = 0; i < 255 && end - p >= 32; ++i, p += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(v, nl));
    }
    // Yields four sums of eight bytes each, at most 8 * 255 = 2040, hence the four extracts.
    __m256i sums = _mm256_sad_epu8(acc, zero);
    count += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return count;
}

#endif

}  // namespace

std::uint64_t count_newlines(const char* begin, const char* end, isa set) {
#if defined(__x86_64__)
  // The vector loop leaves `begin` at the tail it did not take.
  std::uint64_t count = 0;
  // With AVX2, 70 bytes go as 64 here and 6 in the scalar loop.
  if (set == isa::avx2) count = tally_avx2(begin, end);
  if (set == isa::sse2) count = tally_sse2(begin, end);
  return count + count_scalar(begin, end);
#else
  (void)set;
  return count_scalar(begin, end);
#endif
}

const char* last_newline(const char* begin, const char* end, isa set) {
#if defined(__x86_64__)
  if (set == isa::avx2) return last_avx2(begin, end);
  if (set == isa::sse2) return last_sse2(begin, end);
#else
  (void)set;
#endif
  return last_scalar(begin, end);
}

}  // namespace scan

// The vector operations the filter rounds are written in, one struct per
// instruction set. Each operation carries its instruction set, so it can be
// inlined only into code compiled for that set.
//
// A struct may also have bits_per_byte (when bits() gives more than one bit
// a byte), load_round (a round's registers in one load), round_masks (a
// round's candidate and line-feed bits built its own way), byte_mask (a
// round's bits for one byte value, likewise), certain_round_masks and
// certain_byte_mask (the same for the busy rounds and the rounds with a
// candidate of a filter whose candidates are all occurrences), and
// quiet_candidates (whether a quiet round holds a candidate), and
// prefetch_distance (how far ahead the filter's rounds fetch); the templates
// (vector_round.h, vector_filter.h) fall back on the plain operations where
// it has not.

#ifndef COUNT_MATCHES_SCAN_VECTOR_OPS_H
#define COUNT_MATCHES_SCAN_VECTOR_OPS_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__aarch64__)
#include <arm_neon.h>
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

#define COUNT_MATCHES_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2"), always_inline)) static inline

struct avx2_ops {
  using vec = __m256i;
  static constexpr unsigned width = 32;
  // The rounds fetch 32 rounds ahead rather than 64: chosen on Zen 3, which
  // takes this set, on files the page cache held alike, the whole program
  // pinned to each of three CPUs, 11 runs of each distance in turns. Against
  // 64 rounds: a rare word in 1 GB of text 0.92x-0.96x the time, absent
  // patterns in source text and a numeric CSV 0.90x-1.01x, a hex dump
  // 0.90x-1.00x; random DNA, two-letter text, CJK text and frequent
  // occurrences 0.95x-1.03x. 16 rounds gained as much on text and cost DNA
  // and CJK text 1-6%.
  static constexpr std::size_t prefetch_distance = 2048;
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

#define COUNT_MATCHES_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,popcnt,bmi,bmi2"), always_inline)) static inline

// AVX2's operations, and 512-bit operations whose results land in mask
// registers for the rounds whose masks are the whole work: the busy rounds
// and the rounds with a candidate where every candidate is an occurrence.
// There a busy round of a needle of 2 bytes takes 25 instructions against
// AVX2's 35, where a compare's 64 bits cost two moves out of vector
// registers, a shift and an or. Where candidates are verified they measured
// no faster, and on two-letter text 1.0x-1.2x slower (in one process, each
// set in turns, five processes), so those rounds are AVX2's. The quiet
// rounds stay 256 bits a load, which streamed from memory faster on Zen 5
// (a bare loop over 256 MiB 9.2-9.3 ms against 10.2-10.5 in 512-bit loads),
// but for filters of min_wide_quiet positions or more, where the compares,
// not the memory, are what the rounds wait on.
struct avx512_ops : avx2_ops {
  // Random DNA's quiet rounds of six positions take 22 instructions rather
  // than 38, and the whole program took 0.87x-0.91x the time on most of its
  // cases (11 runs of each in turns). Two positions, as for a rare word,
  // stream at memory's pace either way and measured level at 512 bits; at
  // three, a few texts measured 0.95x-1.04x.
  static constexpr std::size_t min_wide_quiet = 3;
  // A position more costs the quiet rounds an instruction or two, so the
  // filter may compare up to 16 at every start.
  static constexpr std::size_t widest_filter = 16;
  // 64 rounds, as chosen on Zen 5 with this set (the figures are at the
  // filter's default, which is the same), rather than AVX2's distance.
  static constexpr std::size_t prefetch_distance = 4096;
  COUNT_MATCHES_AVX512 __m512i wide(vec b) { return _mm512_broadcast_i64x4(b); }
  COUNT_MATCHES_AVX512 __mmask64 equal(const char* p, vec b) { return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), wide(b)); }

  template <std::size_t K>
  COUNT_MATCHES_AVX512 void certain_round_masks(const char* (&q)[K], const vec (&b)[K], vec nl, const char*& text,
                                                std::uint64_t& mask, std::uint64_t& lf_mask) {
    // The positions' differences ored together and tested once, rather than
    // compares each masked by the one before, whose latencies would add up.
    __m512i d = _mm512_xor_si512(_mm512_loadu_si512(q[0]), wide(b[0]));
    #pragma GCC unroll 16
    for (std::size_t k = 1; k < K; ++k) d = _mm512_or_si512(d, _mm512_xor_si512(_mm512_loadu_si512(q[k]), wide(b[k])));
    const __mmask64 m = _mm512_testn_epi8_mask(d, d);
    mask = _cvtmask64_u64(m);
    lf_mask = _cvtmask64_u64(equal(text, nl));
    #pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) q[k] += 64;
    text += 64;
  }

  COUNT_MATCHES_AVX512 std::uint64_t certain_byte_mask(const char* p, vec b) { return _cvtmask64_u64(equal(p, b)); }

  // What the quiet rounds of a filter of K positions, in text order, need
  // beyond their pointers: each position's byte, and from min_permuted
  // positions on, where they lie within 64 bytes of the first, the
  // permutation that takes each one's bytes out of the round's bytes from
  // the first position and those from the last, rather than a load each. At
  // 12 positions that took 0.71x the time of the loads in a prototype; at 6
  // the whole program was level, at 3 a little slower (1.00x against 0.97x
  // for the loads, 21 runs in turns).
  static constexpr std::size_t min_permuted = 8;
  template <std::size_t K>
  struct quiet_plan {
    __m512i bytes[K];
    __m512i index[K];
    bool permutes;
  };

  template <std::size_t K>
    requires(K >= min_wide_quiet)
  COUNT_MATCHES_AVX512 void plan_quiet(const char* const (&at)[K], const vec (&b)[K], quiet_plan<K>& plan) {
    const auto span = static_cast<std::size_t>(at[K - 1] - at[0]);
    plan.permutes = K >= min_permuted && span <= 64;
    for (std::size_t k = 0; k < K; ++k) plan.bytes[k] = wide(b[k]);
    if (!plan.permutes) return;
    // The first position's bytes are the first load itself.
    alignas(64) unsigned char index[64];
    for (std::size_t k = 1; k < K; ++k) {
      // Byte i of position k lies i + its offset into the first load, or
      // past its end and so in the second, whose first byte is `span` on.
      const auto offset = static_cast<std::size_t>(at[k] - at[0]);
      for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t v = offset + i;
        index[i] = static_cast<unsigned char>(v < 64 ? v : 64 + v - span);
      }
      plan.index[k] = _mm512_load_si512(index);
    }
  }

  // Whether any start of the quiet round whose bytes at the filter's K
  // positions, in text order, are at `q` is a candidate: the positions'
  // differences ored together 64 bytes at a time, a ternary-logic
  // instruction each.
  template <std::size_t K>
    requires(K >= min_wide_quiet)
  COUNT_MATCHES_AVX512 bool quiet_candidates(const char* (&q)[K], const quiet_plan<K>& plan) {
    __m512i d;
    if (K >= min_permuted && plan.permutes) {
      const __m512i lo = _mm512_loadu_si512(q[0]), hi = _mm512_loadu_si512(q[K - 1]);
      d = _mm512_xor_si512(lo, plan.bytes[0]);
      #pragma GCC unroll 16
      for (std::size_t k = 1; k < K; ++k) {
        d = _mm512_or_si512(d, _mm512_xor_si512(_mm512_permutex2var_epi8(lo, plan.index[k], hi), plan.bytes[k]));
      }
    } else {
      d = _mm512_xor_si512(_mm512_loadu_si512(q[0]), plan.bytes[0]);
      #pragma GCC unroll 16
      for (std::size_t k = 1; k < K; ++k) {
        d = _mm512_or_si512(d, _mm512_xor_si512(_mm512_loadu_si512(q[k]), plan.bytes[k]));
      }
    }
    #pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) q[k] += 64;
    return _mm512_testn_epi8_mask(d, d) != 0;
  }
};

#undef COUNT_MATCHES_AVX512
#undef COUNT_MATCHES_AVX2

#endif

#if defined(__aarch64__)

// NEON has no movemask: a compare's mask is narrowed by a shift instead,
// four bits a byte, and the 64-byte rounds are loaded four registers an
// instruction, de-interleaved where a round needs its mask in byte order.
struct neon_ops {
  using vec = uint8x16_t;
  static constexpr unsigned width = 16;
  static constexpr unsigned bits_per_byte = 4;
  static const std::uint8_t* bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }
  static vec load(const char* p) { return vld1q_u8(bytes(p)); }
  static void load_round(const char* p, vec (&v)[4]) {
    uint8x16x4_t x = vld1q_u8_x4(bytes(p));
    v[0] = x.val[0];
    v[1] = x.val[1];
    v[2] = x.val[2];
    v[3] = x.val[3];
  }
  static vec splat(char c) { return vdupq_n_u8(static_cast<std::uint8_t>(c)); }
  static vec zero() { return vdupq_n_u8(0); }
  static vec eq(vec a, vec b) { return vceqq_u8(a, b); }
  static vec both(vec a, vec b) { return vandq_u8(a, b); }
  static vec either(vec a, vec b) { return vorrq_u8(a, b); }
  static std::uint64_t bits(vec a) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(a), 4)), 0);
  }
  // A shift and a move beat a reduction across the register on most cores.
  static bool none(vec a) { return bits(a) == 0; }
  static vec count(vec acc, vec eq_mask) { return vsubq_u8(acc, eq_mask); }
  static std::uint64_t sum_bytes(vec acc) { return vaddlvq_u8(acc); }

  // The 64 compare masks of a round whose bytes were loaded de-interleaved
  // (register j holding bytes j, j + 4, ...), one bit each in byte order:
  // each insert keeps the top bits of one register and shifts the next in
  // below them, so that each byte ends up holding its four bytes' bits.
  static std::uint64_t round_bits(vec m0, vec m1, vec m2, vec m3) {
    vec t0 = vsriq_n_u8(m1, m0, 1);
    vec t1 = vsriq_n_u8(m3, m2, 1);
    vec t2 = vsriq_n_u8(t1, t0, 2);
    vec t3 = vsriq_n_u8(t2, t2, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(t3), 4)), 0);
  }

  // The candidates and line feeds of the round whose bytes at the filter's
  // positions are at `q` and whose own bytes are at `text`, bit i for the
  // start i bytes on; each pointer is stepped a round on by its own load.
  template <std::size_t K>
  static void round_masks(const char* (&q)[K], const vec (&b)[K], vec nl, const char*& text, std::uint64_t& mask,
                          std::uint64_t& lf_mask) {
    // Each pointer copied out and back: stepped in place, through the
    // reference, those of the busy rounds of three positions or more stayed
    // in memory, a load and a store each a round (two-letter text took 15%
    // more instructions under qemu).
    const char* p0 = q[0];
    uint8x16x4_t x = load_deinterleaved(p0);
    q[0] = p0;
    vec c0 = vceqq_u8(x.val[0], b[0]), c1 = vceqq_u8(x.val[1], b[0]);
    vec c2 = vceqq_u8(x.val[2], b[0]), c3 = vceqq_u8(x.val[3], b[0]);
    // Unrolled at once, so that the pointers stay in registers.
    #pragma GCC unroll 16
    for (std::size_t k = 1; k < K; ++k) {
      const char* pk = q[k];
      x = load_deinterleaved(pk);
      q[k] = pk;
      c0 = vandq_u8(c0, vceqq_u8(x.val[0], b[k]));
      c1 = vandq_u8(c1, vceqq_u8(x.val[1], b[k]));
      c2 = vandq_u8(c2, vceqq_u8(x.val[2], b[k]));
      c3 = vandq_u8(c3, vceqq_u8(x.val[3], b[k]));
    }
    mask = round_bits(c0, c1, c2, c3);
    x = load_deinterleaved(text);
    lf_mask = round_bits(vceqq_u8(x.val[0], nl), vceqq_u8(x.val[1], nl), vceqq_u8(x.val[2], nl),
                         vceqq_u8(x.val[3], nl));
  }

  // The bytes equal to `b` among the 64 from `p`, one bit each in byte order.
  static std::uint64_t byte_mask(const char* p, vec b) {
    uint8x16x4_t x = vld4q_u8(bytes(p));
    return round_bits(vceqq_u8(x.val[0], b), vceqq_u8(x.val[1], b), vceqq_u8(x.val[2], b), vceqq_u8(x.val[3], b));
  }

  // A round's bytes, register j holding bytes j, j + 4, ...; the pointer
  // stepped past them, kept from being folded into an offset (see
  // vector_round::step).
  static uint8x16x4_t load_deinterleaved(const char*& p) {
    uint8x16x4_t x = vld4q_u8(bytes(p));
    p += 64;
    __asm__("" : "+r"(p));
    return x;
  }
};

#endif

}  // namespace scan

#endif

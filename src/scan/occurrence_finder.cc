#include "scan/occurrence_finder.h"

#include "scan/newlines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan {

namespace {

// Bytes of ordinary text from the most to the least common; a byte not listed
// counts as rarer than any listed one.
constexpr std::string_view common_bytes =
    " etaoinsrhldcumfpgwyb,.vk-\"'TSAMICBHxPWNRDLEjGFqzO0O1()2:;JUK9345678V/YZX=_*Q&!?<>[]{}#+%$@|\\^~`\t";

// How common each byte value is expected to be, from the sample's counts first
// and the general ranking to break ties.
std::array<std::uint64_t, 256> byte_scores(std::string_view sample) {
  std::array<std::uint64_t, 256> score{};
  for (std::size_t i = 0; i < common_bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(common_bytes[i]);
    score[b] = std::max<std::uint64_t>(score[b], common_bytes.size() - i);
  }
  std::array<std::uint64_t, 256> seen{};
  for (char c : sample) ++seen[static_cast<unsigned char>(c)];
  for (std::size_t b = 0; b < 256; ++b) score[b] += seen[b] * 256;
  return score;
}

// The maximal suffix of `x` under the byte order (or its reverse) and that
// suffix's period, as the critical factorization of Two-Way needs them.
// Returns the start of the suffix.
std::size_t maximal_suffix(std::string_view x, bool reversed, std::size_t& period) {
  std::size_t m = x.size();
  std::size_t ms = 0;  // candidate suffix start
  std::size_t j = 1, k = 0;
  period = 1;
  // Same scan as the classic formulation with ms = -1, shifted by one so that
  // every index stays unsigned.
  while (j + k < m) {
    auto a = static_cast<unsigned char>(x[j + k]);
    auto b = static_cast<unsigned char>(x[ms + k]);
    bool less = reversed ? a > b : a < b;
    if (less) {
      j += k + 1;
      k = 0;
      period = j - ms;
    } else if (a == b) {
      if (k + 1 != period) {
        ++k;
      } else {
        j += period;
        k = 0;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = 0;
      period = 1;
    }
  }
  return ms;
}

}  // namespace

search_path best_search_path() {
#if defined(__x86_64__)
  static const search_path path =
      __builtin_cpu_supports("avx2") ? search_path::avx2 : search_path::sse2;
  return path;
#else
  return search_path::scalar;
#endif
}

occurrence_finder::occurrence_finder(std::string_view needle, std::string_view sample,
                                     search_path path)
    : needle_(needle), path_(path == search_path::automatic ? best_search_path() : path) {
  std::size_t m = needle.size();

  std::array<std::uint64_t, 256> score = byte_scores(sample.substr(0, 1 << 16));
  auto score_at = [&](std::size_t i) { return score[static_cast<unsigned char>(needle[i])]; };
  for (std::size_t i = 1; i < m; ++i) {
    if (score_at(i) < score_at(rare1_)) rare1_ = i;
  }
  // The second byte should differ from the first, or it filters nothing more.
  rare2_ = m - 1;
  bool found = false;
  for (std::size_t i = 0; i < m; ++i) {
    if (needle[i] == needle[rare1_]) continue;
    if (!found || score_at(i) < score_at(rare2_)) rare2_ = i;
    found = true;
  }
  exact_filter_ = m == 1 || (m == 2 && rare1_ != rare2_);

  // Verification may cost this much plus a few bytes per byte examined.
  budget_ = 1 << 16;

  std::size_t p1, p2;
  std::size_t s1 = maximal_suffix(needle, false, p1);
  std::size_t s2 = maximal_suffix(needle, true, p2);
  critical_ = s1 > s2 ? s1 : s2;
  std::size_t p = s1 > s2 ? p1 : p2;
  if (critical_ + p <= m && std::memcmp(needle.data(), needle.data() + p, critical_) == 0) {
    periodic_ = true;
    period_ = p;
  } else {
    // No two occurrences are closer than this, so shifting by it after a match
    // skips none.
    period_ = std::max(critical_, m - critical_) + 1;
  }
}

bool occurrence_finder::verify(const char* w, std::size_t pos, occurrence_sink& sink) {
  if (exact_filter_) {
    found(pos, sink);
    return true;
  }
  if (budget_ < 0) return false;
  budget_ -= static_cast<std::int64_t>(needle_.size());
  if (std::memcmp(w + pos, needle_.data(), needle_.size()) == 0) found(pos, sink);
  return true;
}

std::size_t occurrence_finder::filter_scalar(const char* w, std::size_t from, std::size_t limit,
                                             occurrence_sink& sink) {
  const char b1 = needle_[rare1_], b2 = needle_[rare2_];
  for (std::size_t p = from; p < limit; ++p) {
    if (w[p + rare1_] == b1 && w[p + rare2_] == b2 && !verify(w, p, sink)) return p;
  }
  return limit;
}

#if defined(__x86_64__)

__attribute__((target("sse2"))) std::size_t occurrence_finder::filter_sse2(
    const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink) {
  const __m128i b1 = _mm_set1_epi8(needle_[rare1_]);
  const __m128i b2 = _mm_set1_epi8(needle_[rare2_]);
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const char* s1 = w + rare1_;
  const char* s2 = w + rare2_;
  std::size_t p = from;
  std::uint64_t lines = 0;
  // Line feeds at the examined starts are tallied in the same pass, in byte
  // lanes folded before they could wrap.
  __m128i acc = zero;
  int rounds = 0;
  auto fold = [&] {
    __m128i sums = _mm_sad_epu8(acc, zero);
    lines += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    acc = zero;
    rounds = 0;
  };
  for (; p + 16 <= limit; p += 16) {
    acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + p)), nl));
    if (++rounds == 255) fold();
    __m128i e1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + p)), b1);
    __m128i e2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + p)), b2);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(e1, e2)));
    while (mask != 0) {
      std::size_t q = p + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (!verify(w, q, sink)) return q;
    }
  }
  fold();
  std::size_t stop = filter_scalar(w, p, limit, sink);
  if (stop == limit) {
    lines += count_newlines(w + p, w + limit, simd_level::sse2).count;
    tally_ = {from, limit, lines, true};
  }
  return stop;
}

namespace {

__attribute__((target("avx2"))) inline __m256i pair_matches(const char* s1, const char* s2,
                                                              __m256i b1, __m256i b2) {
  __m256i e1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1)), b1);
  __m256i e2 = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2)), b2);
  return _mm256_and_si256(e1, e2);
}

__attribute__((target("avx2"))) inline std::uint64_t mask_of(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target("avx2"))) inline __m256i newline_bytes(const char* p, __m256i nl) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), nl);
}

__attribute__((target("avx2"))) inline std::uint64_t fold_lanes(__m256i acc) {
  __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t occurrence_finder::filter_avx2(
    const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink) {
  const __m256i b1 = _mm256_set1_epi8(needle_[rare1_]);
  const __m256i b2 = _mm256_set1_epi8(needle_[rare2_]);
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const char* s1 = w + rare1_;
  const char* s2 = w + rare2_;
  std::size_t p = from;
  std::uint64_t lines = 0;
  // Line feeds at the examined starts are tallied in the same pass, in byte
  // lanes (two per round) folded before they could wrap.
  __m256i acc = zero;
  int rounds = 0;
  // Two vectors a round, so that the common case of no candidate costs one
  // test per 64 positions.
  for (; p + 64 <= limit; p += 64) {
    acc = _mm256_sub_epi8(acc, newline_bytes(w + p, nl));
    acc = _mm256_sub_epi8(acc, newline_bytes(w + p + 32, nl));
    if (++rounds == 127) {
      lines += fold_lanes(acc);
      acc = zero;
      rounds = 0;
    }
    __m256i c1 = pair_matches(s1 + p, s2 + p, b1, b2);
    __m256i c2 = pair_matches(s1 + p + 32, s2 + p + 32, b1, b2);
    __m256i any = _mm256_or_si256(c1, c2);
    if (_mm256_testz_si256(any, any)) continue;
    for (std::uint64_t mask = mask_of(c1) | mask_of(c2) << 32; mask != 0; mask &= mask - 1) {
      std::size_t q = p + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (!verify(w, q, sink)) return q;
    }
  }
  lines += fold_lanes(acc);
  for (; p + 32 <= limit; p += 32) {
    for (std::uint64_t mask = mask_of(pair_matches(s1 + p, s2 + p, b1, b2)); mask != 0; mask &= mask - 1) {
      std::size_t q = p + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (!verify(w, q, sink)) return q;
    }
    lines += count_newlines(w + p, w + p + 32, simd_level::scalar).count;
  }
  std::size_t stop = filter_scalar(w, p, limit, sink);
  if (stop == limit) {
    lines += count_newlines(w + p, w + limit, simd_level::scalar).count;
    tally_ = {from, limit, lines, true};
  }
  return stop;
}

#else

std::size_t occurrence_finder::filter_sse2(const char* w, std::size_t from, std::size_t limit,
                                           occurrence_sink& sink) {
  return filter_scalar(w, from, limit, sink);
}

std::size_t occurrence_finder::filter_avx2(const char* w, std::size_t from, std::size_t limit,
                                           occurrence_sink& sink) {
  return filter_scalar(w, from, limit, sink);
}

#endif

void occurrence_finder::two_way(const char* w, std::size_t limit, occurrence_sink& sink) {
  const auto* x = reinterpret_cast<const unsigned char*>(needle_.data());
  const auto* y = reinterpret_cast<const unsigned char*>(w);
  const std::size_t m = needle_.size();
  std::size_t j = next_, memory = memory_;
  while (j < limit) {
    // Right factor first, left to right, then the left factor right to left;
    // for a periodic needle the prefix matched by the last shift is skipped.
    std::size_t i = std::max(critical_, memory);
    while (i < m && x[i] == y[i + j]) ++i;
    if (i < m) {
      j += i - critical_ + 1;
      memory = 0;
      continue;
    }
    i = critical_;
    while (i > memory && x[i - 1] == y[i - 1 + j]) --i;
    if (i <= memory) found(j, sink);
    j += period_;
    if (periodic_) memory = m - period_;
  }
  next_ = j;
  memory_ = memory;
}

void occurrence_finder::search(std::string_view window, occurrence_sink& sink) {
  tally_.valid = false;
  std::size_t m = needle_.size();
  if (window.size() < m) return;
  std::size_t limit = window.size() - m + 1;
  if (next_ >= limit) return;
  const char* w = window.data();
  if (path_ != search_path::linear) {
    budget_ += 8 * static_cast<std::int64_t>(limit - next_);
    std::size_t stop;
    switch (path_) {
      case search_path::avx2: stop = filter_avx2(w, next_, limit, sink); break;
      case search_path::sse2: stop = filter_sse2(w, next_, limit, sink); break;
      default: stop = filter_scalar(w, next_, limit, sink); break;
    }
    next_ = stop;
    if (stop == limit) {
      hand_over(sink);
      return;
    }
    path_ = search_path::linear;
    memory_ = 0;
  }
  two_way(w, limit, sink);
  hand_over(sink);
}

std::vector<std::size_t> find_all(std::string_view needle, std::string_view text, search_path path) {
  struct collect final : occurrence_sink {
    std::vector<std::size_t> found;
    void occurrences(const std::size_t* pos, std::size_t n) override { found.insert(found.end(), pos, pos + n); }
  } sink;
  occurrence_finder finder(needle, text, path);
  finder.search(text, sink);
  return std::move(sink.found);
}

}  // namespace scan

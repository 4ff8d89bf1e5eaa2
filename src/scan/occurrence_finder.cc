#include "scan/occurrence_finder.h"

#include "scan/newlines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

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

simd_level level_of(search_path path) {
  switch (path) {
    case search_path::scalar: return simd_level::scalar;
    case search_path::sse2: return simd_level::sse2;
    case search_path::avx2: return simd_level::avx2;
    default: return best_simd_level();
  }
}

// How often the sample holds byte x[i] and byte x[j] at distance j - i, as a
// candidate for the pair filter on those positions. Walks the places of the
// first byte, which the caller gives as the rarer, so that a rare pattern
// costs next to nothing to place.
std::size_t pair_count(std::string_view x, std::size_t i, std::size_t j, std::string_view sample) {
  std::size_t span = std::max(i, j) + 1;
  if (sample.size() < span) return 0;
  const std::size_t starts = sample.size() - span + 1;
  const char* si = sample.data() + i;
  const char* sj = sample.data() + j;
  std::size_t count = 0;
  for (std::size_t s = 0; s < starts; ++s) {
    const void* hit = std::memchr(si + s, x[i], starts - s);
    if (hit == nullptr) break;
    s = static_cast<std::size_t>(static_cast<const char*>(hit) - si);
    count += sj[s] == x[j];
  }
  return count;
}

}  // namespace

search_path best_search_path() {
#if defined(__x86_64__)
  static const search_path path = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")
                                      ? search_path::avx2
                                      : search_path::sse2;
  return path;
#else
  return search_path::scalar;
#endif
}

occurrence_finder::occurrence_finder(std::string_view needle, std::string_view sample,
                                     search_path path)
    : needle_(needle),
      path_(path == search_path::automatic ? best_search_path() : path),
      level_(level_of(path_)) {
  std::size_t m = needle.size();
  sample = sample.substr(0, sample_size);

  // The filter's two bytes: among the needle's few rarest, the pair that the
  // sample shows together least often (neighbouring bytes of text are far
  // from independent), the rarer bytes when that is a tie.
  std::array<std::uint64_t, 256> score = byte_scores(sample);
  auto score_at = [&](std::size_t i) { return score[static_cast<unsigned char>(needle[i])]; };
  // The rarest bytes first, at most two positions of any one, so that a
  // needle of mostly one byte still offers pairs of different bytes; sorting
  // the byte values rather than the positions keeps a long needle linear.
  std::array<std::array<std::size_t, 2>, 256> first_two;
  std::array<std::uint8_t, 256> seen{};
  for (std::size_t i = 0; i < m; ++i) {
    auto v = static_cast<unsigned char>(needle[i]);
    if (seen[v] < 2) first_two[v][seen[v]++] = i;
  }
  std::vector<unsigned> values;
  for (unsigned v = 0; v < 256; ++v) {
    if (seen[v] != 0) values.push_back(v);
  }
  std::sort(values.begin(), values.end(), [&](unsigned x, unsigned y) {
    return score[x] != score[y] ? score[x] < score[y] : first_two[x][0] < first_two[y][0];
  });
  std::vector<std::size_t> order;
  for (unsigned v : values) {
    for (std::uint8_t k = 0; k < seen[v] && order.size() < 5; ++k) order.push_back(first_two[v][k]);
  }
  rare1_ = order[0];
  // Every byte the same: the two ends at least filter on a run of them.
  rare2_ = rare1_ == m - 1 ? 0 : m - 1;
  std::size_t best_count = 0;
  std::uint64_t best_score = 0;
  bool found = false;
  for (std::size_t a = 0; a < order.size(); ++a) {
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      std::size_t i = order[a], j = order[b];
      if (needle[i] == needle[j]) continue;
      std::size_t count = pair_count(needle, i, j, sample);
      std::uint64_t pair_score = score_at(i) + score_at(j);
      if (!found || count < best_count || (count == best_count && pair_score < best_score)) {
        rare1_ = i;
        rare2_ = j;
        best_count = count;
        best_score = pair_score;
        found = true;
      }
    }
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

occurrence_finder::verdict occurrence_finder::verify(const char* w, std::size_t pos) {
  if (exact_filter_) return verdict::yes;
  if (budget_ < 0) return verdict::give_up;
  budget_ -= static_cast<std::int64_t>(needle_.size());
  return std::memcmp(w + pos, needle_.data(), needle_.size()) == 0 ? verdict::yes : verdict::no;
}

namespace {

constexpr std::size_t no_stop = static_cast<std::size_t>(-1);

}  // namespace

// Inlined into each vector filter, so that it is compiled for that filter's
// instruction set.
__attribute__((always_inline)) inline std::size_t occurrence_finder::take_round(
    const char* w, std::size_t p, std::uint64_t mask, std::uint64_t lf_mask, std::uint64_t lines, line_state& ls,
    occurrence_sink& sink) {
  for (; mask != 0; mask &= mask - 1) {
    auto k = static_cast<unsigned>(__builtin_ctzll(mask));
    std::size_t q = p + k;
    verdict v = verify(w, q);
    if (v == verdict::no) continue;
    if (v == verdict::give_up) return q;
    std::uint64_t below = lf_mask & ((std::uint64_t{1} << k) - 1);
    std::uint64_t feeds = lines + static_cast<unsigned>(__builtin_popcountll(below));
    found(q, feeds, column_in_round(w, p, q, below, feeds, ls), sink);
  }
  return no_stop;
}

std::size_t occurrence_finder::filter_scalar(const char* w, std::size_t from, std::size_t limit,
                                             occurrence_sink& sink) {
  const char b1 = needle_[rare1_], b2 = needle_[rare2_];
  for (std::size_t p = from; p < limit; ++p) {
    if (w[p + rare1_] != b1 || w[p + rare2_] != b2) continue;
    verdict v = verify(w, p);
    if (v == verdict::give_up) return p;
    if (v == verdict::yes) found_counting(w, p, sink);
  }
  return limit;
}

#if defined(__x86_64__)

namespace {

// How far ahead of the filter its bytes are fetched.
constexpr std::size_t prefetch_distance = 1024;

}  // namespace

namespace {

__attribute__((target("sse2"))) inline unsigned pair_mask_sse2(const char* s1, const char* s2, __m128i b1, __m128i b2) {
  __m128i e1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1)), b1);
  __m128i e2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s2)), b2);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(e1, e2)));
}

// As quiet_rounds below, 16 starts a round.
__attribute__((target("sse2"), always_inline)) inline std::size_t quiet_rounds_sse2(
    const char* w, const char* s1, const char* s2, std::size_t p, std::size_t limit, __m128i b1, __m128i b2,
    std::uint64_t& lines) {
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  // Line feeds in byte lanes, folded before they could wrap.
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
    _mm_prefetch(w + p + prefetch_distance, _MM_HINT_T0);
    if (pair_mask_sse2(s1 + p, s2 + p, b1, b2) != 0) break;
    acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + p)), nl));
    if (++rounds == 255) fold();
  }
  fold();
  return p;
}

}  // namespace

__attribute__((target("sse2"))) std::size_t occurrence_finder::filter_sse2(
    const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink) {
  const __m128i b1 = _mm_set1_epi8(needle_[rare1_]);
  const __m128i b2 = _mm_set1_epi8(needle_[rare2_]);
  const __m128i nl = _mm_set1_epi8('\n');
  const char* s1 = w + rare1_;
  const char* s2 = w + rare2_;
  count_up_to(w, from);
  // Line feeds before p.
  std::uint64_t lines = line_feeds_;
  // A copy, which the sink cannot reach, so that it stays in registers.
  line_state ls = line_;
  std::size_t p = from;
  while ((p = quiet_rounds_sse2(w, s1, s2, p, limit, b1, b2, lines)) + 16 <= limit) {
    // A round with candidates counts exactly, each occurrence its own.
    auto lf_mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + p)), nl)));
    std::size_t stop = take_round(w, p, pair_mask_sse2(s1 + p, s2 + p, b1, b2), lf_mask, lines, ls, sink);
    if (stop != no_stop) {
      line_feeds_ = lines;
      counted_ = p;
      line_ = ls;
      return stop;
    }
    lines += static_cast<unsigned>(std::popcount(lf_mask));
    p += 16;
  }
  line_feeds_ = lines;
  counted_ = p;
  line_ = ls;
  return filter_scalar(w, p, limit, sink);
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

// The rounds of 64 starts from `p` on that hold no candidate, in a loop with
// no call in it, so that its vectors stay in registers; returns the first
// round that holds one, or where the whole rounds before `limit` end, and adds
// the line feeds of the rounds passed over to `lines`.
__attribute__((target("avx2"), always_inline)) inline std::size_t quiet_rounds(
    const char* w, const char* s1, const char* s2, std::size_t p, std::size_t limit, __m256i b1, __m256i b2,
    std::uint64_t& lines) {
  const __m256i nl = _mm256_set1_epi8('\n');
  // Line feeds in byte lanes, two per round, folded before they could wrap.
  __m256i acc = _mm256_setzero_si256();
  int rounds = 0;
  for (; p + 64 <= limit; p += 64) {
    // A mapped file streams from memory; asking ahead beats waiting for the
    // hardware to notice.
    _mm_prefetch(w + p + prefetch_distance, _MM_HINT_T0);
    __m256i c1 = pair_matches(s1 + p, s2 + p, b1, b2);
    __m256i c2 = pair_matches(s1 + p + 32, s2 + p + 32, b1, b2);
    __m256i any = _mm256_or_si256(c1, c2);
    if (!_mm256_testz_si256(any, any)) break;
    acc = _mm256_sub_epi8(acc, newline_bytes(w + p, nl));
    acc = _mm256_sub_epi8(acc, newline_bytes(w + p + 32, nl));
    if (++rounds == 127) {
      lines += fold_lanes(acc);
      acc = _mm256_setzero_si256();
      rounds = 0;
    }
  }
  lines += fold_lanes(acc);
  return p;
}

}  // namespace

__attribute__((target("avx2,popcnt"))) std::size_t occurrence_finder::filter_avx2(
    const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink) {
  const __m256i b1 = _mm256_set1_epi8(needle_[rare1_]);
  const __m256i b2 = _mm256_set1_epi8(needle_[rare2_]);
  const __m256i nl = _mm256_set1_epi8('\n');
  const char* s1 = w + rare1_;
  const char* s2 = w + rare2_;
  count_up_to(w, from);
  // Line feeds before p.
  std::uint64_t lines = line_feeds_;
  // A copy, which the sink cannot reach, so that it stays in registers.
  line_state ls = line_;
  std::size_t p = from;
  // Rounds of 64 starts, so that the common case of no candidate costs one
  // test per 64 positions.
  while ((p = quiet_rounds(w, s1, s2, p, limit, b1, b2, lines)) + 64 <= limit) {
    // A round with candidates counts exactly, each occurrence its own.
    std::uint64_t lf_mask = mask_of(newline_bytes(w + p, nl)) | mask_of(newline_bytes(w + p + 32, nl)) << 32;
    std::uint64_t mask = mask_of(pair_matches(s1 + p, s2 + p, b1, b2)) |
                         mask_of(pair_matches(s1 + p + 32, s2 + p + 32, b1, b2)) << 32;
    std::size_t stop = take_round(w, p, mask, lf_mask, lines, ls, sink);
    if (stop != no_stop) {
      line_feeds_ = lines;
      counted_ = p;
      line_ = ls;
      return stop;
    }
    lines += static_cast<unsigned>(__builtin_popcountll(lf_mask));
    p += 64;
  }
  line_feeds_ = lines;
  counted_ = p;
  line_ = ls;
  return filter_scalar(w, p, limit, sink);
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
    if (i <= memory) found_counting(w, j, sink);
    j += period_;
    if (periodic_) memory = m - period_;
  }
  next_ = j;
  memory_ = memory;
}

void occurrence_finder::search(std::string_view window, occurrence_sink& sink) {
  std::size_t m = needle_.size();
  if (window.size() < m) return;
  std::size_t limit = window.size() - m + 1;
  const char* w = window.data();
  if (next_ < limit && path_ != search_path::linear) {
    budget_ += 8 * static_cast<std::int64_t>(limit - next_);
    std::size_t stop;
    switch (path_) {
      case search_path::avx2: stop = filter_avx2(w, next_, limit, sink); break;
      case search_path::sse2: stop = filter_sse2(w, next_, limit, sink); break;
      default: stop = filter_scalar(w, next_, limit, sink); break;
    }
    next_ = stop;
    if (stop != limit) {
      path_ = search_path::linear;
      memory_ = 0;
    }
  }
  if (next_ < limit) two_way(w, limit, sink);
  count_up_to(w, limit);
  // The bytes before `limit` may go; the line state must not need them.
  settle(w, limit, line_feeds_, line_);
  hand_over(sink);
}

std::vector<occurrence> find_all(std::string_view needle, std::string_view text, search_path path) {
  struct collect final : occurrence_sink {
    std::vector<occurrence> found;
    void occurrences(const occurrence* occ, std::size_t n) override { found.insert(found.end(), occ, occ + n); }
  } sink;
  occurrence_finder finder(needle, text, path);
  finder.search(text, sink);
  return std::move(sink.found);
}

}  // namespace scan

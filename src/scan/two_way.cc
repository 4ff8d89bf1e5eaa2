#include "scan/two_way.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace scan {

namespace {

// The maximal suffix of `x` under the byte order (or its reverse) and that
// suffix's period, as the critical factorization needs them. Returns the
// start of the suffix.
std::size_t maximal_suffix(std::string_view x, bool reversed, std::size_t& period) {
  std::size_t m = x.size();
  std::size_t ms = 0;  // candidate suffix start
  std::size_t j = 1, k = 0;
  period = 1;
  // The classic scan with ms = -1, shifted by one so that every index stays
  // unsigned.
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

// The first i in [from, to) where a[i] != b[i], or `to`.
std::size_t first_difference(const kernels& set, const unsigned char* a, const unsigned char* b,
                             std::size_t from, std::size_t to) {
  // Most mismatches come in the first byte or two: a vector for them would
  // cost more than it saves.
  if (from < to && a[from] != b[from]) return from;
  return set.first_difference(a, b, from, to);
}

// One past the last i in [from, to) where a[i] != b[i], or `from`.
std::size_t last_difference(const kernels& set, const unsigned char* a, const unsigned char* b,
                            std::size_t from, std::size_t to) {
  if (from < to && a[to - 1] != b[to - 1]) return to;
  return set.last_difference(a, b, from, to);
}

}  // namespace

factorization factorize(std::string_view needle) {
  const std::size_t m = needle.size();
  assert(m >= 1);
  std::size_t p1, p2;
  std::size_t s1 = maximal_suffix(needle, false, p1);
  std::size_t s2 = maximal_suffix(needle, true, p2);
  factorization f;
  f.critical = s1 > s2 ? s1 : s2;
  std::size_t p = s1 > s2 ? p1 : p2;
  if (f.critical + p <= m && std::memcmp(needle.data(), needle.data() + p, f.critical) == 0) {
    f.periodic = true;
    f.period = p;
  } else {
    // No two occurrences are closer than this, so shifting by it after a
    // match skips none.
    f.period = std::max(f.critical, m - f.critical) + 1;
  }
  return f;
}

two_way::two_way(std::string_view needle, const kernels& set)
    : needle_(needle), set_(set), factors_(factorize(needle)) {}

std::size_t two_way::search(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                            std::size_t& memory) const {
  const auto* x = reinterpret_cast<const unsigned char*>(needle_.data());
  const std::size_t m = needle_.size();
  const std::size_t critical = factors_.critical, period = factors_.period;
  assert(memory < m);
  std::size_t j = from, mem = memory;
  while (j < limit) {
    const auto* y = reinterpret_cast<const unsigned char*>(w) + j;
    // The right factor first, left to right, then the left factor right to
    // left; for a periodic needle the prefix matched by the last shift is
    // skipped.
    std::size_t i = first_difference(set_, x, y, std::max(critical, mem), m);
    if (i < m) {
      j += i - critical + 1;
      mem = 0;
      continue;
    }
    const bool found = last_difference(set_, x, y, mem, critical) <= mem;
    if (found) cx.found_counting(w, j);
    j += period;
    if (factors_.periodic) mem = m - period;
    if (found && cx.full()) break;
  }
  memory = mem;
  return j;
}

}  // namespace scan

// Line feeds counted and the last one found, a vector at a time: templates
// over the instruction set (a struct of vector_ops.h), compiled by each
// set's translation unit through vector_kernels.h.

#ifndef COUNT_MATCHES_SCAN_VECTOR_NEWLINES_H
#define COUNT_MATCHES_SCAN_VECTOR_NEWLINES_H

#include <cstddef>
#include <cstdint>

#include "scan/vector_ops.h"
#include "scan/vector_round.h"

namespace scan::vector_newlines {

// The line feeds in [p, end), a round at a time, then a vector at a time.
// Byte-wide counters (a compare yields -1 per line feed) are summed before
// any could wrap.
template <class ops>
std::uint64_t count(const char* p, const char* end) {
  using vec = typename ops::vec;
  constexpr std::ptrdiff_t round = static_cast<std::ptrdiff_t>(vector_round::round_size);
  constexpr std::ptrdiff_t stretch = static_cast<std::ptrdiff_t>(255 / vector_round::per_round<ops>) * round;
  const vec nl = ops::splat('\n');
  std::uint64_t n = 0;
  while (end - p >= round) {
    vec acc = ops::zero();
    const char* stop = end - p > stretch ? p + stretch : end;
    for (; stop - p >= round; p += round) {
      vec v[vector_round::per_round<ops>];
      vector_round::load<ops>(p, v);
      acc = vector_round::count<ops>(acc, v, nl);
    }
    n += ops::sum_bytes(acc);
  }
  vec acc = ops::zero();
  for (; end - p >= static_cast<std::ptrdiff_t>(ops::width); p += ops::width) acc = ops::count(acc, ops::eq(ops::load(p), nl));
  n += ops::sum_bytes(acc);
  for (; p < end; ++p) n += *p == '\n';
  return n;
}

// The last line feed in [begin, end), or nullptr: a backward search, which
// in text stops within a line.
template <class ops>
const char* last(const char* begin, const char* end) {
  const typename ops::vec nl = ops::splat('\n');
  for (; end - begin >= static_cast<std::ptrdiff_t>(ops::width); end -= ops::width) {
    std::uint64_t mask = ops::bits(ops::eq(ops::load(end - ops::width), nl));
    if (mask != 0) return end - ops::width + (63 - __builtin_clzll(mask)) / static_cast<int>(vector_round::bits_per_byte<ops>());
  }
  while (end > begin) {
    if (*--end == '\n') return end;
  }
  return nullptr;
}

}  // namespace scan::vector_newlines

#endif

// Where two byte ranges first and last differ, a vector at a time: Two-Way's
// comparisons. Templates over the instruction set (a struct of
// vector_ops.h), compiled by each set's translation unit as the filter's
// rounds are; the entry points are declared in two_way.h.

#ifndef COUNT_MATCHES_SCAN_VECTOR_COMPARE_H
#define COUNT_MATCHES_SCAN_VECTOR_COMPARE_H

#include <cstddef>
#include <cstdint>

#include "scan/vector_ops.h"
#include "scan/vector_round.h"

namespace scan::vector_compare {

// The first i in [from, to) where a[i] != b[i], or `to`.
template <class ops>
std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  constexpr std::uint64_t all = vector_round::all_bits<ops>();
  for (; from + ops::width <= to; from += ops::width) {
    std::uint64_t differ = all ^ ops::bits(ops::eq(ops::load(reinterpret_cast<const char*>(a + from)),
                                                   ops::load(reinterpret_cast<const char*>(b + from))));
    if (differ != 0) return from + static_cast<unsigned>(__builtin_ctzll(differ)) / vector_round::bits_per_byte<ops>();
  }
  while (from < to && a[from] == b[from]) ++from;
  return from;
}

// One past the last i in [from, to) where a[i] != b[i], or `from`.
template <class ops>
std::size_t last_difference(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  constexpr std::uint64_t all = vector_round::all_bits<ops>();
  for (; to >= from + ops::width; to -= ops::width) {
    std::uint64_t differ =
        all ^ ops::bits(ops::eq(ops::load(reinterpret_cast<const char*>(a + to - ops::width)),
                                ops::load(reinterpret_cast<const char*>(b + to - ops::width))));
    if (differ != 0) {
      return to - ops::width + (63 - static_cast<unsigned>(__builtin_clzll(differ))) / vector_round::bits_per_byte<ops>() + 1;
    }
  }
  while (to > from && a[to - 1] == b[to - 1]) --to;
  return to;
}

}  // namespace scan::vector_compare

#endif

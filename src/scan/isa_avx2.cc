// What is compiled for AVX2: the filter's rounds and Two-Way's comparisons.
// Their templates are compiled for AVX2 here, and only here: everything they
// include that is not written for AVX2 comes in first, outside the region,
// so that no inline function of the other paths can be compiled with AVX2
// instructions in it; and they use nothing of the standard library, whose
// inline functions would be.

#include <cstddef>
#include <cstdint>

#include "scan/filter.h"
#include "scan/search_context.h"
#include "scan/two_way.h"
#include "scan/vector_ops.h"

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif
#include "scan/vector_compare.h"
#include "scan/vector_filter.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace scan {

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt"))) std::size_t filter_avx2(filter& f, search_context& cx, const char* w,
                                                                 std::size_t from, std::size_t limit) {
  return vector_filter::any_width<avx2_ops>(f, cx, w, from, limit);
}

__attribute__((target("avx2,popcnt"))) std::size_t first_difference_avx2(const unsigned char* a,
                                                                          const unsigned char* b, std::size_t from,
                                                                          std::size_t to) {
  return vector_compare::first_difference<avx2_ops>(a, b, from, to);
}

__attribute__((target("avx2,popcnt"))) std::size_t last_difference_avx2(const unsigned char* a,
                                                                         const unsigned char* b, std::size_t from,
                                                                         std::size_t to) {
  return vector_compare::last_difference<avx2_ops>(a, b, from, to);
}
#else
std::size_t filter_avx2(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit) {
  return filter_scalar(f, cx, w, from, limit);
}
#endif

}  // namespace scan

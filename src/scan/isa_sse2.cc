// What is compiled for SSE2, which every x86-64 CPU runs: the filter's
// rounds and Two-Way's comparisons.

#include "scan/two_way.h"
#include "scan/vector_compare.h"
#include "scan/vector_filter.h"

namespace scan {

std::size_t filter_sse2(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit) {
#if defined(__SSE2__)
  return vector_filter::any_width<sse2_ops>(f, cx, w, from, limit);
#else
  return filter_scalar(f, cx, w, from, limit);
#endif
}

#if defined(__SSE2__)
std::size_t first_difference_sse2(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  return vector_compare::first_difference<sse2_ops>(a, b, from, to);
}

std::size_t last_difference_sse2(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  return vector_compare::last_difference<sse2_ops>(a, b, from, to);
}
#endif

}  // namespace scan

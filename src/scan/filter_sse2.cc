// The filter's rounds for SSE2, which every x86-64 CPU runs.

#include "scan/vector_filter.h"

namespace scan {

std::size_t filter_sse2(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit) {
#if defined(__SSE2__)
  return vector_filter::any_width<sse2_ops>(f, cx, w, from, limit);
#else
  return filter_scalar(f, cx, w, from, limit);
#endif
}

}  // namespace scan

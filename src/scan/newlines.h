// Bulk line-feed counting over a byte range, with the instruction set chosen
// by the caller.

#ifndef COUNT_MATCHES_SCAN_NEWLINES_H
#define COUNT_MATCHES_SCAN_NEWLINES_H

#include <cstddef>
#include <cstdint>

namespace scan {

enum class simd_level { scalar, sse2, avx2 };

// The widest level this CPU runs.
simd_level best_simd_level();

// Counts the line feeds in [begin, end); an empty range has none.
std::uint64_t count_newlines(const char* begin, const char* end, simd_level level);

// The last line feed in [begin, end), or nullptr when there is none.
const char* last_newline(const char* begin, const char* end, simd_level level);

}  // namespace scan

#endif

// Bulk line-feed counting over a byte range, with the instruction set chosen
// by the caller.

#ifndef COUNT_MATCHES_SCAN_NEWLINES_H
#define COUNT_MATCHES_SCAN_NEWLINES_H

#include <cstddef>
#include <cstdint>

#include "scan/cpu.h"

namespace scan {

// Counts the line feeds in [begin, end); an empty range has none.
std::uint64_t count_newlines(const char* begin, const char* end, isa set);

// The last line feed in [begin, end), or nullptr when there is none.
const char* last_newline(const char* begin, const char* end, isa set);

}  // namespace scan

#endif

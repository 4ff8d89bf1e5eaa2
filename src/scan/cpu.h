// Which kernel tables this CPU runs, asked once at start-up.

#ifndef COUNT_MATCHES_SCAN_CPU_H
#define COUNT_MATCHES_SCAN_CPU_H

#include <span>

#include "scan/kernels.h"

namespace scan {

// Every table this CPU runs, the best first; the portable one, which runs
// anywhere, is always last.
std::span<const kernels* const> runnable_kernels();

// The first of them.
const kernels& best_kernels();

// Whether this is an x86-64 CPU with the bit instructions beyond its first
// set, which the AVX2 table needs too: a count of bits (POPCNT), both sets
// of BMI and LZCNT. GCC and Clang agree on how to ask for all but LZCNT,
// which CPUID tells.
bool has_bit_instructions();

}  // namespace scan

#endif

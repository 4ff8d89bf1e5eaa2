// The instruction sets the search can use, and which of them this CPU runs.

#ifndef COUNT_MATCHES_SCAN_CPU_H
#define COUNT_MATCHES_SCAN_CPU_H

namespace scan {

// Each includes the ones before it; scalar runs on any CPU.
enum class isa { scalar, sse2, avx2 };

// The widest set this CPU runs: avx2 only with popcnt as well.
isa best_isa();

// Whether this CPU runs `set`.
bool cpu_runs(isa set);

const char* name_of(isa set);

}  // namespace scan

#endif

// The kernels compiled for SSE2, which every x86-64 CPU runs.

#include "scan/kernels.h"

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE

#include "scan/vector_kernels.h"

namespace scan {

// Busy rounds from one round in eight, as where candidates are verified: its
// busy rounds cost more beside its quiet ones than AVX2's (from one in 32,
// 20-26% more instructions for letters of source text and a thinned CSV
// under qemu's Nehalem, against 2-4% more and 5% fewer with AVX2), and no
// CPU with SSE2 alone was at hand to time it.
const kernels sse2_kernels = vector_kernels::table<sse2_ops>("sse2", 8);

}  // namespace scan

#endif

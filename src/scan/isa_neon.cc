// The kernels compiled for NEON, which every aarch64 CPU runs.

#include "scan/kernels.h"

#if defined(__aarch64__) && !COUNT_MATCHES_PORTABLE

#include "scan/vector_kernels.h"

namespace scan {

// Busy rounds from one round in eight, as where candidates are verified:
// from one in 32, letters of source text took 7-10% more instructions under
// qemu (AVX2: 2-4%), and no aarch64 CPU was at hand to time it.
const kernels neon_kernels = vector_kernels::table<neon_ops>("neon", 8);

}  // namespace scan

#endif

// The kernels compiled for NEON, which every aarch64 CPU runs.

#include "scan/kernels.h"

#if defined(__aarch64__) && !COUNT_MATCHES_PORTABLE

#include "scan/vector_kernels.h"

namespace scan {

const kernels neon_kernels = vector_kernels::table<neon_ops>("neon");

}  // namespace scan

#endif

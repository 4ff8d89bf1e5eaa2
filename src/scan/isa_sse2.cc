// The kernels compiled for SSE2, which every x86-64 CPU runs.

#include "scan/kernels.h"

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE

#include "scan/vector_kernels.h"

namespace scan {

const kernels sse2_kernels = vector_kernels::table<sse2_ops>("sse2");

}  // namespace scan

#endif

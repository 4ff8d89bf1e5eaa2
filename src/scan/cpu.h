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

}  // namespace scan

#endif

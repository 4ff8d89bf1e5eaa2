#include "scan/cpu.h"

namespace scan {

isa best_isa() {
#if defined(__x86_64__)
  static const isa best =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? isa::avx2 : isa::sse2;
  return best;
#else
  return isa::scalar;
#endif
}

bool cpu_runs(isa set) { return static_cast<int>(set) <= static_cast<int>(best_isa()); }

const char* name_of(isa set) {
  switch (set) {
    case isa::scalar: return "scalar";
    case isa::sse2: return "sse2";
    case isa::avx2: return "avx2";
  }
  return "?";
}

}  // namespace scan

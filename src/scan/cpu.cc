#include "scan/cpu.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace scan {

namespace {

bool always() { return true; }

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE
bool has_avx2() { return __builtin_cpu_supports("avx2") && has_bit_instructions(); }
// The first Intel cores with AVX-512 ran slower for as long as they used its
// 512-bit registers, compares included. VBMI2 came with the cores after them
// and with the first AMD cores to have AVX-512, so asking for it leaves out
// those first cores. The table's quiet rounds also permute bytes across a
// register (VBMI, which every core with VBMI2 has).
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") && has_avx2();
}
#endif

#if defined(__x86_64__)
bool has_lzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
}
#endif

struct registered {
  const kernels* table;
  bool (*runs)();
};

// The registry, best first. A new instruction set is one line here, beside
// its table's declaration in kernels.h.
constexpr registered registry[] = {
#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE
    {&avx512_kernels, has_avx512},
    {&avx2_kernels, has_avx2},
    {&sse2_kernels, always},
#endif
#if defined(__aarch64__) && !COUNT_MATCHES_PORTABLE
    {&neon_kernels, always},
#endif
    {&portable_kernels, always},
};

struct runnable {
  std::array<const kernels*, std::size(registry)> tables{};
  std::size_t n = 0;
};

const runnable& tables() {
  static const runnable found = [] {
    runnable r;
    for (const registered& e : registry) {
      if (e.runs()) r.tables[r.n++] = e.table;
    }
    return r;
  }();
  return found;
}

}  // namespace

bool has_bit_instructions() {
#if defined(__x86_64__)
  // Asked once: CPUID leaves a virtual machine for its host.
  static const bool has = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && has_lzcnt();
  return has;
#else
  return false;
#endif
}

std::span<const kernels* const> runnable_kernels() { return {tables().tables.data(), tables().n}; }

const kernels& best_kernels() {
  static const kernels& best = *tables().tables[0];
  return best;
}

}  // namespace scan

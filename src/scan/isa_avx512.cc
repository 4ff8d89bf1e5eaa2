// The kernels compiled for AVX-512 (its foundation and its byte and word
// instructions) beside AVX2 and the bit instructions: AVX2's kernels, but
// for the busy rounds and the rounds with a candidate of a filter whose
// candidates are all occurrences and of the run kernels (see avx512_ops).
// Compiled as isa_avx2.cc is, for the same reasons.

#include "scan/kernels.h"

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "scan/filter.h"
#include "scan/guard.h"
#include "scan/kernels.h"
#include "scan/search_context.h"
#include "scan/vector_ops.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx2,popcnt,bmi,bmi2,lzcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2,popcnt,bmi,bmi2,lzcnt")
#endif
#include "scan/vector_compare.h"
#include "scan/vector_filter.h"
#include "scan/vector_newlines.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#include "scan/vector_kernels.h"

namespace scan {

// Busy rounds from one round in 32 where every candidate is an occurrence,
// as with AVX2, whose busy rounds cost more.
const kernels avx512_kernels = vector_kernels::table<avx512_ops>("avx512", 32);

}  // namespace scan

#endif

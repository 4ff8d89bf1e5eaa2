// The kernels compiled for AVX-512 (its foundation, its byte and word
// instructions and its byte permutes) beside AVX2 and the bit instructions:
// AVX2's kernels, but for the busy rounds and the rounds with a candidate of
// a filter whose candidates are all occurrences and of the run kernels, and
// the quiet rounds of filters of three positions or more, of which there
// may be 16 (see avx512_ops).

#include "scan/kernels.h"

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE

#define COUNT_MATCHES_VECTOR_TARGET "avx512f,avx512bw,avx512vbmi,avx2,popcnt,bmi,bmi2,lzcnt"
#include "scan/vector_target.h"

namespace scan {

// Busy rounds from one round in 32 where every candidate is an occurrence,
// as with AVX2, whose busy rounds cost more.
const kernels avx512_kernels = vector_kernels::table<avx512_ops>("avx512", 32);

}  // namespace scan

#endif

// The kernels compiled for AVX2, with the bit instructions of BMI1, BMI2 and
// LZCNT that every CPU with AVX2 has beside it (a mask below a bit is one
// instruction rather than three, the highest bit of a word one rather than
// three: about 1% of the instructions of a text dense with occurrences).

#include "scan/kernels.h"

#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE

#define COUNT_MATCHES_VECTOR_TARGET "avx2,popcnt,bmi,bmi2,lzcnt"
#include "scan/vector_target.h"

namespace scan {

// Busy rounds from one round in 32 where every candidate is an occurrence.
// Measured on Zen 5 with each way forced, then against one in eight: a
// numeric CSV whose `42`s were thinned until quiet rounds left one round in 9
// to one in 105 was faster busy down to one in 22 in every hour, and from one
// in 36 to one in 61 faster in a quick hour and 10-12% slower in a slow one;
// letters of source text that left one round in 20 to 40 took 0.82x-0.95x
// the time. Where candidates are verified, a round left for one that fails
// costs less: random DNA, whose candidates left about one round in 64, took
// 1.03x-1.22x the time busy from one in 64.
const kernels avx2_kernels = vector_kernels::table<avx2_ops>("avx2", 32);

}  // namespace scan

#endif

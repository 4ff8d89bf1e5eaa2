// The vector templates compiled for the instruction sets that the including
// translation unit names in COUNT_MATCHES_VECTOR_TARGET (a target string,
// such as "avx2,popcnt"), for a set beyond the compiler's baseline, then
// vector_kernels.h to build its table. The templates are compiled for those
// sets there, and only there: everything they include that is not written
// for them comes in first, outside the region, so that no inline function
// of the other paths can be compiled with their instructions in it; and
// they use nothing of the standard library, whose inline functions would be.

#ifndef COUNT_MATCHES_SCAN_VECTOR_TARGET_H
#define COUNT_MATCHES_SCAN_VECTOR_TARGET_H

#ifndef COUNT_MATCHES_VECTOR_TARGET
#error "COUNT_MATCHES_VECTOR_TARGET names the instruction sets to compile for"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "scan/filter.h"
#include "scan/guard.h"
#include "scan/kernels.h"
#include "scan/search_context.h"
#include "scan/vector_ops.h"

// A pragma whose text holds a macro, expanded before it is made a pragma.
#define COUNT_MATCHES_PRAGMA_TEXT(x) _Pragma(#x)
#define COUNT_MATCHES_PRAGMA(x) COUNT_MATCHES_PRAGMA_TEXT(x)

#if defined(__clang__)
COUNT_MATCHES_PRAGMA(clang attribute push(__attribute__((target(COUNT_MATCHES_VECTOR_TARGET))), apply_to = function))
#else
COUNT_MATCHES_PRAGMA(GCC push_options)
COUNT_MATCHES_PRAGMA(GCC target(COUNT_MATCHES_VECTOR_TARGET))
#endif
#include "scan/vector_compare.h"
#include "scan/vector_filter.h"
#include "scan/vector_newlines.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#undef COUNT_MATCHES_PRAGMA
#undef COUNT_MATCHES_PRAGMA_TEXT

#include "scan/vector_kernels.h"

#endif

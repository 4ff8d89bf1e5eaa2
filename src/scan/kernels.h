// A kernel table: every loop of the search that an instruction set speeds
// up, compiled for that set by its own translation unit (isa_*.cc). The
// finder, Two-Way and the line-feed code call through a table and never ask
// which set it is.
//
// Adding an instruction set: an operations struct in vector_ops.h, an
// isa_<set>.cc that compiles vector_kernels.h's table for it (through
// vector_target.h for a set beyond the compiler's baseline), its table's
// declaration below and its line in cpu.cc's registry.

#ifndef COUNT_MATCHES_SCAN_KERNELS_H
#define COUNT_MATCHES_SCAN_KERNELS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "scan/filter_choice.h"

#ifndef COUNT_MATCHES_PORTABLE
#define COUNT_MATCHES_PORTABLE 0
#endif

namespace scan {

// The doublings a run kernel takes for a needle of one byte `m` times (2 to
// 64): 1 for 2 bytes, 6 for 64.
constexpr std::size_t run_steps(std::size_t m) {
  std::size_t steps = 0;
  while ((std::size_t{1} << steps) < m) ++steps;
  return steps;
}
constexpr std::size_t max_run_steps = 6;

// The blocks of the byte that quiet rounds of a run kernel may look for: half
// the largest power of two not above the needle's length `m`, so that every
// occurrence holds one whole at a multiple of it. The tables hold a kernel
// for each: blocks of 2^(steps - 1) bytes for a needle of 2^steps, of
// 2^(steps - 2) for a shorter one.
constexpr std::size_t run_block(std::size_t m) { return std::bit_floor(m) / 2; }

// Whether any of the blocks of `block` bits of `mask`, from bit 0 on, is all
// set: the test of those quiet rounds and of the sample's count of them.
constexpr bool any_whole_block(std::uint64_t mask, std::size_t block) {
  // Bit 0 of each block (block is a power of two below 64).
  const std::uint64_t firsts = ~std::uint64_t{0} / ((std::uint64_t{1} << block) - 1);
  // Bit i then stands for the `block` bits from i, for i the first of a block.
  for (std::size_t s = 1; s < block; s *= 2) mask &= mask >> s;
  return (mask & firsts) != 0;
}

class filter;
class guard;
class search_context;

// Hands every occurrence that starts in [from, limit) of the window `w` to
// the context's batch, whose line feeds it brings up to where it stops, and
// returns the first start it did not decide: limit; or the start at which
// the guard refused the cost of going on; or, sooner, the start after the
// round that filled the batch. The bytes up to limit - 1 + the needle's
// length must be readable.
using filter_kernel = std::size_t (*)(filter& f, guard& g, search_context& cx, const char* w, std::size_t from,
                                      std::size_t limit);

// The first i in [from, to) where a[i] != b[i], or `to`; the other: one past
// the last such i, or `from`.
using difference_kernel = std::size_t (*)(const unsigned char* a, const unsigned char* b, std::size_t from,
                                          std::size_t to);

struct kernels {
  const char* name;
  // The most positions its filter rounds compare at every start.
  std::size_t widest;
  // Indexed by the filter's width - 1, up to widest: rounds for texts where
  // a candidate is rare (quiet) and where most rounds hold one (busy).
  std::array<filter_kernel, max_filter_width> quiet;
  std::array<filter_kernel, max_filter_width> busy;
  // For a needle of one byte repeated (filter::run()), exact whatever the
  // text, indexed by run_steps() - 1: quiet rounds that compare its first
  // byte, its first and last, or those and (from 3 bytes on) the one halfway,
  // and busy ones; nullptr where the set has none.
  std::array<filter_kernel, max_run_steps> run_quiet_first;
  std::array<filter_kernel, max_run_steps> run_quiet;
  std::array<filter_kernel, max_run_steps> run_quiet_middle;
  // Quiet rounds that look for a block of the byte (run_block) at each of
  // its multiples: for a needle shorter than 2^steps bytes, and for one of
  // 2^steps.
  std::array<filter_kernel, max_run_steps> run_quiet_blocks;
  std::array<filter_kernel, max_run_steps> run_quiet_whole_blocks;
  std::array<filter_kernel, max_run_steps> run_busy;
  difference_kernel first_difference;
  difference_kernel last_difference;
  // The line feeds in [begin, end); an empty range has none.
  std::uint64_t (*count_newlines)(const char* begin, const char* end);
  // The last line feed in [begin, end), or nullptr when there is none.
  const char* (*last_newline)(const char* begin, const char* end);
  // Busy rounds run from one round of 64 in this many with a candidate where
  // every candidate is an occurrence (a filter whose positions are the whole
  // needle, a run kernel): a round that leaves the quiet loop then works out
  // its line and group there too. How much more a set's busy rounds cost
  // than its quiet ones says where that pays; where candidates are verified,
  // from guard::busy_round_share.
  std::uint64_t certain_busy_round_share;
};

extern const kernels portable_kernels;  // isa_portable.cc: any CPU
#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE
extern const kernels sse2_kernels;  // isa_sse2.cc
extern const kernels avx2_kernels;  // isa_avx2.cc
extern const kernels avx512_kernels;  // isa_avx512.cc
#endif
#if defined(__aarch64__) && !COUNT_MATCHES_PORTABLE
extern const kernels neon_kernels;  // isa_neon.cc
#endif

}  // namespace scan

#endif

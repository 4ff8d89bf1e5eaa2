// The kernel table of an instruction set, built from the vector templates:
// each set's translation unit compiles it for its struct of vector_ops.h.

#ifndef COUNT_MATCHES_SCAN_VECTOR_KERNELS_H
#define COUNT_MATCHES_SCAN_VECTOR_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "scan/kernels.h"
#include "scan/vector_compare.h"
#include "scan/vector_filter.h"
#include "scan/vector_newlines.h"

namespace scan::vector_kernels {

// The widest filter a set's rounds take: its own, or default_filter_width.
template <class ops>
constexpr std::size_t widest() {
  if constexpr (requires { ops::widest_filter; }) {
    return ops::widest_filter;
  } else {
    return default_filter_width;
  }
}

template <class ops, std::size_t K, bool busy>
constexpr filter_kernel filter_rounds() {
  if constexpr (K <= widest<ops>()) {
    return &vector_filter::rounds<ops, K, busy>;
  } else {
    return nullptr;
  }
}

template <class ops, bool busy, std::size_t... k>
constexpr std::array<filter_kernel, max_filter_width> filters(std::index_sequence<k...>) {
  return {filter_rounds<ops, k + 1, busy>()...};
}

// A run of 2 bytes (one step) has no byte halfway between its ends.
template <class ops, std::size_t positions, bool busy, std::size_t... k>
constexpr std::array<filter_kernel, max_run_steps> runs(std::index_sequence<k...>) {
  return {&vector_filter::rounds<ops, positions == 3 && k == 0 ? 2 : positions, busy, k + 1>...};
}

// Quiet rounds by blocks (run_block), for needles of 2^steps bytes
// (`whole`) or of fewer; a needle of 2 bytes is whole.
template <class ops, bool whole, std::size_t... k>
constexpr std::array<filter_kernel, max_run_steps> run_blocks(std::index_sequence<k...>) {
  return {&vector_filter::rounds<ops, 1, false, k + 1, run_block(whole || k == 0 ? 2 << k : (2 << k) - 1)>...};
}

template <class ops>
constexpr kernels table(const char* name, std::uint64_t certain_busy_round_share) {
  return {name,
          widest<ops>(),
          filters<ops, false>(std::make_index_sequence<max_filter_width>()),
          filters<ops, true>(std::make_index_sequence<max_filter_width>()),
          runs<ops, 1, false>(std::make_index_sequence<max_run_steps>()),
          runs<ops, 2, false>(std::make_index_sequence<max_run_steps>()),
          runs<ops, 3, false>(std::make_index_sequence<max_run_steps>()),
          run_blocks<ops, false>(std::make_index_sequence<max_run_steps>()),
          run_blocks<ops, true>(std::make_index_sequence<max_run_steps>()),
          runs<ops, 1, true>(std::make_index_sequence<max_run_steps>()),
          &vector_compare::first_difference<ops>,
          &vector_compare::last_difference<ops>,
          &vector_newlines::count<ops>,
          &vector_newlines::last<ops>,
          certain_busy_round_share};
}

}  // namespace scan::vector_kernels

#endif

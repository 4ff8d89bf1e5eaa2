// What the vector templates share: a round of 64 bytes loaded, its compare
// masks turned into bits, and how many bits a byte's mask takes, each with
// the instruction set's own way where its struct (vector_ops.h) has one.
// Included by the templates inside each set's region (see vector_target.h), so
// it uses nothing of the standard library.

#ifndef COUNT_MATCHES_SCAN_VECTOR_ROUND_H
#define COUNT_MATCHES_SCAN_VECTOR_ROUND_H

#include <cstddef>
#include <cstdint>

#include "scan/vector_ops.h"

namespace scan::vector_round {

constexpr std::size_t round_size = 64;

template <class ops>
constexpr std::size_t per_round = round_size / ops::width;

// Bits per byte in what ops::bits gives: one, unless the set says otherwise.
template <class ops>
constexpr unsigned bits_per_byte() {
  if constexpr (requires { ops::bits_per_byte; }) {
    return ops::bits_per_byte;
  } else {
    return 1;
  }
}

// The bits of one vector's mask that ops::bits can set.
template <class ops>
constexpr std::uint64_t all_bits() {
  constexpr unsigned n = ops::width * bits_per_byte<ops>();
  if constexpr (n >= 64) {
    return ~std::uint64_t{0};
  } else {
    return (std::uint64_t{1} << n) - 1;
  }
}

// The round's bytes from `p`, register j holding bytes j * width onwards.
template <class ops>
inline void load(const char* p, typename ops::vec (&v)[per_round<ops>]) {
  if constexpr (requires { ops::load_round(p, v); }) {
    ops::load_round(p, v);
  } else {
    for (std::size_t j = 0; j < per_round<ops>; ++j) v[j] = ops::load(p + j * ops::width);
  }
}

// Steps a pointer a round on. Where a set loads a round through a register
// alone (its struct has load_round), the compiler is kept from folding the
// pointers back into one offset added to each base, which costs an add a
// load each round where a load that steps its register costs none.
template <class ops>
inline void step(const char*& p) {
  p += round_size;
  if constexpr (requires(typename ops::vec (&v)[per_round<ops>]) { ops::load_round(p, v); }) {
    __asm__("" : "+r"(p));
  }
}

// The bytes equal to `b` among the 64 from `p`, bit i for p + i.
template <class ops>
inline std::uint64_t byte_mask(const char* p, typename ops::vec b) {
  if constexpr (requires { ops::byte_mask(p, b); }) {
    return ops::byte_mask(p, b);
  } else {
    static_assert(bits_per_byte<ops>() == 1, "a byte mask needs a bit a byte");
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < per_round<ops>; ++j) mask |= ops::bits(ops::eq(ops::load(p + j * ops::width), b)) << (j * ops::width);
    return mask;
  }
}

// The same for a busy round or one with a candidate of a filter whose
// candidates are all occurrences, where the set has its own way for those.
template <class ops>
inline std::uint64_t certain_byte_mask(const char* p, typename ops::vec b) {
  if constexpr (requires { ops::certain_byte_mask(p, b); }) {
    return ops::certain_byte_mask(p, b);
  } else {
    return byte_mask<ops>(p, b);
  }
}

// Adds the line feeds among the round's bytes `v` to the byte lanes of
// `acc`, each lane taking at most per_round.
template <class ops>
inline typename ops::vec count(typename ops::vec acc, const typename ops::vec (&v)[per_round<ops>],
                               typename ops::vec nl) {
  for (std::size_t j = 0; j < per_round<ops>; ++j) acc = ops::count(acc, ops::eq(v[j], nl));
  return acc;
}

}  // namespace scan::vector_round

#endif

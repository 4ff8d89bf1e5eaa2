// Two-Way string matching: O(1) extra memory and time linear in the text
// plus the needle's length for each occurrence, whatever the needle. The
// exact engine for needles too long for the bit-parallel one. Its
// comparisons run a vector at a time, so near misses cost memory speed.

#ifndef COUNT_MATCHES_SCAN_TWO_WAY_H
#define COUNT_MATCHES_SCAN_TWO_WAY_H

#include <cstddef>
#include <string_view>

#include "scan/kernels.h"
#include "scan/search_context.h"

namespace scan {

// A critical factorization of a non-empty needle: the left factor's length,
// and the shift after the whole needle matched. When `periodic`, `period` is
// the needle's smallest period; otherwise that period exceeds half the
// needle, and `period` is a shift that skips no occurrence.
struct factorization {
  std::size_t critical = 0;
  std::size_t period = 1;
  bool periodic = false;
};
factorization factorize(std::string_view needle);

class two_way {
 public:
  // `needle` must be non-empty and outlive the engine.
  two_way(std::string_view needle, const kernels& set);

  // Hands every occurrence that starts in [from, limit) of the window `w` to
  // `cx`; the bytes up to limit - 1 + the needle's length must be readable.
  // `memory` is how much of a periodic needle's prefix is known to match at
  // `from` (0 when nothing is known); the call leaves there what is known at
  // the start it stopped at, which it returns: at or just past limit, or
  // sooner once the batch is full.
  std::size_t search(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                     std::size_t& memory) const;

 private:
  std::string_view needle_;
  const kernels& set_;
  factorization factors_;
};

}  // namespace scan

#endif

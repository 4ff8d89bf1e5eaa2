// The exact engine for needles of up to 64 bytes: Shift-Or over a 64-bit
// state, eight text bytes a step. Linear in the text whatever the needle or
// the text, with no verification; overlapping occurrences come for free.

#ifndef COUNT_MATCHES_SCAN_BIT_PARALLEL_H
#define COUNT_MATCHES_SCAN_BIT_PARALLEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/search_context.h"

namespace scan {

class bit_parallel {
 public:
  static constexpr std::size_t max_needle = 64;

  // `needle` must hold 1 to max_needle bytes.
  explicit bit_parallel(std::string_view needle);

  // Where a search stopped because the batch was full, so that the next one,
  // from the start it returned, goes on without feeding bytes again.
  struct progress {
    std::size_t next = static_cast<std::size_t>(-1);  // the start returned
    std::size_t fed = 0;                              // the bytes before this one are in
    std::uint64_t state = 0;
  };

  // Hands every occurrence that starts in [from, limit) of the window `w` to
  // `cx`, and returns limit, or sooner the first start not decided once the
  // batch is full; the bytes up to limit - 1 + the needle's length must be
  // readable. Starts afresh at `from`, unless `resume` says where a search
  // that filled the batch left off there; `resume` is left saying where this
  // one did.
  std::size_t search(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                     progress& resume) const;

 private:
  template <unsigned step>
  std::size_t run(search_context& cx, const char* w, std::size_t from, std::size_t limit, progress& resume) const;

  std::size_t m_;
  // Bit i of byte c's mask is 0 when needle[i] is c; bits from m up are 0, so
  // that they never hide a match when masks are shifted together. Table j
  // holds the masks shifted left by 7 - j, for the j-th byte of a step of 8.
  std::array<std::array<std::uint64_t, 256>, 8> shifted_{};
};

}  // namespace scan

#endif

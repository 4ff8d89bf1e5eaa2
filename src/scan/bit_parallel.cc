#include "scan/bit_parallel.h"

#include <cassert>

namespace scan {

bit_parallel::bit_parallel(std::string_view needle) : m_(needle.size()) {
  assert(m_ >= 1 && m_ <= max_needle);
  std::array<std::uint64_t, 256> mask;
  const std::uint64_t in_needle = m_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m_) - 1;
  mask.fill(in_needle);
  for (std::size_t i = 0; i < m_; ++i) mask[static_cast<unsigned char>(needle[i])] &= ~(std::uint64_t{1} << i);
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned c = 0; c < 256; ++c) shifted_[j][c] = mask[c] << (7 - j);
  }
}

// After a step of `step` bytes the state holds, at bit m - 1 + (step - 1 - i),
// whether the i-th byte of the step ends an occurrence: the later bytes' masks
// are 0 there. So one step needs m - 1 + step - 1 <= 63: eight bytes for
// needles of up to 57 bytes, one for longer ones.
template <unsigned step>
std::size_t bit_parallel::run(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                              progress& resume) const {
  const std::size_t m = m_;
  const std::size_t end = limit + m - 1;  // bytes fed: [from, end)
  const auto* t = shifted_.data();
  std::uint64_t state = ~std::uint64_t{0};
  std::size_t p = from;
  if (resume.next == from) {
    p = resume.fed;
    state = resume.state;
  }
  resume.next = static_cast<std::size_t>(-1);
  if constexpr (step == 8) {
    for (; p + 8 <= end; p += 8) {
      // The bytes' masks are combined apart from the state, so that the
      // step's dependency on the one before is a shift and an or; each byte
      // is loaded by itself, which measured faster than shifting a word.
      const auto* b = reinterpret_cast<const unsigned char*>(w + p);
      std::uint64_t low = (t[0][b[0]] | t[1][b[1]]) | (t[2][b[2]] | t[3][b[3]]);
      std::uint64_t high = (t[4][b[4]] | t[5][b[5]]) | (t[6][b[6]] | t[7][b[7]]);
      std::uint64_t masks = low | high;
      // Or the compiler reassociates the ors into the state's chain.
      asm("" : "+r"(masks));
      state = (state << 8) | masks;
      auto ends = static_cast<unsigned>(~state >> (m - 1)) & 0xff;
      // Laid out after the loop, whose steps then run straight through. With
      // the loop's end placed after this, each step jumped there and back,
      // and the same code moved to another address (by a change elsewhere)
      // took 1.09x-1.18x the time on random DNA; the check of a full batch
      // is needed only after an occurrence.
      if (ends != 0) [[unlikely]] {
        // Bit 7 - i for the i-th byte: the earliest occurrence is the highest bit.
        do {
          unsigned top = 31 - static_cast<unsigned>(__builtin_clz(ends));
          ends &= ~(1u << top);
          cx.found_counting(w, p + (7 - top) + 1 - m);
        } while (ends != 0);
        // An occurrence just found starts at or after `from`, and so does the
        // first start this step left undecided.
        if (cx.full()) {
          resume = {p + 9 - m, p + 8, state};
          return resume.next;
        }
      }
    }
  }
  const auto& single = t[7];
  for (; p < end; ++p) {
    state = (state << 1) | single[static_cast<unsigned char>(w[p])];
    if ((state >> (m - 1) & 1) == 0) {
      cx.found_counting(w, p + 1 - m);
      if (cx.full()) {
        resume = {p + 2 - m, p + 1, state};
        return resume.next;
      }
    }
  }
  return limit;
}

std::size_t bit_parallel::search(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                                 progress& resume) const {
  if (from >= limit) return limit;
  return m_ <= 57 ? run<8>(cx, w, from, limit, resume) : run<1>(cx, w, from, limit, resume);
}

}  // namespace scan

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
// are 0 there (a byte's mask reaches bit m + 6 at most, and every 8 bytes
// fed move the bits before them up by 8). So one step needs
// m - 1 + step - 1 <= 63: sixteen bytes for needles of up to 49 bytes, eight
// for up to 57, one for longer ones.
template <unsigned step>
std::size_t bit_parallel::run(search_context& cx, const char* w, std::size_t from, std::size_t limit,
                              progress& resume) const {
  static_assert(step == 1 || step == 8 || step == 16);
  const std::size_t m = m_;
  assert(m - 1 + step - 1 <= 63);
  const std::size_t end = limit + m - 1;  // bytes fed: [from, end)
  const auto* t = shifted_.data();
  std::uint64_t state = ~std::uint64_t{0};
  std::size_t p = from;
  if (resume.next == from) {
    p = resume.fed;
    state = resume.state;
  }
  resume.next = static_cast<std::size_t>(-1);
  if constexpr (step != 1) {
    for (; p + step <= end; p += step) {
      for (unsigned h = 0; h < step; h += 8) {
        // The bytes' masks are combined apart from the state, so that the
        // dependency on the 8 bytes before is a shift and an or; each byte
        // is loaded by itself, which measured faster than shifting a word.
        const auto* b = reinterpret_cast<const unsigned char*>(w + p + h);
        std::uint64_t low = (t[0][b[0]] | t[1][b[1]]) | (t[2][b[2]] | t[3][b[3]]);
        std::uint64_t high = (t[4][b[4]] | t[5][b[5]]) | (t[6][b[6]] | t[7][b[7]]);
        std::uint64_t masks = low | high;
        // Or the compiler reassociates the ors into the state's chain.
        asm("" : "+r"(masks));
        state = (state << 8) | masks;
      }
      // A step's ends are tested at once. Steps of 16 bytes, where the
      // needle leaves room for them, took 0.91x the instructions of testing
      // each 8 (the whole program on 64 MiB of random DNA or two-letter
      // text).
      auto ends = static_cast<unsigned>(~state >> (m - 1)) & ((1u << step) - 1);
      // Laid out after the loop, whose steps then run straight through. With
      // the loop's end placed after this, each step jumped there and back,
      // and the same code moved to another address (by a change elsewhere)
      // took 1.09x-1.18x the time on random DNA; the check of a full batch
      // is needed only after an occurrence.
      if (ends != 0) [[unlikely]] {
        // Bit step - 1 - i for the i-th byte: the earliest occurrence is the
        // highest bit.
        do {
          unsigned top = 31 - static_cast<unsigned>(__builtin_clz(ends));
          ends &= ~(1u << top);
          cx.found_counting(w, p + (step - 1 - top) + 1 - m);
        } while (ends != 0);
        // An occurrence just found starts at or after `from`, and so does the
        // first start this step left undecided.
        if (cx.full()) {
          resume = {p + step + 1 - m, p + step, state};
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
  if (m_ <= 49) return run<16>(cx, w, from, limit, resume);
  return m_ <= 57 ? run<8>(cx, w, from, limit, resume) : run<1>(cx, w, from, limit, resume);
}

}  // namespace scan

// Occurrences as the search hands them over, and whoever takes them: the
// lowest layer of the search, included by every engine and by the report.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_H

#include <cstddef>
#include <cstdint>

namespace scan {

struct occurrence {
  std::uint64_t offset;      // start in the text, dropped bytes included
  std::uint64_t line_feeds;  // in all the text before it
  std::uint64_t column;      // 1 + the bytes between the last of them (or the text's start) and it

  friend bool operator==(const occurrence&, const occurrence&) = default;
};

// Occurrences that start within 64 bytes of each other, as a round of the
// vector filters finds them: one at text offset `start` + i for each bit i
// of `starts`, which is not 0. Bit i of `line_feeds` is set where a line feed
// lies at `start` + i, for every i below the highest start; the bits from
// there on mean nothing. `lines` line feeds lie before `start`, and the line
// that holds `start` begins at text offset `line_start`, which only the
// starts with no line feed below them in the group need.
struct occurrence_group {
  std::uint64_t start;
  std::uint64_t starts;
  std::uint64_t line_feeds;
  std::uint64_t lines;
  std::uint64_t line_start;
};

// `c` != 0 ? `a` : `b`, without a branch, for where which it is is as good
// as random. GCC makes a branch of a plain select there, so x86-64 says how
// (a conditional move is in every x86-64 CPU), and aarch64 too: its own
// form below took five instructions, a compare and a select here.
inline std::uint64_t pick(std::uint64_t c, std::uint64_t a, std::uint64_t b) {
#if defined(__x86_64__)
  __asm__("test %1, %1\n\tcmovnz %2, %0" : "+r"(b) : "r"(c), "r"(a) : "cc");
  return b;
#elif defined(__aarch64__)
  __asm__("cmp %1, #0\n\tcsel %0, %2, %0, ne" : "+r"(b) : "r"(c), "r"(a) : "cc");
  return b;
#else
  const std::uint64_t any = std::uint64_t{0} - (c != 0);
  return (a & any) | (b & ~any);
#endif
}

// `p` + 1 where `c` != 0, else `p`, without a branch: three instructions on
// x86-64, where the count of noted rounds that GCC makes of `c != 0` and the
// address worked out from it took five.
template <class T>
inline T* step_if(std::uint64_t c, T* p) {
#if defined(__x86_64__)
  T* next;
  __asm__("lea %c[size](%[p]), %[next]\n\t"
          "test %[c], %[c]\n\t"
          "cmovnz %[next], %[p]"
          : [next] "=&r"(next), [p] "+r"(p)
          : [c] "r"(c), [size] "i"(sizeof(T))
          : "cc");
  return p;
#else
  return p + (c != 0);
#endif
}

// The occurrence of bit k of `g.starts`.
inline occurrence nth_occurrence(const occurrence_group& g, unsigned k) {
  const std::uint64_t below = g.line_feeds & ((std::uint64_t{1} << k) - 1);
  const std::uint64_t column =
      below == 0 ? g.start + k - g.line_start + 1 : k - (63 - static_cast<unsigned>(__builtin_clzll(below)));
  return {g.start + k, g.lines + static_cast<unsigned>(__builtin_popcountll(below)), column};
}

// Calls `f` with each occurrence of `g` in order.
template <class F>
void each_occurrence(const occurrence_group& g, F&& f) {
  for (std::uint64_t s = g.starts; s != 0; s &= s - 1) f(nth_occurrence(g, static_cast<unsigned>(__builtin_ctzll(s))));
}

class occurrence_sink {
 public:
  // Receives the next `n` groups of occurrences in increasing order: each
  // group starts after the last start of the group before.
  virtual void occurrences(const occurrence_group* groups, std::size_t n) = 0;

 protected:
  ~occurrence_sink() = default;
};

}  // namespace scan

#endif

// The kernels for any CPU: the C library's memchr, vectorised wherever the
// library knows how, finds the filter's first byte, and line feeds are
// counted and compared a 64-bit word at a time.

#include <bit>
#include <cstring>

#include "scan/filter.h"
#include "scan/guard.h"
#include "scan/kernels.h"
#include "scan/search_context.h"

namespace scan {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;

std::uint64_t load_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// 0x80 in each byte of `v` that is 0 and 0 elsewhere, exactly: no carry
// crosses a byte, unlike the shorter test for whether any byte is 0.
std::uint64_t zero_bytes(std::uint64_t v) { return ~(((v & low7) + low7) | v | low7); }

// The index in memory order of the first and of the last byte flagged.
unsigned first_flagged(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<unsigned>(std::countr_zero(flags)) / 8;
  return static_cast<unsigned>(std::countl_zero(flags)) / 8;
}
unsigned last_flagged(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) return 7 - static_cast<unsigned>(std::countl_zero(flags)) / 8;
  return 7 - static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

// 0x80 in each byte of `v` that is not 0, exactly.
std::uint64_t nonzero_bytes(std::uint64_t v) { return (((v & low7) + low7) | v) & ~low7; }

// The filter's stretch: memchr looks for its first byte a stretch at a time,
// and the line feeds of each stretch are counted just before memchr takes
// the next one (while its bytes are still in the cache that memchr brought
// them to, rather than in a second pass over the window).
constexpr std::size_t stretch = 1 << 15;

// The bytes of the word at `p` other than a line feed: 1 in each of them, 0
// in each line feed.
std::uint64_t other_bytes(const char* p) { return nonzero_bytes(load_word(p) ^ ('\n' * ones)) >> 7; }

std::uint64_t count_newlines(const char* p, const char* end) {
  // Bytes other than a line feed are counted, eight words a step in two
  // sums, one counter per byte position, each counter taking at most four a
  // step and summed before it could wrap. Each step asks for the bytes a
  // stretch ahead, which memchr reads next: fetched while this loop computes
  // rather than while memchr waits for them, a rare word in 256 MiB of
  // source text took 0.85x the time in the whole program, `the` 0.95x.
  // Eight words a step rather than four: 0.91x the time of the count on
  // text in the cache.
  std::uint64_t others = 0, words = 0;
  auto add = [&others](std::uint64_t lanes) {
    lanes = (lanes & 0x00ff00ff00ff00ff) + ((lanes >> 8) & 0x00ff00ff00ff00ff);
    others += (lanes * 0x0001000100010001) >> 48;
  };
  while (end - p >= 64) {
    std::uint64_t low = 0, high = 0;
    std::uint64_t steps = 0;
    for (; steps < 63 && end - p >= 64; ++steps, p += 64) {
      __builtin_prefetch(p + stretch);
      low += (other_bytes(p) + other_bytes(p + 8)) + (other_bytes(p + 16) + other_bytes(p + 24));
      high += (other_bytes(p + 32) + other_bytes(p + 40)) + (other_bytes(p + 48) + other_bytes(p + 56));
    }
    words += 8 * steps;
    add(low);
    add(high);
  }
  // The rest a word at a time, then a byte at a time: the engines that count
  // only at occurrences count many short gaps (`the` in source text took
  // 1.5% fewer instructions than with up to 63 bytes one by one).
  std::uint64_t rest = 0;
  for (; end - p >= 8; p += 8, ++words) rest += other_bytes(p);
  add(rest);
  std::uint64_t n = 8 * words - others;
  for (; p < end; ++p) n += *p == '\n';
  return n;
}

const char* last_newline(const char* begin, const char* end) {
  for (; end - begin >= 8; end -= 8) {
    std::uint64_t flags = zero_bytes(load_word(end - 8) ^ ('\n' * ones));
    if (flags != 0) return end - 8 + last_flagged(flags);
  }
  while (end > begin) {
    if (*--end == '\n') return end;
  }
  return nullptr;
}

std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  for (; from + 8 <= to; from += 8) {
    std::uint64_t differ = load_word(reinterpret_cast<const char*>(a + from)) ^
                           load_word(reinterpret_cast<const char*>(b + from));
    if (differ != 0) return from + first_flagged(nonzero_bytes(differ));
  }
  while (from < to && a[from] == b[from]) ++from;
  return from;
}

std::size_t last_difference(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
  for (; to >= from + 8; to -= 8) {
    std::uint64_t differ = load_word(reinterpret_cast<const char*>(a + to - 8)) ^
                           load_word(reinterpret_cast<const char*>(b + to - 8));
    if (differ != 0) return to - 8 + last_flagged(nonzero_bytes(differ)) + 1;
  }
  while (to > from && a[to - 1] == b[to - 1]) --to;
  return to;
}

// The filter's first position found by memchr, the others compared at each
// start it stops at, which the guard charges for: where the first byte is
// common (a small alphabet) the stops cost more than the exact engine would.
std::size_t filter_portable(filter& f, guard& g, search_context& cx, const char* w, std::size_t from,
                            std::size_t limit) {
  g.begin(from);
  const std::size_t first = f.position(0);
  const int byte = static_cast<unsigned char>(f.byte(0));
  const std::size_t width = f.width() + f.second();
  std::size_t p = from;
  std::size_t stretch_end = from;
  while (p < limit) {
    if (p >= stretch_end) {
      if (p > cx.counted()) cx.count_up_to(w, p);
      stretch_end = limit - p > stretch ? p + stretch : limit;
    }
    const void* hit = std::memchr(w + p + first, byte, stretch_end - p);
    if (hit == nullptr) {
      p = stretch_end;
      continue;
    }
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - w) - first;
    if (!g.afford(q, guard::portable_stop_cost)) return q;
    unsigned differ = 0;
    for (std::size_t k = 1; k < width; ++k) differ |= static_cast<unsigned char>(w[q + f.position(k)] ^ f.byte(k));
    p = q + 1;
    if (differ != 0) continue;
    filter::verdict v = f.verify(g, w, q);
    if (v == filter::verdict::give_up) return q;
    if (v == filter::verdict::yes) {
      cx.found_counting(w, q);
      if (cx.full()) return p;
    }
  }
  return limit;
}

template <std::size_t... k>
constexpr std::array<filter_kernel, max_filter_width> every_width(std::index_sequence<k...>) {
  return {(k < default_filter_width ? &filter_portable : nullptr)...};
}

}  // namespace

const kernels portable_kernels = {"portable",
                                  default_filter_width,
                                  every_width(std::make_index_sequence<max_filter_width>()),
                                  every_width(std::make_index_sequence<max_filter_width>()),
                                  {},
                                  {},
                                  {},
                                  {},
                                  {},
                                  {},
                                  &first_difference,
                                  &last_difference,
                                  &count_newlines,
                                  &last_newline,
                                  guard::busy_round_share};

}  // namespace scan

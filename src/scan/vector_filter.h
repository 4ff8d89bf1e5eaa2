// The filter's vector rounds, one template over the instruction set (a struct
// of vector_ops.h), the number of positions compared, and quiet or busy.
// Included only by vector_kernels.h, which each instruction set's translation
// unit compiles for that set; so it uses nothing of the standard library
// (see vector_target.h).

#ifndef COUNT_MATCHES_SCAN_VECTOR_FILTER_H
#define COUNT_MATCHES_SCAN_VECTOR_FILTER_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "scan/filter.h"
#include "scan/guard.h"
#include "scan/search_context.h"
#include "scan/vector_ops.h"
#include "scan/vector_round.h"

namespace scan::vector_filter {

using vector_round::round_size;
constexpr std::size_t no_stop = static_cast<std::size_t>(-1);
// How far ahead of the filter its bytes are fetched: a mapped file streams
// from memory, and asking ahead beats waiting for the hardware to notice.
// 64 rounds, chosen on Zen 5 against 16 (each distance timed in turns): in
// process an absent pattern took 0.75x-0.89x the time, the whole program
// 0.69x-0.95x on most texts, random DNA within its swings (0.91x-1.19x over
// six runs). 8 KiB gained a little more in process and cost DNA 5-17% in
// the whole program. A set whose CPUs measured otherwise says its own
// (ops::prefetch_distance).
constexpr std::size_t default_prefetch_distance = 4096;

template <class ops>
constexpr std::size_t prefetch_distance() {
  if constexpr (requires { ops::prefetch_distance; }) {
    return ops::prefetch_distance;
  } else {
    return default_prefetch_distance;
  }
}

// The loops over the filter's positions that step its pointers are unrolled
// as soon as they are seen ("#pragma GCC unroll 16", max_filter_width), so
// that the pointers become registers: a loop left for later keeps them in
// memory, a load and a store each a round.

// The candidate starts among the `ops::width` from `at`: the bytes that equal
// the needle's at every position.
template <class ops, std::size_t K>
inline typename ops::vec candidates(const char* const (&at)[K], const typename ops::vec (&b)[K], std::size_t p) {
  typename ops::vec c = ops::eq(ops::load(at[0] + p), b[0]);
  for (std::size_t k = 1; k < K; ++k) c = ops::both(c, ops::eq(ops::load(at[k] + p), b[k]));
  return c;
}

// Whether the set has a way of its own to tell whether a quiet round of K
// positions holds a candidate (given the positions in text order, and its
// plan for them), and the plan.
template <class ops, std::size_t K>
constexpr bool wide_quiet() {
  if constexpr (requires { ops::min_wide_quiet; }) {
    return K >= ops::min_wide_quiet;
  } else {
    return false;
  }
}

template <class ops, std::size_t K>
struct quiet_plan_of {
  using type = char;
};

template <class ops, std::size_t K>
  requires(wide_quiet<ops, K>())
struct quiet_plan_of<ops, K> {
  using type = typename ops::template quiet_plan<K>;
};

// Whether any start of the round whose bytes at the filter's positions are
// at `q` is a candidate; if not, the line feeds of its own bytes, at `text`,
// added to the lanes of `acc`. Every pointer is stepped to the next round.
template <class ops, std::size_t K>
inline bool quiet_round(const char* (&q)[K], const typename ops::vec (&b)[K],
                        const typename quiet_plan_of<ops, K>::type& plan, typename ops::vec nl, const char*& text,
                        typename ops::vec& acc) {
  using vec = typename ops::vec;
  constexpr std::size_t n = vector_round::per_round<ops>;
  vec v[n];
  // Each way tests its candidates after the line feeds' load: as a flag
  // carried out of the two, the test took two instructions more a round.
  if constexpr (wide_quiet<ops, K>()) {
    const bool any = ops::template quiet_candidates<K>(q, plan);
    vector_round::load<ops>(text, v);
    vector_round::step<ops>(text);
    if (any) return true;
  } else {
    vec c[n];
    vector_round::load<ops>(q[0], v);
    vector_round::step<ops>(q[0]);
    for (std::size_t j = 0; j < n; ++j) c[j] = ops::eq(v[j], b[0]);
    #pragma GCC unroll 16
    for (std::size_t k = 1; k < K; ++k) {
      vector_round::load<ops>(q[k], v);
      vector_round::step<ops>(q[k]);
      for (std::size_t j = 0; j < n; ++j) c[j] = ops::both(c[j], ops::eq(v[j], b[k]));
    }
    vec any = c[0];
    for (std::size_t j = 1; j < n; ++j) any = ops::either(any, c[j]);
    vector_round::load<ops>(text, v);
    vector_round::step<ops>(text);
    if (!ops::none(any)) return true;
  }
  acc = vector_round::count<ops>(acc, v, nl);
  return false;
}

// Whether any of the blocks of `block` bytes among the 64 from `q` is all
// the byte `b`; if not, the line feeds of the round's own bytes, at `text`,
// added to the lanes of `acc`. Both pointers are stepped to the next round.
template <class ops, std::size_t block>
inline bool quiet_blocks_round(const char*& q, typename ops::vec b, typename ops::vec nl, const char*& text,
                               typename ops::vec& acc) {
  const std::uint64_t bytes = vector_round::byte_mask<ops>(q, b);
  vector_round::step<ops>(q);
  typename ops::vec v[vector_round::per_round<ops>];
  vector_round::load<ops>(text, v);
  vector_round::step<ops>(text);
  if (any_whole_block(bytes, block)) return true;
  acc = vector_round::count<ops>(acc, v, nl);
  return false;
}

// Whether the set has a way of its own for the rounds of K positions of a
// filter whose candidates are all occurrences.
template <class ops, std::size_t K>
constexpr bool own_certain_rounds = requires(const char* (&q)[K], const typename ops::vec (&b)[K],
                                             typename ops::vec nl, const char*& text, std::uint64_t& m) {
  ops::template certain_round_masks<K>(q, b, nl, text, m, m);
};

// The candidates and line feeds of the round whose bytes at the filter's
// positions are at `q` and whose own bytes are at `text`, exactly, bit i for
// the start i bytes on; every pointer is stepped to the next round.
// `certain`: the filter's candidates are all occurrences.
template <class ops, std::size_t K, bool certain = false>
inline void round_masks(const char* (&q)[K], const typename ops::vec (&b)[K], typename ops::vec nl,
                        const char*& text, std::uint64_t& mask, std::uint64_t& lf_mask) {
  if constexpr (certain && own_certain_rounds<ops, K>) {
    ops::template certain_round_masks<K>(q, b, nl, text, mask, lf_mask);
  } else if constexpr (requires { ops::template round_masks<K>(q, b, nl, text, mask, lf_mask); }) {
    ops::template round_masks<K>(q, b, nl, text, mask, lf_mask);
  } else {
    static_assert(vector_round::bits_per_byte<ops>() == 1, "a round's mask needs a bit a byte");
    mask = 0;
    for (std::size_t j = 0; j < vector_round::per_round<ops>; ++j) {
      mask |= ops::bits(candidates<ops, K>(q, b, j * ops::width)) << (j * ops::width);
    }
    lf_mask = vector_round::byte_mask<ops>(text, nl);
    #pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) vector_round::step<ops>(q[k]);
    vector_round::step<ops>(text);
  }
}

// Hands over the occurrences among the candidates `mask` of the round from
// `p` (bit i for p + i), whose line feeds are `lf_mask`, with `lines` line
// feeds before p, as one group; returns the candidate at which the budget ran
// out, or no_stop. `follows` is the start the filter's period after the last
// occurrence found in this window, kept from round to round. A template, as
// each instruction set compiles its own; a `certain` round's candidates are
// all occurrences, and it needs no `follows`.
template <class ops, bool certain = false>
inline std::size_t take_round(filter& f, guard& g, search_context& cx, const char* w, std::size_t p,
                              std::uint64_t mask, std::uint64_t lf_mask, std::uint64_t lines, line_state& ls,
                              std::size_t& follows) {
  std::size_t stop = no_stop;
  std::uint64_t found = mask;
  if constexpr (!certain) {
    found = 0;
    for (; mask != 0; mask &= mask - 1) {
      auto k = static_cast<unsigned>(__builtin_ctzll(mask));
      std::size_t q = p + k;
      if (q == follows) {
        if (!f.follows_occurrence(w, q)) continue;
      } else {
        // The second stage, for this start alone: without a branch for each
        // position, as each fails about as often as it passes.
        if (f.second() != 0 && !f.second_stage_passes(w + q)) continue;
        filter::verdict v = f.verify(g, w, q);
        if (v == filter::verdict::no) continue;
        if (v == filter::verdict::give_up) {
          stop = q;
          break;
        }
      }
      follows = q + f.period();
      found |= std::uint64_t{1} << k;
    }
  }
  if (found != 0) {
    // The group starts at its first occurrence, whose line and column are
    // worked out here, where the instructions that count bits are at hand.
    auto k = static_cast<unsigned>(__builtin_ctzll(found));
    std::uint64_t below = lf_mask & ((std::uint64_t{1} << k) - 1);
    std::uint64_t feeds = lines + static_cast<unsigned>(__builtin_popcountll(below));
    std::uint64_t column = cx.column_in_round(w, p, p + k, below, feeds, ls);
    const std::uint64_t start = cx.base() + p + k;
    occurrence_group* out = cx.next_slot();
    *out = {start, found >> k, lf_mask >> k, feeds, start + 1 - column};
    cx.filled_to(out + 1);
  }
  return stop;
}

// Where the line starts that follows the round from text offset
// `round_start` up to a byte after the line feeds `feeds` (bit i for
// round_start + i): after the last of them, or at `before` when there are
// none; chosen without a branch, as whether there is one is as good as random.
// On x86-64, BSR says by its zero flag that there is none, and the
// conditional move keeps `before` then (the register it leaves unchanged or
// undefined is not used): three instructions, where the portable form
// compiles to eight for the busy rounds, which do this every round. On
// aarch64, CLZ of 0 is 64, so the source needs no bit set to keep it
// defined.
inline std::uint64_t line_start_after(std::uint64_t round_start, std::uint64_t feeds, std::uint64_t before) {
#if defined(__aarch64__)
  std::uint64_t zeros;
  __asm__("clz %0, %1" : "=r"(zeros) : "r"(feeds));
  return pick(feeds, round_start + 64 - zeros, before);
#elif defined(__x86_64__)
  std::uint64_t last;
  __asm__("bsr %[feeds], %[last]\n\t"
          "lea 1(%[start], %[last]), %[last]\n\t"
          "cmovnz %[last], %[before]"
          : [last] "=&r"(last), [before] "+r"(before)
          : [feeds] "r"(feeds), [start] "r"(round_start)
          : "cc");
  return before;
#else
  return pick(feeds, round_start + 64 - static_cast<unsigned>(__builtin_clzll(feeds | 1)), before);
#endif
}

// The starts among 64 whose next `m` bits of `lo` and then `hi` are all set,
// bit i for the start i bits on, m taking `steps` doublings: each but the
// last doubles the length every bit stands for, the last brings it to m
// (`last` = m - 2^(steps - 1) more). A bit of `hi` stands for the right
// length as long as the bits it needs are among its first m - 1, which are
// all a start below 64 needs.
template <std::size_t steps>
inline std::uint64_t run_starts(std::uint64_t lo, std::uint64_t hi, std::size_t last) {
  static_assert(steps >= 1 && steps <= 6);
  #pragma GCC unroll 8
  for (std::size_t k = 0; k + 1 < steps; ++k) {
    const std::size_t s = std::size_t{1} << k;
    lo &= (lo >> s) | (hi << (64 - s));
    hi &= hi >> s;
  }
  return lo & ((lo >> last) | (hi << (64 - last)));
}

// The occurrences of a needle of `m` bytes `b` (2 to 64, in `steps`
// doublings) among the round's starts: the round's mask of b, and the mask
// from its m-th byte on, whose bits from the 65th byte on finish the starts
// near its end; and its line feeds. Reads the bytes up to the last start's
// last.
template <class ops, std::size_t steps>
inline void run_masks(const char* text, typename ops::vec b, typename ops::vec nl, std::size_t m, std::uint64_t& mask,
                      std::uint64_t& lf_mask) {
  const std::uint64_t after = vector_round::certain_byte_mask<ops>(text + m - 1, b) >> (65 - m);
  mask = run_starts<steps>(vector_round::certain_byte_mask<ops>(text, b), after, m - (std::size_t{1} << (steps - 1)));
  lf_mask = vector_round::certain_byte_mask<ops>(text, nl);
}

// Filters [from, limit) as filter_kernel (kernels.h) says. A run kernel
// (`steps` other than 0) is for a needle of one byte repeated, whose length
// (filter::run()) takes that many doublings, and exact: its quiet rounds
// compare the needle's first byte (K = 1), its first and last (K = 2), or
// those and the one halfway (K = 3), or with `block` look for `block` bytes
// in a row of it at every multiple of `block` from the round's start on
// (past the start: a needle of at least twice `block` bytes holds one
// whole, wherever it starts); and a round with a candidate, like each busy
// round, is told exactly by its run_masks, so that no start is verified on
// its own.
template <class ops, std::size_t K, bool busy, std::size_t steps = 0, std::size_t block = 0>
std::size_t rounds(filter& f, guard& g, search_context& cx, const char* w, std::size_t from, std::size_t limit) {
  constexpr bool run = steps != 0;
  static_assert(!run || K == 1 || (K <= 3 && !busy));
  static_assert(block == 0 || (run && K == 1 && !busy && (block & (block - 1)) == 0));
  const std::size_t m = f.run();
  assert(!run || (m >= 2 && m <= filter::max_run && run_steps(m) == steps));
  assert(block == 0 || 2 * block <= m);
  using vec = typename ops::vec;
  constexpr std::size_t per_round = round_size / ops::width;
  // Line feeds pile up in byte lanes, per_round a round at most, and are
  // summed before a lane could wrap.
  constexpr std::size_t fold_every = 255 / per_round;
  const char* at[K];
  vec b[K];
  // A round first reads the text at its furthest position, so that is what
  // is fetched ahead: (ab)^2000 ba, whose filter compares its bytes 1 and
  // 4000, ran at 1.25x-1.47x the floor with the text fetched ahead of the
  // round's start, and at 1.01x-1.15x with it fetched ahead of byte 4000.
  std::size_t furthest = run ? m - 1 : 0;
  for (std::size_t k = 0; k < K; ++k) {
    at[k] = w + (run ? (K == 1 ? block : k * (m - 1) / (K - 1)) : f.position(k));
    b[k] = ops::splat(f.byte(run ? 0 : k));
    if (!run && f.position(k) > furthest) furthest = f.position(k);
  }
  if constexpr (!run && wide_quiet<ops, K>()) {
    // In text order, which the set's quiet rounds read their bytes in.
    for (std::size_t i = 1; i < K; ++i) {
      for (std::size_t j = i; j > 0 && at[j] < at[j - 1]; --j) {
        const char* const a = at[j];
        at[j] = at[j - 1];
        at[j - 1] = a;
        const vec c = b[j];
        b[j] = b[j - 1];
        b[j - 1] = c;
      }
    }
  }
  const std::size_t fetch_ahead = prefetch_distance<ops>() + furthest;
  const vec nl = ops::splat('\n');
  g.begin(from);
  cx.count_up_to(w, from);
  // Line feeds before p, and a copy of the line state, which nothing else
  // reaches meanwhile, so that both stay in registers.
  std::uint64_t lines = cx.line_feeds();
  line_state ls = cx.line();
  std::size_t p = from;
  std::size_t follows = no_stop;
  if constexpr (busy) {
    // So many rounds hold a candidate that a branch on each would be
    // mispredicted often: the rounds of a batch note their candidates
    // without one, as groups, and the batch's candidates are taken after it.
    // A certain round's group is its occurrences, noted straight into the
    // batch of occurrences with where the line of its first byte starts, so
    // that nothing else is done for them here. Each way is a loop of its
    // own, noting only what it needs: the other rounds need no line start,
    // and a smaller note indexed off the stack frees registers, which took
    // 6.5% fewer instructions on two-letter text than one loop for both.
    auto batches = [&]<bool certain>() -> std::size_t {
      constexpr std::size_t batch_rounds = search_context::busy_rounds;
      // What a round that is not certain notes: where it starts, and the
      // rest as in a group.
      struct noted_round {
        const char* text;
        std::uint64_t starts, line_feeds, lines;
      };
      noted_round noted[batch_rounds];
      std::uint64_t line_start = 0;
      if constexpr (certain) {
        cx.settle(w, from, lines, ls);
        line_start = ls.start;
      }
      const std::uint64_t base = cx.base();
      const char* q[K];
      #pragma GCC unroll 16
      for (std::size_t k = 0; k < K; ++k) q[k] = at[k] + p;
      const char* text = w + p;
      std::uint64_t start = base + p;  // text offset of the round at `text`
      std::size_t left = limit > p ? (limit - p) / round_size : 0;
      // The batch of occurrences has room for a group from every round of a
      // batch of rounds after it is full: none noted is thrown away.
      while (left != 0 && !cx.full()) {
        std::size_t in_batch = left < batch_rounds ? left : batch_rounds;
        left -= in_batch;
        occurrence_group* const notes = cx.next_slot();
        occurrence_group* note = notes;
        std::size_t n = 0;
        for (; in_batch != 0; --in_batch, start += round_size) {
          __builtin_prefetch(text + fetch_ahead);
          std::uint64_t mask, lf_mask;
          if constexpr (run) {
            run_masks<ops, steps>(text, b[0], nl, m, mask, lf_mask);
            vector_round::step<ops>(text);
          } else {
            round_masks<ops, K, certain>(q, b, nl, text, mask, lf_mask);
          }
          if constexpr (certain) {
            *note = {start, mask, lf_mask, lines, line_start};
            note = step_if(mask, note);
          } else {
            noted[n] = {text, mask, lf_mask, lines};
            n += mask != 0;
          }
          lines += static_cast<unsigned>(__builtin_popcountll(lf_mask));
          if constexpr (certain) line_start = line_start_after(start, lf_mask, line_start);
        }
        p = static_cast<std::size_t>(text - w);
        if constexpr (certain) n = static_cast<std::size_t>(note - notes);
        g.note_rounds(n);
        if constexpr (certain) {
          cx.filled_to(note);
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            const noted_round& r = noted[i];
            const auto round = static_cast<std::size_t>(r.text - w) - round_size;
            std::size_t stop = take_round<ops>(f, g, cx, w, round, r.starts, r.line_feeds, r.lines, ls, follows);
            if (stop != no_stop) {
              cx.set_counted(round, r.lines, ls);
              return stop;
            }
          }
        }
      }
      if constexpr (certain) ls = {lines, line_start, base + p};
      cx.set_counted(p, lines, ls);
      if (cx.full()) return p;
      return filter_each(f, g, cx, w, p, limit);
    };
    if constexpr (run) {
      return batches.template operator()<true>();
    } else {
      return f.certain() ? batches.template operator()<true>() : batches.template operator()<false>();
    }
  } else {
    // A certain filter's candidates are its occurrences, as a run's are.
    const bool certain = run || f.certain();
    [[maybe_unused]] typename quiet_plan_of<ops, K>::type plan{};
    if constexpr (wide_quiet<ops, K>()) ops::template plan_quiet<K>(at, b, plan);
    for (;;) {
      // Rounds without a candidate, the common case, in a loop with no call
      // in it: one test per 64 starts, and the line feeds counted in lanes,
      // summed at the end of each stretch of rounds so short that no lane
      // can wrap.
      vec acc = ops::zero();
      const std::size_t stretch_end = limit > p + fold_every * round_size ? p + fold_every * round_size : limit;
      // Pointers that step with the rounds, which loads can advance
      // themselves, rather than an offset added to each base.
      const char* q[K];
      #pragma GCC unroll 16
      for (std::size_t k = 0; k < K; ++k) q[k] = at[k] + p;
      const char* text = w + p;
      std::size_t left = stretch_end > p ? (stretch_end - p) / round_size : 0;
      for (; left != 0; --left) {
        __builtin_prefetch(text + fetch_ahead);
        if constexpr (block != 0) {
          if (quiet_blocks_round<ops, block>(q[0], b[0], nl, text, acc)) break;
        } else {
          if (quiet_round<ops, K>(q, b, plan, nl, text, acc)) break;
        }
      }
      p = static_cast<std::size_t>(text - w) - (left != 0 ? round_size : 0);
      lines += ops::sum_bytes(acc);
      if (p + round_size > stretch_end) {
        if (stretch_end == limit) break;
        continue;
      }
      // A round with candidates counts exactly, each occurrence its own.
      g.note_rounds(1);
      std::uint64_t mask, lf_mask;
      if constexpr (run) {
        run_masks<ops, steps>(w + p, b[0], nl, m, mask, lf_mask);
      } else {
        #pragma GCC unroll 16
        for (std::size_t k = 0; k < K; ++k) q[k] = at[k] + p;
        text = w + p;
        // One call where the set has no way of its own for certain rounds:
        // called twice, NEON's was left out of line, and the pointers of
        // every round, the quiet loop's too, were kept in memory (1.16x the
        // instructions for random DNA).
        if constexpr (own_certain_rounds<ops, K>) {
          if (certain) {
            round_masks<ops, K, true>(q, b, nl, text, mask, lf_mask);
          } else {
            round_masks<ops, K>(q, b, nl, text, mask, lf_mask);
          }
        } else {
          round_masks<ops, K>(q, b, nl, text, mask, lf_mask);
        }
      }
      std::size_t stop = certain ? take_round<ops, true>(f, g, cx, w, p, mask, lf_mask, lines, ls, follows)
                                 : take_round<ops, false>(f, g, cx, w, p, mask, lf_mask, lines, ls, follows);
      if (stop != no_stop) {
        cx.set_counted(p, lines, ls);
        return stop;
      }
      lines += static_cast<unsigned>(__builtin_popcountll(lf_mask));
      p += round_size;
      if (cx.full()) break;
    }
    cx.set_counted(p, lines, ls);
    if (cx.full()) return p;
    return filter_each(f, g, cx, w, p, limit);
  }
}

}  // namespace scan::vector_filter

#endif

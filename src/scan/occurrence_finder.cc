#include "scan/occurrence_finder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>

#include "scan/bit_parallel.h"
#include "scan/cpu.h"
#include "scan/filter.h"
#include "scan/filter_choice.h"
#include "scan/search_context.h"
#include "scan/two_way.h"

namespace scan {

namespace {

// The rate watch chooses again only on at least this much of the text it
// just scanned; a window that holds less waits for the next stretch.
constexpr std::size_t least_watch_sample = 1 << 12;

// How the run kernels' quiet rounds for a run of `m` bytes `b` would fare
// on `sample`: of its rounds of 64 starts, how many hold the byte at all,
// how many a start with it at both ends, how many one with it halfway too,
// and how many a block of it (run_block) at a multiple of the block's size
// past the round's start.
struct run_rounds {
  std::size_t rounds = 0, first = 0, ends = 0, middle = 0, blocks = 0;

  // A byte in fewer than one round in this many breaks out of so few with
  // one compare that a second, at every round, would cost more than it saves.
  static constexpr std::size_t first_alone = 64;
  bool first_only() const { return first * first_alone < rounds; }
  // The third compare costs about a twentieth of a quiet round, and a round
  // broken out of for nothing about as much as 25 rounds (the ends alone:
  // 4.8% more instructions than with the middle for 8 `x`s in source text,
  // where the middle saves nothing; 32% fewer without it for `eeee`).
  static constexpr std::size_t middle_pays_every = 32;
  bool with_middle() const { return (ends - middle) * middle_pays_every >= rounds; }
  // Looking for blocks costs about what the third compare does, and pays
  // where the byte comes often but seldom in long runs (a letter of base64,
  // spaces in source code): there it breaks out of a third of the rounds
  // the ends and middle do.
  std::size_t positions_break() const { return with_middle() ? middle : ends; }
  bool by_blocks() const {
    return blocks < positions_break() && (positions_break() - blocks) * middle_pays_every >= rounds;
  }
  // Busy rounds pay once quiet ones break out of one round in `share`.
  bool busy(std::uint64_t share) const { return (by_blocks() ? blocks : positions_break()) * share >= rounds; }
};

run_rounds count_run_rounds(std::string_view sample, char b, std::size_t m) {
  run_rounds r;
  const std::size_t block = run_block(m);
  // Whether a round whose bytes equal to b are `here` (bit i for byte i), and
  // those of the round after `next`, holds a block of b where the quiet rounds
  // look for one: from `block` bytes past its start.
  auto has_block = [block](std::uint64_t here, std::uint64_t next) {
    return any_whole_block(here >> block | next << (64 - block), block);
  };
  std::uint64_t last = 0;  // the bytes of the round before that equal b
  std::size_t p = 0;
  for (; p + 64 + m - 1 <= sample.size(); p += 64, ++r.rounds) {
    bool ends = false, middle = false;
    std::uint64_t here = 0;
    for (std::size_t i = p; i < p + 64; ++i) {
      const bool both = sample[i] == b && sample[i + m - 1] == b;
      here |= std::uint64_t{sample[i] == b} << (i - p);
      ends |= both;
      middle |= both && sample[i + (m - 1) / 2] == b;
    }
    if (p != 0) r.blocks += has_block(last, here);
    last = here;
    r.first += here != 0;
    r.ends += ends;
    r.middle += middle;
  }
  if (r.rounds != 0) {
    // The last round's blocks reach block bytes into the next, which the
    // sample holds as the pattern is longer.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < block; ++i) next |= std::uint64_t{sample[p + i] == b} << i;
    r.blocks += has_block(last, next);
  }
  return r;
}

}  // namespace

struct occurrence_finder::state {
  state(std::string_view x, std::string_view sample, const search_path& p)
      : path(p),
        needle(x),
        m(x.size()),
        set(p.set != nullptr ? *p.set : best_kernels()),
        cx(set),
        watch(p.limits, p.algorithm == engine::filter),
        exact_only(p.algorithm == engine::bit_parallel || p.algorithm == engine::two_way),
        exact_two_way(x, set) {
    assert(!x.empty());
    if (m <= bit_parallel::max_needle && p.algorithm != engine::two_way) exact_bit_parallel.emplace(x);
    // The exact engines alone need no choice, and are timed without one.
    if (!exact_only) choose(sample.substr(0, sample_size));
    if (p.algorithm == engine::automatic) resample = std::make_unique<char[]>(sample_size);
  }

  void choose(std::string_view sample) {
    filter_choice choice = choose_filter(needle, sample, path.filter_width, set.widest);
    filt.emplace(needle, choice);
    if (runs()) {
      const run_rounds r = count_run_rounds(sample, needle[0], m);
      watch.expect_runs(r.busy(set.certain_busy_round_share), set.certain_busy_round_share);
      const auto blocks = std::has_single_bit(m) ? &kernels::run_quiet_whole_blocks : &kernels::run_quiet_blocks;
      run_quiet = r.first_only()    ? &kernels::run_quiet_first
                  : r.by_blocks()   ? blocks
                  : r.with_middle() ? &kernels::run_quiet_middle
                                    : &kernels::run_quiet;
    } else {
      const std::uint64_t share = filt->certain() ? set.certain_busy_round_share : guard::busy_round_share;
      // As many of the sample's starts passing the first stage as put a
      // candidate in that share of its rounds.
      watch.expect(choice, choice.first_candidates * 64 * share > choice.starts, share);
    }
    kernel = rounds_kernel();
  }

  // A width given by the path asks for the filter itself.
  bool runs() const { return filt->run() != 0 && set.run_quiet[0] != nullptr && path.filter_width == 0; }
  // The kernel of the rounds the guard asks for, busy or quiet: a run's or
  // the filter's.
  filter_kernel rounds_kernel() const {
    if (runs()) return (watch.busy() ? set.run_busy : set.*run_quiet)[run_steps(m) - 1];
    return (watch.busy() ? set.busy : set.quiet)[filt->width() - 1];
  }

  // Chooses the filter again on `text` of the window, copied first: a mapped
  // page that vanishes can then only stop the copy, whose frame owns
  // nothing, never the choice, whose does.
  void choose_again(std::string_view text) {
    text = text.substr(0, sample_size);
    std::memcpy(resample.get(), text.data(), text.size());
    choose({resample.get(), text.size()});
    ++used.choices;
  }

  // The exact engine from `from` up to `limit`; returns the first start it
  // did not decide.
  std::size_t exact(const char* w, std::size_t from, std::size_t limit) {
    if (exact_bit_parallel) return exact_bit_parallel->search(cx, w, from, limit, resume);
    return exact_two_way.search(cx, w, from, limit, memory);
  }

  // The filter from `next` to the end of the stretch being watched, or to
  // `limit`; then whatever the guard makes of it.
  void run_filter(std::string_view window, std::size_t limit) {
    const char* w = window.data();
    const std::size_t from = next;
    // Whole rounds of 64, so that the stretch ends with no starts left over
    // for a start-at-a-time tail.
    const std::size_t left = std::min(watch.watch_left(), limit - from);
    const std::size_t end = from + std::min(limit - from, std::max<std::size_t>((left + 63) / 64 * 64, 64));
    const bool busy = watch.busy();
    next = kernel(*filt, watch, cx, w, from, end);
    used.filtered += next - from;
    if (busy) used.busy += next - from;
    if (watch.refused()) {
      // Too many candidates fail here: the exact engine takes a stretch, from
      // a start the filter's verification knows nothing of. The sample may
      // not have been like this text (a genome that starts with a run of N).
      memory = 0;
      if (watch.give_up(cx.base() + next)) choose_again(window.substr(next));
      return;
    }
    // A run kernel is exact: the guard never asks to choose it again, only
    // decides its rounds.
    const bool changed = watch.watch(next - from);
    kernel = rounds_kernel();
    if (changed) {
      // The text changed under the filter: it is chosen again on the text
      // just scanned, which is still in the window.
      const std::size_t start = next > sample_size ? next - sample_size : 0;
      if (next - start >= least_watch_sample) {
        choose_again(window.substr(start, next - start + m - 1));
        ++used.watch_choices;
      }
    }
  }

  search_path path;
  std::string_view needle;
  std::size_t m;
  const kernels& set;
  search_context cx;
  guard watch;
  bool exact_only;
  std::optional<filter> filt;
  filter_kernel kernel = nullptr;
  // Which positions a run kernel's quiet rounds compare.
  std::array<filter_kernel, max_run_steps> kernels::*run_quiet = &kernels::run_quiet;
  std::optional<bit_parallel> exact_bit_parallel;
  two_way exact_two_way;
  std::size_t next = 0;              // first undecided start, window-relative
  std::size_t memory = 0;            // Two-Way: needle prefix known to match at next
  bit_parallel::progress resume;     // bit-parallel: where a full batch stopped it
  std::unique_ptr<char[]> resample;  // text to choose the filter again on
  usage used;
};

occurrence_finder::occurrence_finder(std::string_view needle, std::string_view sample, const search_path& path)
    : state_(std::make_unique<state>(needle, sample, path)) {}

occurrence_finder::~occurrence_finder() = default;

occurrence_batch occurrence_finder::find(std::string_view window) {
  state& s = *state_;
  if (window.size() < s.m) return {};
  const std::size_t limit = window.size() - s.m + 1;
  const char* w = window.data();
  s.cx.clear_batch();
  while (s.next < limit && !s.cx.full()) {
    const std::size_t from = s.next;
    if (s.exact_only) {
      s.next = s.exact(w, from, limit);
      s.used.exact += std::min(s.next, limit) - from;
    } else if (s.watch.filtering()) {
      s.run_filter(window, limit);
    } else {
      const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(limit, s.watch.exact_until() - s.cx.base()));
      s.next = s.exact(w, from, end);
      s.used.exact += std::min(s.next, limit) - from;
      s.watch.exact_reached(s.cx.base() + s.next);
    }
  }
  const bool more = s.next < limit;
  // The bytes before `limit` may go; the line state must not need them.
  if (!more) s.cx.settle_all(w, limit);
  return {s.cx.batch(), s.cx.batched(), more};
}

void occurrence_finder::search(std::string_view window, occurrence_sink& sink) {
  for (;;) {
    occurrence_batch b = find(window);
    if (b.size != 0) sink.occurrences(b.found, b.size);
    if (!b.more) return;
  }
}

void occurrence_finder::shift(std::size_t n) {
  assert(n <= state_->next);
  state_->next -= n;
  state_->cx.shift(n);
  state_->watch.shift(n);
}

std::uint64_t occurrence_finder::line_feeds() const { return state_->cx.line_feeds(); }

occurrence_finder::usage occurrence_finder::used() const {
  usage u = state_->used;
  u.switches = state_->watch.switches();
  return u;
}

}  // namespace scan

// The guard: whether the filter is still paying for itself. It keeps the
// filter's budget, hands a stretch that defeats the filter to an exact
// engine, says when to choose the filter again, watches the rate of
// candidates against what the filter's choice predicted, and says whether
// the rounds should be busy.
//
// Costs are in units of about what the bit-parallel engine spends on a byte.

#ifndef COUNT_MATCHES_SCAN_GUARD_H
#define COUNT_MATCHES_SCAN_GUARD_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "scan/filter_choice.h"

namespace scan {

class guard {
 public:
  struct settings {
    // What the filter may spend beyond its allowance before it gives a
    // stretch up, and the bytes an exact engine then takes; 0 picks either.
    std::int64_t budget = 0;
    std::size_t exact_stretch = 0;
  };

  // Verifying a candidate costs about what the bit-parallel engine spends on
  // 40 bytes, so once the filter spends more than a couple of units per byte
  // the exact engine is faster; the start-up budget lets a short burst of
  // candidates pass without a switch.
  static constexpr std::int64_t default_budget = 1 << 15;
  static constexpr std::int64_t allowance_per_byte = 2;
  // Where the portable filter's first byte stops it: a call of memchr and a
  // compare of the other positions, about what the exact engine spends on 32
  // bytes (in process on Zen 5, each engine alone on 8 MiB: 24-25 bytes on
  // random DNA, 34-37 on two-letter text), so that a first byte more common
  // than one in 16 gives the text to the exact engine. At 16, as when that
  // engine was slower, a failed try of the filter on those texts spent up
  // to twice what the budget allows, and they took 1.09x-1.13x the time in
  // the whole program.
  static constexpr std::int64_t portable_stop_cost = 32;
  // An exact engine takes this much text before the filter tries again, so
  // that a failed try costs a few percent at most.
  static constexpr std::size_t default_exact_stretch = 1 << 20;

  // The rate watch compares the candidates of each stretch of this many
  // filtered bytes with what the choice predicted: long enough that the
  // counts of a text like its sample stay close to the prediction, short
  // enough that a text that changes is caught within a few MiB.
  static constexpr std::size_t watch_stretch = 1 << 18;
  // A stretch must let through this many times what was expected, and more
  // than one start in `content_rate` (which the choice itself is content
  // with), to count as a change: the counts of a text like its sample stay
  // well under that.
  static constexpr std::uint64_t rate_slack = 4;
  static constexpr std::uint64_t content_rate = content_passing_rate;
  // The same for the rounds of 64 starts that break out of the quiet loop.
  static constexpr std::uint64_t content_round_rate = 64;
  // What a candidate past those expected wastes (a verification of a short
  // needle), and a round broken out of (its masks, a loop entered and left,
  // a mispredicted branch).
  static constexpr std::uint64_t candidate_cost = 48;
  static constexpr std::uint64_t round_cost = 16;
  // A choice on a 64 KiB sample costs about what the exact engine spends on
  // 512 KiB (measured: 100 us): after the first, the filter is chosen again
  // only once the text has wasted that much since the last choice, so that
  // choices never cost more than what they answer, and a text like its
  // sample, which wastes nothing, never pays for one.
  static constexpr std::uint64_t choice_cost = 1 << 19;
  // Once one round of 64 in this many holds a candidate, busy rounds, which
  // note candidates without a branch, beat quiet ones, which leave their
  // loop at each, where candidates are verified. Where every candidate is an
  // occurrence, each kernel table says from what share
  // (kernels::certain_busy_round_share).
  static constexpr std::uint64_t busy_round_share = 8;

  // An unlimited guard never gives up and never watches: the filter alone.
  guard(const settings& s, bool unlimited)
      : initial_(unlimited ? -1 : s.budget != 0 ? s.budget : default_budget),
        stretch_(s.exact_stretch != 0 ? s.exact_stretch : default_exact_stretch),
        budget_(initial_),
        watching_(!unlimited) {
    assert(s.budget >= 0);
  }

  // --- The filter's side, at every candidate.

  // The filter takes over (again) at window position `from`. The starts it
  // took since the last one charged earn their allowance, or a text dense
  // with occurrences, which the filter leaves a batch at a time, would lose
  // the allowance of every batch but its first candidate's.
  void begin(std::size_t from) {
    if (from > credited_) credit(from);
    credited_ = from;
  }

  // Whether the filter may spend `cost` at window position `pos`, not before
  // the last position charged: the allowance of the starts since then is
  // added first, never past the start-up budget, so that a dense stretch
  // after a long quiet one is noticed as soon as any. False, and nothing
  // spent, when the budget cannot pay: the filter gives up there.
  bool afford(std::size_t pos, std::int64_t cost) {
    assert(pos >= credited_);
    if (budget_ < 0) return true;
    credit(pos);
    if (budget_ < cost) {
      refused_ = true;
      return false;
    }
    budget_ -= cost;
    return true;
  }

  // A start passed every position the filter compares and is verified.
  void note_candidate() { ++seen_candidates_; }

  // `n` rounds of 64 starts held a candidate: the quiet loop broke out of
  // them, or busy rounds noted them.
  void note_rounds(std::size_t n) { rounds_ += n; }

  // --- The finder's side, between stretches.

  // The window lost its first `n` bytes.
  void shift(std::size_t n) { credited_ = credited_ > n ? credited_ - n : 0; }

  bool filtering() const { return filtering_; }
  // Whether the filter was refused since the last give-up.
  bool refused() const { return refused_; }

  // The filter gave up at text offset `at`: an exact engine takes the text up
  // to exact_until(). Returns whether to choose the filter again on the text
  // that defeated it: at the 1st, 2nd, 4th, 8th... give-up, so that a text no
  // filter suits costs few choices.
  bool give_up(std::uint64_t at) {
    assert(filtering_ && refused_);
    filtering_ = false;
    refused_ = false;
    exact_until_ = at + stretch_;
    ++switches_;
    return (switches_ & (switches_ - 1)) == 0;
  }
  std::uint64_t exact_until() const { return exact_until_; }

  // An exact engine decided the starts before text offset `at`; from
  // exact_until() on the filter takes over again, with a fresh budget.
  void exact_reached(std::uint64_t at) {
    if (filtering_ || at < exact_until_) return;
    filtering_ = true;
    budget_ = initial_;
    reset_watch();
  }

  // The filter was chosen (again): what it predicts is its choice's rates on
  // its sample, which the watch expects of every stretch from now on; `busy`
  // is whether the sample makes its rounds busy, and they are busy from one
  // round in `busy_share` with a candidate on.
  void expect(const filter_choice& c, bool busy, std::uint64_t busy_share) {
    runs_ = false;
    busy_ = busy;
    busy_share_ = busy_share;
    level_candidates_ = per_stretch(c.candidates, c.starts, 1);
    level_rounds_ = per_stretch(c.first_candidates, c.starts, 64);
    waste_ = 0;
    reset_watch();
  }

  // A run kernel is exact and chose no positions on the sample: the watch
  // only says whether its rounds should be busy. `busy` is what the sample
  // said.
  void expect_runs(bool busy, std::uint64_t busy_share) {
    runs_ = true;
    busy_ = busy;
    busy_share_ = busy_share;
    reset_watch();
  }
  // Whether the rounds should be busy: what the sample said, then the share
  // of the rounds of the stretch just watched that held a candidate, which
  // follows a text whose candidates thicken or thin as it goes, whether or
  // not the filter is chosen again.
  bool busy() const { return busy_; }

  // How many more starts the filter may take before the stretch being
  // watched ends.
  std::size_t watch_left() const {
    if (!watching_) return static_cast<std::size_t>(-1);
    return watched_ < watch_stretch ? watch_stretch - watched_ : 0;
  }

  // The filter took `n` more starts. Returns whether the filter should be
  // chosen again on the text just scanned: the stretch that ends here let
  // through many times the candidates expected, or broke out of many times
  // the quiet rounds, and the text has wasted a choice's cost since the last.
  bool watch(std::size_t n) {
    watched_ += n;
    if (!watching_ || watched_ < watch_stretch) return false;
    // Only quiet rounds waste anything on a round with a candidate.
    const std::uint64_t broken_out = busy_ ? 0 : rounds_;
    busy_ = rounds_ * busy_share_ >= watched_ / 64;
    if (runs_) {
      reset_watch();
      return false;
    }
    const std::uint64_t floor_candidates = watched_ / content_rate;
    const std::uint64_t floor_rounds = watched_ / 64 / content_round_rate;
    const bool changed = seen_candidates_ > rate_slack * level_candidates_ + floor_candidates ||
                         broken_out > rate_slack * level_rounds_ + floor_rounds;
    waste_ += excess(seen_candidates_, level_candidates_) * candidate_cost +
              excess(broken_out, level_rounds_) * round_cost;
    const bool after_choice = after_choice_;
    after_choice_ = false;
    if (after_choice && changed) {
      // A choice just made on this text did not bring the rate near what its
      // sample showed: such a text holds more than any sample of it
      // foretells, and the rates it runs at now are what to expect of it.
      level_candidates_ = std::max(level_candidates_, seen_candidates_);
      level_rounds_ = std::max(level_rounds_, broken_out);
      waste_ = 0;
      reset_watch();
      return false;
    }
    reset_watch();
    // The first choice answers a sample unlike the text, and is made at once.
    if (!changed || (waste_ < choice_cost && watch_choices_ != 0)) return false;
    ++watch_choices_;
    after_choice_ = true;
    return true;
  }

  std::uint64_t switches() const { return switches_; }
  std::uint64_t watch_choices() const { return watch_choices_; }

 private:
  // `predicted` of `starts` in the sample, as a count in a stretch of
  // watch_stretch starts, each counted thing standing for `per` of them (a
  // round for 64) and counted at most once; a sample too short to tell
  // predicts the most.
  static std::uint64_t per_stretch(std::uint64_t predicted, std::uint64_t starts, std::uint64_t per) {
    const std::uint64_t units = watch_stretch / per;
    if (starts == 0 || predicted * per >= starts) return units;
    return units * predicted * per / starts;
  }

  void credit(std::size_t pos) {
    if (budget_ < 0) return;
    budget_ += allowance_per_byte * static_cast<std::int64_t>(pos - credited_);
    if (budget_ > initial_) budget_ = initial_;
    credited_ = pos;
  }

  static std::uint64_t excess(std::uint64_t seen, std::uint64_t expected) { return seen > expected ? seen - expected : 0; }

  void reset_watch() {
    watched_ = 0;
    seen_candidates_ = 0;
    rounds_ = 0;
  }

  std::int64_t initial_;
  std::size_t stretch_;
  std::int64_t budget_;
  bool watching_;
  bool filtering_ = true;
  bool refused_ = false;
  std::size_t credited_ = 0;
  std::uint64_t exact_until_ = 0;
  std::uint64_t switches_ = 0;

  // The rate watch: what it expects of a stretch, what the stretch being
  // watched saw, and what the text wasted since the last choice.
  std::uint64_t level_candidates_ = 0, level_rounds_ = 0;
  std::size_t watched_ = 0;  // a round past watch_stretch at most
  std::uint64_t seen_candidates_ = 0, rounds_ = 0;
  std::uint64_t waste_ = 0;
  bool after_choice_ = false;  // the stretch being watched follows a watch's choice
  bool runs_ = false;          // the filter runs a run kernel
  bool busy_ = false;          // the rounds should be busy
  std::uint64_t busy_share_ = busy_round_share;  // from one round in this many
  std::uint64_t watch_choices_ = 0;
};

}  // namespace scan

#endif

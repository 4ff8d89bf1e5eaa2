// The guard: whether the filter is still paying for itself. It keeps the
// filter's budget, hands a stretch that defeats the filter to an exact
// engine, says when to choose the filter again, and watches the rate of
// candidates against what the filter's choice predicted.
//
// Costs are in units of about what the bit-parallel engine spends on a byte.

#ifndef COUNT_MATCHES_SCAN_GUARD_H
#define COUNT_MATCHES_SCAN_GUARD_H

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
  // compare of the other positions, about what the exact engine spends on 16
  // bytes, so that a first byte more common than one in eight gives the text
  // to the exact engine.
  static constexpr std::int64_t portable_stop_cost = 16;
  // An exact engine takes this much text before the filter tries again, so
  // that a failed try costs a few percent at most.
  static constexpr std::size_t default_exact_stretch = 1 << 20;

  // The rate watch compares the candidates of each stretch of this many
  // filtered bytes with what the choice predicted: long enough that the
  // counts of a text like its sample stay close to the prediction, short
  // enough that a text that changes is caught within a few hundred KiB.
  static constexpr std::size_t watch_stretch = 1 << 18;
  // A stretch must let through this many times what was predicted, and
  // more than one start in `content_rate` (which the choice itself is content
  // with), before the filter is chosen again: the counts of a text like its
  // sample stay well under that.
  static constexpr std::uint64_t rate_slack = 4;
  static constexpr std::uint64_t content_rate = content_passing_rate;
  // The same for the rounds of 64 starts that break out of the quiet loop.
  static constexpr std::uint64_t content_round_rate = 64;
  // After its first, the watch chooses again only after this many filtered
  // bytes since the last choice: a choice costs about what the filter spends
  // on 1 MiB, so choices stay under 1% of any run whatever the text.
  static constexpr std::uint64_t watch_choice_spacing = std::uint64_t{100} << 20;

  // An unlimited guard never gives up and never watches: the filter alone.
  guard(const settings& s, bool unlimited)
      : initial_(unlimited ? -1 : s.budget != 0 ? s.budget : default_budget),
        stretch_(s.exact_stretch != 0 ? s.exact_stretch : default_exact_stretch),
        budget_(initial_),
        watching_(!unlimited) {
    assert(s.budget >= 0);
  }

  // --- The filter's side, at every candidate.

  // Starts before window position `from` are paid for.
  void begin(std::size_t from) { credited_ = from; }

  // Whether the filter may spend `cost` at window position `pos`, not before
  // the last position charged: the allowance of the starts since then is
  // added first, never past the start-up budget, so that a dense stretch
  // after a long quiet one is noticed as soon as any. False, and nothing
  // spent, when the budget cannot pay: the filter gives up there.
  bool afford(std::size_t pos, std::int64_t cost) {
    assert(pos >= credited_);
    if (budget_ < 0) return true;
    budget_ += allowance_per_byte * static_cast<std::int64_t>(pos - credited_);
    if (budget_ > initial_) budget_ = initial_;
    credited_ = pos;
    if (budget_ < cost) {
      refused_ = true;
      return false;
    }
    budget_ -= cost;
    return true;
  }

  // A start passed every position the filter compares and is verified.
  void note_candidate() { ++seen_candidates_; }

  // The quiet loop broke out of `n` rounds for their candidates (busy rounds
  // expect to hold candidates, and note none).
  void note_rounds(std::size_t n) { rounds_ += n; }

  // --- The finder's side, between stretches.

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
  // its sample.
  void expect(const filter_choice& c) {
    starts_ = c.starts;
    candidates_ = c.candidates;
    first_candidates_ = c.first_candidates;
    since_choice_ = 0;
    reset_watch();
  }

  // How many more starts the filter may take before the stretch being
  // watched ends.
  std::size_t watch_left() const {
    if (!watching_) return static_cast<std::size_t>(-1);
    return watched_ < watch_stretch ? watch_stretch - watched_ : 0;
  }

  // The filter took `n` more starts. Returns whether the stretch that ends
  // here let through so many more candidates, or broke out of so many more
  // quiet rounds, than its choice predicted that the filter should be chosen
  // again on the text just scanned.
  bool watch(std::size_t n) {
    watched_ += n;
    since_choice_ += n;
    if (!watching_ || watched_ < watch_stretch) return false;
    const bool choose = too_many(seen_candidates_, candidates_, content_rate, 1) ||
                        too_many(rounds_, first_candidates_, content_round_rate, 64);
    const bool allowed = watch_choices_ == 0 || since_choice_ >= watch_choice_spacing;
    reset_watch();
    if (!choose || !allowed) return false;
    ++watch_choices_;
    return true;
  }

  std::uint64_t switches() const { return switches_; }
  std::uint64_t watch_choices() const { return watch_choices_; }

 private:
  // Whether `seen` in the stretch watched passes `rate_slack` times what
  // `predicted` of the sample's starts foretell, and one in `content` of the
  // stretch's starts; each seen thing stands for `per` starts (a round for
  // 64), and so does each predicted one, at most.
  bool too_many(std::uint64_t seen, std::uint64_t predicted, std::uint64_t content, std::uint64_t per) const {
    const std::uint64_t units = watched_ / per;
    std::uint64_t expected = units;  // a sample too short to tell predicts the worst
    if (starts_ != 0) {
      // Candidates per start, times the starts a unit holds, is at most one per unit.
      std::uint64_t per_unit = predicted * per;
      expected = per_unit >= starts_ ? units : static_cast<std::uint64_t>(
                                                   static_cast<double>(units) * static_cast<double>(per_unit) /
                                                   static_cast<double>(starts_));
    }
    return seen > rate_slack * expected + units / content;
  }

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

  // The rate watch: the prediction, and what the stretch being watched saw.
  std::uint64_t starts_ = 0, candidates_ = 0, first_candidates_ = 0;
  std::size_t watched_ = 0;  // a round past watch_stretch at most
  std::uint64_t seen_candidates_ = 0, rounds_ = 0;
  std::uint64_t since_choice_ = 0;
  std::uint64_t watch_choices_ = 0;
};

}  // namespace scan

#endif

// The candidate filter: at every start, compares the text with the needle at
// the few positions chosen for it, and verifies the starts that pass them
// all. What the filter may spend on verifying is the guard's to say.

#ifndef COUNT_MATCHES_SCAN_FILTER_H
#define COUNT_MATCHES_SCAN_FILTER_H

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan/filter_choice.h"
#include "scan/guard.h"
#include "scan/kernels.h"
#include "scan/search_context.h"

namespace scan {

class filter {
 public:
  // A verification: a call, a compare and, as often as not, a mispredicted
  // branch, beside the needle's bytes.
  static constexpr std::int64_t verify_overhead = 32;
  // A needle of 8 to 16 bytes is verified by two word compares, without a
  // call: what is left is the branch, which costs about what the exact
  // engine spends on 16 bytes when mispredicted.
  static constexpr std::size_t short_needle = 16;
  static constexpr std::int64_t short_verify_cost = 16;

  // The longest needle of one byte repeated that the run kernels take.
  static constexpr std::size_t max_run = 64;
  static_assert(run_steps(max_run) == max_run_steps);

  // `needle` must be non-empty and outlive the filter; `choice` one made for it.
  filter(std::string_view needle, const filter_choice& choice);

  // Positions 0 to width() - 1 are compared at every start, those from
  // width() to width() + second() - 1 in the rounds that hold a candidate.
  std::size_t width() const { return width_; }
  std::size_t second() const { return second_; }
  std::size_t position(std::size_t k) const { return positions_[k]; }
  char byte(std::size_t k) const { return bytes_[k]; }

  // Whether the text from `at` holds the needle's bytes at the positions of
  // the second stage.
  bool second_stage_passes(const char* at) const {
    unsigned differ = 0;
    for (std::size_t k = width_; k < width_ + second_; ++k) {
      differ |= static_cast<unsigned char>(at[positions_[k]] ^ bytes_[k]);
    }
    return differ == 0;
  }

  enum class verdict { no, yes, give_up };
  // Whether the start `pos` that passed the positions is an occurrence;
  // give_up, before looking, when the guard will not pay for the look.
  verdict verify(guard& g, const char* w, std::size_t pos) const {
    if (exact_) return verdict::yes;
    g.note_candidate();
    if (!g.afford(pos, cost_)) return verdict::give_up;
    if (needle_.size() >= 8) {
      // Most candidates that fail differ in the first eight bytes: a compare
      // of two words rejects them without a call.
      std::uint64_t text_head;
      std::memcpy(&text_head, w + pos, 8);
      if (text_head != head_) return verdict::no;
      if (needle_.size() <= short_needle) {
        std::uint64_t text_tail;
        std::memcpy(&text_tail, w + pos + needle_.size() - 8, 8);
        return text_tail == tail_ ? verdict::yes : verdict::no;
      }
    }
    return equal(w + pos) ? verdict::yes : verdict::no;
  }

  // A start period() after an occurrence holds the needle's first bytes but
  // its last period() already. 0 when the needle repeats at no shift of half
  // its length or less; then a start is never period() after another.
  std::size_t period() const { return period_; }
  // Whether `pos` is an occurrence, one having been found period() before it
  // in the same window `w`. The guard is not asked: at most one such start
  // follows each occurrence, and occurrences lie period() apart at least, so
  // these compares cost a byte per start at most, and runs of a repetitive
  // needle (a run of one byte) never give the text up.
  bool follows_occurrence(const char* w, std::size_t pos) const {
    assert(period_ != 0);
    const std::size_t tail = needle_.size() - period_;
    if (period_ == 1) return w[pos + tail] == needle_[tail];
    return std::memcmp(w + pos + tail, needle_.data() + tail, period_) == 0;
  }

  // Whether every start that passes the first stage is an occurrence: its
  // positions are the whole needle.
  bool certain() const { return exact_ && second_ == 0; }

  // The needle's length when it is one byte repeated, 2 to max_run times;
  // else 0. Its position 0 compares that byte.
  std::size_t run() const { return run_; }

 private:
  bool equal(const char* at) const;

  std::string_view needle_;
  std::size_t width_;
  std::size_t second_;
  std::array<std::size_t, max_filter_positions> positions_{};
  std::array<char, max_filter_positions> bytes_{};
  bool exact_;  // the positions cover the whole needle
  std::uint64_t head_ = 0;  // the needle's first 8 bytes, when it has them
  std::uint64_t tail_ = 0;  // and its last 8
  std::int64_t cost_;       // of one verification
  std::size_t period_;
  std::size_t run_ = 0;
};

// The filter a start at a time, for what is left after the vector rounds:
// the contract of filter_kernel (kernels.h).
std::size_t filter_each(filter& f, guard& g, search_context& cx, const char* w, std::size_t from, std::size_t limit);

}  // namespace scan

#endif

// The candidate filter: at every start, compares the text with the needle at
// the few positions chosen for it, and verifies the starts that pass them
// all. Vector rounds test 64 starts at once and count line feeds in the same
// pass; a verification budget tells the finder when the text defeats it.

#ifndef COUNT_MATCHES_SCAN_FILTER_H
#define COUNT_MATCHES_SCAN_FILTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan/filter_choice.h"
#include "scan/search_context.h"

namespace scan {

class filter {
 public:
  // `needle` must outlive the filter.
  filter(std::string_view needle, const filter_choice& choice);

  // Positions 0 to width() - 1 are compared at every start, those from
  // width() to width() + second() - 1 in the rounds that hold a candidate.
  std::size_t width() const { return width_; }
  std::size_t second() const { return second_; }
  std::size_t position(std::size_t k) const { return positions_[k]; }
  char byte(std::size_t k) const { return bytes_[k]; }

  // The guard: verification may cost `budget`, and `per_byte` more for each
  // start the filter passes, but never more than `budget` saved up, so that
  // a dense stretch after a long quiet one is noticed as soon as any; a
  // negative budget never runs out. Costs are counted in bytes compared,
  // plus a fixed cost for each verification.
  void set_budget(std::int64_t budget, std::int64_t per_byte) {
    budget_ = budget;
    most_ = budget;
    per_byte_ = per_byte;
  }
  // The starts passed are counted from `from` in this window.
  void begin(std::size_t from) { credited_ = from; }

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
  // give_up, before looking, when the budget is spent.
  verdict verify(const char* w, std::size_t pos) {
    if (exact_) return verdict::yes;
    if (budget_ >= 0) {
      budget_ += per_byte_ * static_cast<std::int64_t>(pos - credited_);
      if (budget_ > most_) budget_ = most_;
      credited_ = pos;
      if (budget_ < cost_) return verdict::give_up;
      budget_ -= cost_;
    }
    if (needle_.size() >= 8) {
      // Most candidates that fail differ in the first eight bytes: a compare
      // of two words rejects them without a call.
      std::uint64_t text_head;
      std::memcpy(&text_head, w + pos, 8);
      if (text_head != head_) return verdict::no;
    }
    return equal(w + pos) ? verdict::yes : verdict::no;
  }

  // Whether so many starts pass the first stage that rounds with a
  // candidate are common: then the rounds note their candidates in batches
  // rather than leave a loop of quiet ones at each.
  bool busy() const { return busy_; }

 private:
  bool equal(const char* at) const;

  std::string_view needle_;
  std::size_t width_;
  std::size_t second_;
  std::array<std::size_t, max_filter_positions> positions_{};
  std::array<char, max_filter_positions> bytes_{};
  bool exact_;            // the positions cover the whole needle
  bool busy_;
  std::uint64_t head_ = 0;  // the needle's first 8 bytes, when it has them
  std::int64_t cost_;     // of one verification
  std::int64_t budget_ = -1;
  std::int64_t most_ = 0;
  std::int64_t per_byte_ = 0;
  std::size_t credited_ = 0;
};

// Each filter hands every occurrence that starts in [from, limit) of the window `w`
// to `cx`, whose line feeds it brings up to where it stops, and returns
// limit; or, when the budget runs out, the start it could not verify, with
// every occurrence before that start handed over. The bytes up to
// limit - 1 + the needle's length must be readable.
std::size_t filter_scalar(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit);
std::size_t filter_sse2(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit);
std::size_t filter_avx2(filter& f, search_context& cx, const char* w, std::size_t from, std::size_t limit);

}  // namespace scan

#endif

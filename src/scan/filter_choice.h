// Which positions of a needle the filter compares: chosen on a sample of the
// text so that few starts pass all of them.

#ifndef COUNT_MATCHES_SCAN_FILTER_CHOICE_H
#define COUNT_MATCHES_SCAN_FILTER_CHOICE_H

#include <array>
#include <cstddef>
#include <string_view>

namespace scan {

// Positions compared at every start, and in all: the rest are compared only
// in the rounds that hold a candidate. A kernel table may compare fewer at
// every start (kernels::widest), most of them default_filter_width.
constexpr std::size_t max_filter_width = 16;
constexpr std::size_t default_filter_width = 8;
constexpr std::size_t max_filter_positions = 16;
// The choice is content once fewer than one start in this many passes: a
// verification per 4096 bytes costs about a hundredth of the scan.
constexpr std::size_t content_passing_rate = 4096;
// A position past the least must remove at least this share of the starts
// still passing (as a fraction of 1/den): fewer, and comparing it at every
// start costs more than the verifications it saves.
constexpr std::size_t least_removed_num = 1, least_removed_den = 10;

struct filter_choice {
  std::array<std::size_t, max_filter_positions> positions{};  // needle positions, in the order chosen
  std::size_t width = 0;   // how many of them are compared at every start
  std::size_t second = 0;  // and how many after those, in rounds with a candidate
  // Of `starts` places in the sample, how many hold the needle's bytes at all
  // the positions chosen: what the choice expects of the text.
  std::size_t candidates = 0;
  std::size_t starts = 0;
  std::size_t first_candidates = 0;  // the same for the first `width` positions alone
};

// Chooses positions of the non-empty `needle` one at a time, each the one
// that, together with those already chosen, the sample shows at the fewest
// places (ties to the byte rarer in ordinary text, then the earlier
// position), until fewer than one place in content_passing_rate passes, another position
// would not remove least_removed_num/least_removed_den of those that pass, or there are 16; at least 2
// when the needle has 2 bytes. The first `widest` (at most max_filter_width)
// make the width, the rest the second stage. A `width` other than 0 takes
// exactly that many, at most `widest` and the needle's length, and no second
// stage. An empty or short sample is judged by how common the bytes are in
// ordinary text. Needles longer than half the sample (and 256 bytes) are
// chosen from in their first half-sample of bytes.
filter_choice choose_filter(std::string_view needle, std::string_view sample, std::size_t width = 0,
                            std::size_t widest = default_filter_width);

}  // namespace scan

#endif

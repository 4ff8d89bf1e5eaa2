// Which positions of a needle the filter compares: chosen on a sample of the
// text so that few starts pass all of them.

#ifndef COUNT_MATCHES_SCAN_FILTER_CHOICE_H
#define COUNT_MATCHES_SCAN_FILTER_CHOICE_H

#include <array>
#include <cstddef>
#include <string_view>

namespace scan {

constexpr std::size_t max_filter_width = 8;

struct filter_choice {
  std::array<std::size_t, max_filter_width> positions{};  // needle positions, in the order chosen
  std::size_t width = 0;                                   // how many of them
  // Of `starts` places in the sample, how many hold the needle's bytes at all
  // the positions chosen: what the choice expects of the text.
  std::size_t candidates = 0;
  std::size_t starts = 0;
};

// Chooses positions of the non-empty `needle` one at a time, each the one
// that, together with those already chosen, the sample shows at the fewest
// places (ties to the byte rarer in ordinary text, then the earlier
// position), until fewer than one place in 4096 passes, another position
// would not remove a tenth of those that pass, or there are 8; at least 2
// when the needle has 2 bytes. A `width` other than 0 takes exactly that many
// (at most the needle's length). An empty or short sample is judged by how
// common the bytes are in ordinary text. Needles longer than half the sample
// (and 256 bytes) are chosen from in their first half-sample of bytes.
filter_choice choose_filter(std::string_view needle, std::string_view sample, std::size_t width = 0);

}  // namespace scan

#endif

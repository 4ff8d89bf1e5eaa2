// Every occurrence of a needle, overlapping ones included, in a text that
// arrives as a sliding window, each with its line and column.
//
// A filter compares a few positions of the needle, chosen on a sample of the
// text, at 64 starts at once and verifies the starts that pass. Where the
// text defeats it, verification would grow past a few bytes per byte: then
// an exact engine takes the next stretch of text (bit-parallel for needles of
// up to 64 bytes, Two-Way for longer ones), and the filter tries again after
// it. Either way the cost is linear in the text plus the needle's length for
// each occurrence.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "scan/cpu.h"
#include "scan/occurrence.h"

namespace scan {

// What searches: the algorithm, and the instruction set it runs on.
enum class engine {
  automatic,     // the filter, with an exact engine for the stretches that defeat it
  filter,        // the filter alone, however many candidates fail
  bit_parallel,  // Shift-Or alone; Two-Way for needles of more than 64 bytes
  two_way,       // Two-Way alone
};

struct search_path {
  engine algorithm = engine::automatic;
  isa set = best_isa();
  std::size_t filter_width = 0;   // positions the filter compares; 0 chooses by the sample
  // The guard: the verification the filter may spend beyond a few bytes per
  // byte before it gives a stretch up, and the bytes an exact engine then
  // takes before the filter tries again; 0 picks either.
  std::size_t filter_budget = 0;
  std::size_t exact_stretch = 0;
};

class occurrence_finder {
 public:
  // The most of the sample the finder looks at.
  static constexpr std::size_t sample_size = 1 << 16;

  // `needle` must be non-empty and outlive the finder; `sample` is text like
  // the one to be searched, used only to choose the filter. A `path` on an
  // instruction set this CPU lacks is a caller's error.
  occurrence_finder(std::string_view needle, std::string_view sample, const search_path& path = {});
  ~occurrence_finder();
  occurrence_finder(const occurrence_finder&) = delete;
  occurrence_finder& operator=(const occurrence_finder&) = delete;

  // Reports every occurrence that starts at or after the first start not yet
  // decided and ends within `window`; a window shorter than the needle reports
  // nothing. Afterwards every start up to window.size() - needle.size() is
  // decided. It runs inside block_reader::guarded(), which abandons its
  // frames when a mapped page vanishes: so its frames own nothing that needs
  // destroying, and the sink must not read the window.
  void search(std::string_view window, occurrence_sink& sink);

  // Tells the finder that the caller dropped `n` bytes from the front of the
  // window; `n` may not pass window.size() - needle.size() + 1 of the last
  // search, nor be other than 0 after a window shorter than the needle.
  void shift(std::size_t n);

  // The line feeds in all the text before window position
  // window.size() - needle.size() + 1 after a search of a window at least as
  // long as the needle, dropped bytes included; a shorter window changes nothing.
  std::uint64_t line_feeds() const;

  // How the bytes searched so far were taken: by the filter, and by an exact
  // engine after the filter gave up on a stretch; and how often the filter
  // was chosen again, on the text that defeated it.
  struct usage {
    std::uint64_t filtered = 0;
    std::uint64_t exact = 0;
    std::uint64_t switches = 0;  // times the filter gave a stretch up
    std::uint64_t choices = 0;   // times the filter was chosen again after one
  };
  usage used() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace scan

#endif

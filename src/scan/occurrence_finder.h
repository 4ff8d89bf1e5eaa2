// Every occurrence of a needle, overlapping ones included, in a text that
// arrives as a sliding window, each with its line and column.
//
// A filter compares a few positions of the needle, chosen on a sample of the
// text, at 64 starts at once and verifies the starts that pass. The guard
// watches what that costs: where the text defeats the filter, an exact
// engine takes the next stretch (bit-parallel for needles of up to 64
// bytes, Two-Way for longer ones), and where the text lets through far more
// candidates than the sample foretold, the filter is chosen again on the
// text just scanned. Either way the cost is linear in the text plus the
// needle's length for each occurrence.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "scan/guard.h"
#include "scan/kernels.h"
#include "scan/occurrence.h"

namespace scan {

// What searches: the algorithm, and the kernels it runs on.
enum class engine {
  automatic,     // the filter, with an exact engine for the stretches that defeat it
  filter,        // the filter alone, however many candidates fail
  bit_parallel,  // Shift-Or alone; Two-Way for needles of more than 64 bytes
  two_way,       // Two-Way alone
};

struct search_path {
  engine algorithm = engine::automatic;
  const kernels* set = nullptr;  // one of runnable_kernels(); nullptr for the best
  std::size_t filter_width = 0;  // positions the filter compares; 0 chooses by the sample
  guard::settings limits{};  // the guard's budget and exact stretch
};

// The occurrences a search handed back, valid until the finder's next call.
struct occurrence_batch {
  const occurrence_group* found = nullptr;  // `size` groups
  std::size_t size = 0;
  bool more = false;  // the window holds starts not yet decided
};

class occurrence_finder {
 public:
  // The most of the sample the finder looks at.
  static constexpr std::size_t sample_size = 1 << 16;

  // `needle` must be non-empty and outlive the finder; `sample` is text like
  // the one to be searched, used only to choose the filter.
  occurrence_finder(std::string_view needle, std::string_view sample, const search_path& path = {});
  ~occurrence_finder();
  occurrence_finder(const occurrence_finder&) = delete;
  occurrence_finder& operator=(const occurrence_finder&) = delete;

  // The next occurrences, in increasing order, that start at or after the
  // first start not yet decided and end within `window`: a batch of up to a
  // few hundred. Call again with the same window while `more` says so; after
  // the last batch every start up to window.size() - needle.size() is
  // decided. A window shorter than the needle holds none. It may run inside
  // block_reader::guarded(), which abandons its frames when a mapped page
  // vanishes: its frames own nothing that needs destroying at any read of
  // the window.
  occurrence_batch find(std::string_view window);

  // find() until the window is done, each batch handed to `sink`.
  void search(std::string_view window, occurrence_sink& sink);

  // Tells the finder that the caller dropped `n` bytes from the front of the
  // window; `n` may not pass window.size() - needle.size() + 1 of the last
  // search, nor be other than 0 after a window shorter than the needle.
  void shift(std::size_t n);

  // The line feeds in all the text before window position
  // window.size() - needle.size() + 1 after a search of a window at least as
  // long as the needle, dropped bytes included; a shorter window changes nothing.
  std::uint64_t line_feeds() const;

  // How the bytes searched so far were taken: by the filter (in busy rounds
  // or quiet ones), and by an exact engine after the filter gave up on a
  // stretch; and how often the filter was chosen again, after a give-up or
  // by the rate watch.
  struct usage {
    std::uint64_t filtered = 0;
    std::uint64_t busy = 0;  // of them, in busy rounds
    std::uint64_t exact = 0;
    std::uint64_t switches = 0;       // times the filter gave a stretch up
    std::uint64_t choices = 0;        // times the filter was chosen again, by either
    std::uint64_t watch_choices = 0;  // of them, by the rate watch
  };
  usage used() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace scan

#endif

// Every occurrence of a needle, overlapping ones included, in a text that
// arrives as a sliding window.
//
// The fast paths filter candidate positions on two rare bytes of the needle
// with vector compares and verify each candidate. When verification work
// grows past a fixed multiple of the text examined, the finder switches for
// good to a Two-Way search, which needs O(1) extra memory and whose cost is
// linear in the text plus the needle's length for each occurrence.
//
// Line feeds are counted along the way, in the same pass where the filter
// runs, so that every occurrence comes with its line and column.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H

#include <cstddef>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/newlines.h"

namespace scan {

enum class search_path { automatic, scalar, sse2, avx2, linear };

// The path `automatic` stands for on this CPU.
search_path best_search_path();

struct occurrence {
  std::size_t pos;           // start, relative to the window searched
  std::uint64_t line_feeds;  // in all the text before it, dropped bytes included
  std::uint64_t column;      // 1 + the bytes between the last of them (or the text's start) and it

  friend bool operator==(const occurrence&, const occurrence&) = default;
};

class occurrence_sink {
 public:
  // Receives the next `n` occurrences in increasing order; all of them before
  // search() returns.
  virtual void occurrences(const occurrence* found, std::size_t n) = 0;

 protected:
  ~occurrence_sink() = default;
};

class occurrence_finder {
 public:
  // The most of the sample the finder looks at.
  static constexpr std::size_t sample_size = 1 << 16;

  // `needle` must be non-empty and outlive the finder; `sample` is text like the
  // one to be searched, used only to pick the needle's rarest bytes.
  occurrence_finder(std::string_view needle, std::string_view sample,
                    search_path path = search_path::automatic);
  occurrence_finder(const occurrence_finder&) = delete;
  occurrence_finder& operator=(const occurrence_finder&) = delete;

  // Reports every occurrence that starts at or after the first start not yet
  // decided and ends within `window`; a window shorter than the needle reports
  // nothing. Afterwards every start up to window.size() - needle.size() is decided.
  void search(std::string_view window, occurrence_sink& sink);

  // Tells the finder that the caller dropped `n` bytes from the front of the
  // window; `n` may not pass window.size() - needle.size() + 1 of the last
  // search, nor be other than 0 after a window shorter than the needle.
  void shift(std::size_t n) {
    next_ -= n;
    counted_ -= n;
    base_ += n;
  }

  // The path in use now: `linear` once the filter has given up.
  search_path path() const { return path_; }

  // The line feeds in all the text before window position
  // window.size() - needle.size() + 1 after a search of a window at least as
  // long as the needle, dropped bytes included; a shorter window changes nothing.
  std::uint64_t line_feeds() const { return line_feeds_; }

 private:
  std::size_t filter_scalar(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  std::size_t filter_sse2(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  std::size_t filter_avx2(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  void two_way(const char* w, std::size_t limit, occurrence_sink& sink);
  enum class verdict { no, yes, give_up };
  // Whether the candidate at `pos` is an occurrence; give_up when the
  // verification budget is spent.
  verdict verify(const char* w, std::size_t pos);
  // Counts the line feeds up to window position `to`, for the paths that do
  // not count them as they go.
  void count_up_to(const char* w, std::size_t to) {
    if (to - counted_ <= 16) {
      // Occurrences close together leave gaps too short for a bulk count.
      for (std::size_t i = counted_; i < to; ++i) line_feeds_ += w[i] == '\n';
    } else {
      line_feeds_ += count_newlines(w + counted_, w + to, level_);
    }
    counted_ = to;
  }
  // Where the line of the offset last looked at starts, as text offsets.
  // `feeds` counts the line feeds before `start`, and none lies in
  // [start, known). When a later count differs from `feeds`, the line feeds
  // it adds lie at or after `known`, so a backward search for the last of
  // them stops before passing it. `known` never lies before the window.
  struct line_state {
    std::uint64_t feeds = 0;
    std::uint64_t start = 0;
    std::uint64_t known = 0;
  };
  // Brings `ls` to window position `to`, which has `feeds` line feeds before it.
  void settle(const char* w, std::size_t to, std::uint64_t feeds, line_state& ls) const {
    if (feeds != ls.feeds) {
      const char* last = last_newline(w + (ls.known - base_), w + to, level_);
      ls.start = base_ + static_cast<std::uint64_t>(last - w) + 1;
      ls.feeds = feeds;
    }
    ls.known = base_ + to;
  }
  // The column of window position `q` for the vector filters: `p` starts its
  // round, `below` marks the round's line feeds before `q` (bit i for p + i)
  // and `feeds` counts all of them before `q`.
  std::uint64_t column_in_round(const char* w, std::size_t p, std::size_t q, std::uint64_t below,
                                std::uint64_t feeds, line_state& ls) const {
    if (feeds != ls.feeds) {
      if (below != 0) {
        ls.start = base_ + p + 64 - static_cast<unsigned>(__builtin_clzll(below));
        ls.feeds = feeds;
      } else {
        settle(w, p, feeds, ls);
      }
    }
    return base_ + q - ls.start + 1;
  }
  // Occurrences go to the sink in batches, one call per batch rather than
  // one per occurrence.
  void found(std::size_t pos, std::uint64_t line_feeds, std::uint64_t column, occurrence_sink& sink) {
    *batched_++ = {pos, line_feeds, column};
    if (batched_ == batch_.data() + batch_.size()) hand_over(sink);
  }
  void hand_over(occurrence_sink& sink) {
    if (batched_ != batch_.data()) sink.occurrences(batch_.data(), static_cast<std::size_t>(batched_ - batch_.data()));
    batched_ = batch_.data();
  }
  // Hands over the occurrences among the candidates `mask` of the vector round
  // from `p` (bit i for p + i), whose line feeds are `lf_mask`, with `lines`
  // line feeds before p; returns the candidate at which the verification
  // budget ran out, or npos.
  std::size_t take_round(const char* w, std::size_t p, std::uint64_t mask, std::uint64_t lf_mask,
                         std::uint64_t lines, line_state& ls, occurrence_sink& sink);
  // For the paths that count line feeds only at occurrences: hands over the
  // one at `pos`.
  void found_counting(const char* w, std::size_t pos, occurrence_sink& sink) {
    count_up_to(w, pos);
    settle(w, pos, line_feeds_, line_);
    found(pos, line_feeds_, base_ + pos - line_.start + 1, sink);
  }

  std::string_view needle_;
  search_path path_;
  simd_level level_;                   // for the line feeds the filter does not count
  std::size_t rare1_ = 0, rare2_ = 0;  // positions of the filter's two bytes
  bool exact_filter_ = false;          // the two bytes cover the whole needle
  std::int64_t budget_;                // verification work left before giving up
  std::size_t critical_ = 0;           // Two-Way: length of the left factor
  std::size_t period_ = 1;             // Two-Way: shift after the right factor matched
  bool periodic_ = false;              // Two-Way: the needle has period period_
  std::size_t next_ = 0;               // first undecided start, window-relative
  std::size_t memory_ = 0;             // Two-Way: needle prefix already known to match at next_
  std::size_t counted_ = 0;            // line feeds before this window position are counted
  std::uint64_t line_feeds_ = 0;       // and there are this many
  std::uint64_t base_ = 0;             // text offset of the window's first byte
  line_state line_;
  std::array<occurrence, 256> batch_;
  // The next free slot: a pointer, which the stores into the batch cannot
  // alias, so that it stays in a register.
  occurrence* batched_ = batch_.data();
};

// All occurrences of a non-empty `needle` in `text`, by the given path.
std::vector<occurrence> find_all(std::string_view needle, std::string_view text,
                                  search_path path = search_path::automatic);

}  // namespace scan

#endif

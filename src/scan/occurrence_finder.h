// Every occurrence of a needle, overlapping ones included, in a text that
// arrives as a sliding window.
//
// The fast paths filter candidate positions on two rare bytes of the needle
// with vector compares and verify each candidate. When verification work
// grows past a fixed multiple of the text examined, the finder switches for
// good to a Two-Way search, which needs O(1) extra memory and whose cost is
// linear in the text plus the needle's length for each occurrence.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_FINDER_H

#include <cstddef>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace scan {

enum class search_path { automatic, scalar, sse2, avx2, linear };

// The path `automatic` stands for on this CPU.
search_path best_search_path();

class occurrence_sink {
 public:
  // Receives the next `n` occurrences' window-relative starts, in increasing
  // order; all of them before search() returns.
  virtual void occurrences(const std::size_t* pos, std::size_t n) = 0;

 protected:
  ~occurrence_sink() = default;
};

// The line feeds among the bytes at window-relative positions [from, to).
struct newline_tally {
  std::size_t from = 0, to = 0;
  std::uint64_t count = 0;
  bool valid = false;
};

class occurrence_finder {
 public:
  // `needle` must be non-empty and outlive the finder; `sample` is text like the
  // one to be searched, used only to pick the needle's rarest bytes.
  occurrence_finder(std::string_view needle, std::string_view sample,
                    search_path path = search_path::automatic);

  // Reports every occurrence that starts at or after the first start not yet
  // decided and ends within `window`; a window shorter than the needle reports
  // nothing. Afterwards every start up to window.size() - needle.size() is decided.
  void search(std::string_view window, occurrence_sink& sink);

  // Tells the finder that the caller dropped `n` bytes from the front of the
  // window; `n` may not pass the first undecided start.
  void shift(std::size_t n) { next_ -= n; }

  // The path in use now: `linear` once the filter has given up.
  search_path path() const { return path_; }

  // What the last search() counted of line feeds at the starts it examined,
  // as the vector filters do in the same pass; not valid after other paths.
  const newline_tally& tally() const { return tally_; }

 private:
  std::size_t filter_scalar(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  std::size_t filter_sse2(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  std::size_t filter_avx2(const char* w, std::size_t from, std::size_t limit, occurrence_sink& sink);
  void two_way(const char* w, std::size_t limit, occurrence_sink& sink);
  // Verifies the candidate at `pos`; false when the verification budget is spent.
  bool verify(const char* w, std::size_t pos, occurrence_sink& sink);
  // Occurrences go to the sink in batches, one call per batch rather than
  // one per occurrence.
  void found(std::size_t pos, occurrence_sink& sink) {
    batch_[batched_++] = pos;
    if (batched_ == batch_.size()) hand_over(sink);
  }
  void hand_over(occurrence_sink& sink) {
    if (batched_ != 0) sink.occurrences(batch_.data(), batched_);
    batched_ = 0;
  }

  std::string_view needle_;
  search_path path_;
  std::size_t rare1_ = 0, rare2_ = 0;  // positions of the filter's two bytes
  bool exact_filter_ = false;          // the two bytes cover the whole needle
  std::int64_t budget_;                // verification work left before giving up
  std::size_t critical_ = 0;           // Two-Way: length of the left factor
  std::size_t period_ = 1;             // Two-Way: shift after the right factor matched
  bool periodic_ = false;              // Two-Way: the needle has period period_
  std::size_t next_ = 0;               // first undecided start, window-relative
  std::size_t memory_ = 0;             // Two-Way: needle prefix already known to match at next_
  newline_tally tally_;
  std::array<std::size_t, 256> batch_;
  std::size_t batched_ = 0;
};

// All occurrences of a non-empty `needle` in `text`, by the given path.
std::vector<std::size_t> find_all(std::string_view needle, std::string_view text,
                                  search_path path = search_path::automatic);

}  // namespace scan

#endif

// What every engine of the finder shares while it searches a window: the
// kernel table, the line feeds counted so far, where the current line starts,
// and the batch of occurrences found. Used only by the finder's engines.

#ifndef COUNT_MATCHES_SCAN_SEARCH_CONTEXT_H
#define COUNT_MATCHES_SCAN_SEARCH_CONTEXT_H

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "scan/kernels.h"
#include "scan/occurrence.h"

namespace scan {

// Where the line of the offset last looked at starts, as text offsets.
// `feeds` counts the line feeds before `start`, and none lies in
// [start, known). When a later count differs from `feeds`, the line feeds it
// adds lie at or after `known`, so a backward search for the last of them
// stops before passing it, and the work stays linear however long the line.
// `known` never lies before the window.
struct line_state {
  std::uint64_t feeds = 0;
  std::uint64_t start = 0;
  std::uint64_t known = 0;
};

class search_context {
 public:
  // A batch holds this many groups of occurrences; an engine that fills it
  // returns.
  static constexpr std::size_t batch_size = 256;
  // Engines check for a full batch after each group, or after a busy batch
  // of up to busy_rounds rounds, each of which adds a group at most.
  static constexpr std::size_t busy_rounds = 32;

  explicit search_context(const kernels& k) : set_(k) {}
  search_context(const search_context&) = delete;
  search_context& operator=(const search_context&) = delete;

  const kernels& set() const { return set_; }
  std::uint64_t base() const { return base_; }
  std::uint64_t line_feeds() const { return line_feeds_; }
  std::size_t counted() const { return counted_; }

  // The engines that count line feeds in their own pass hand over their
  // count and line state at the end of it.
  void set_counted(std::size_t to, std::uint64_t feeds, const line_state& ls) {
    counted_ = to;
    line_feeds_ = feeds;
    line_ = ls;
  }
  const line_state& line() const { return line_; }

  void shift(std::size_t n) {
    assert(n <= counted_);
    counted_ -= n;
    base_ += n;
  }

  // Counts the line feeds up to window position `to`, for the engines that do
  // not count them as they go.
  void count_up_to(const char* w, std::size_t to) {
    assert(to >= counted_);
    if (to - counted_ <= 16) {
      // Occurrences close together leave gaps too short for a bulk count.
      for (std::size_t i = counted_; i < to; ++i) line_feeds_ += w[i] == '\n';
    } else {
      line_feeds_ += set_.count_newlines(w + counted_, w + to);
    }
    counted_ = to;
  }

  // Brings `ls` to window position `to`, which has `feeds` line feeds before it.
  void settle(const char* w, std::size_t to, std::uint64_t feeds, line_state& ls) const {
    if (feeds != ls.feeds) {
      const char* last = set_.last_newline(w + (ls.known - base_), w + to);
      ls.start = base_ + static_cast<std::uint64_t>(last - w) + 1;
      ls.feeds = feeds;
    }
    ls.known = base_ + to;
  }

  // Makes the line state independent of the bytes before `to`, which may go.
  void settle_all(const char* w, std::size_t to) {
    count_up_to(w, to);
    settle(w, to, line_feeds_, line_);
  }

  // The column of window position `q` for the vector filters: `p` starts its
  // round of 64, `below` marks the round's line feeds before `q` (bit i for
  // p + i) and `feeds` counts all of them before `q`.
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

  // Occurrences leave the search a batch of groups at a time; an engine
  // returns once the batch is full, at the latest a round later. One at
  // `pos` joins the last group when no line feed lies between them.
  void found(std::size_t pos, std::uint64_t feeds, std::uint64_t column) {
    assert(batched_ < batch_.data() + batch_.size());
    const std::uint64_t at = base_ + pos;
    if (batched_ != batch_.data()) {
      occurrence_group& last = batched_[-1];
      assert(at > last.start && feeds >= last.lines);
      if (last.lines == feeds && at - last.start < 64) {
        last.starts |= std::uint64_t{1} << (at - last.start);
        return;
      }
    }
    *batched_++ = {at, 1, 0, feeds, at + 1 - column};
  }
  bool full() const { return batched_ >= batch_.data() + batch_size; }
  // For engines that store groups themselves, a round at a time: the next
  // free slot, of busy_rounds at least, and where they stopped storing.
  occurrence_group* next_slot() const { return batched_; }
  void filled_to(occurrence_group* end) {
    assert(end <= batch_.data() + batch_.size());
    batched_ = end;
  }

  // For the engines that count line feeds only at occurrences: hands over the
  // one at `pos`.
  void found_counting(const char* w, std::size_t pos) {
    count_up_to(w, pos);
    settle(w, pos, line_feeds_, line_);
    found(pos, line_feeds_, base_ + pos - line_.start + 1);
  }

  const occurrence_group* batch() const { return batch_.data(); }
  std::size_t batched() const { return static_cast<std::size_t>(batched_ - batch_.data()); }
  void clear_batch() { batched_ = batch_.data(); }

 private:
  const kernels& set_;
  std::size_t counted_ = 0;       // line feeds before this window position are counted
  std::uint64_t line_feeds_ = 0;  // and there are this many
  std::uint64_t base_ = 0;        // text offset of the window's first byte
  line_state line_;
  std::array<occurrence_group, batch_size + busy_rounds> batch_;
  // The next free slot: a pointer, which the stores into the batch cannot
  // alias, so that it stays in a register.
  occurrence_group* batched_ = batch_.data();
};

}  // namespace scan

#endif

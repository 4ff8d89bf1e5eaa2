// An occurrence as the search hands it over, and whoever takes them: the
// lowest layer of the search, included by every engine and by the report.

#ifndef COUNT_MATCHES_SCAN_OCCURRENCE_H
#define COUNT_MATCHES_SCAN_OCCURRENCE_H

#include <cstddef>
#include <cstdint>

namespace scan {

struct occurrence {
  std::size_t pos;           // start, relative to the window searched
  std::uint64_t line_feeds;  // in all the text before it, dropped bytes included
  std::uint64_t column;      // 1 + the bytes between the last of them (or the text's start) and it

  friend bool operator==(const occurrence&, const occurrence&) = default;
};

class occurrence_sink {
 public:
  // Receives the next `n` occurrences in increasing order.
  virtual void occurrences(const occurrence* found, std::size_t n) = 0;

 protected:
  ~occurrence_sink() = default;
};

}  // namespace scan

#endif

// What the search is checked against, in the tests and the fuzzer alike: the
// occurrences a naive search finds, and a sink that keeps what the finder
// hands over.

#ifndef COUNT_MATCHES_TESTS_SEARCH_MODEL_H
#define COUNT_MATCHES_TESTS_SEARCH_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/occurrence_finder.h"

namespace search_model {

// Every occurrence of `needle` in `text` with the line feeds before it and
// its column.
inline std::vector<scan::occurrence> naive(std::string_view needle, std::string_view text) {
  std::vector<scan::occurrence> found;
  std::uint64_t line_feeds = 0, line_start = 0;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (text.compare(i, needle.size(), needle) == 0) found.push_back({i, line_feeds, i - line_start + 1});
    if (text[i] == '\n') {
      ++line_feeds;
      line_start = i + 1;
    }
  }
  return found;
}

// Keeps the occurrences, their positions made relative to the text by adding
// `base`, the text offset of the window searched.
struct collect final : scan::occurrence_sink {
  std::vector<scan::occurrence> found;
  std::size_t base = 0;
  void occurrences(const scan::occurrence* occ, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) found.push_back({base + occ[i].pos, occ[i].line_feeds, occ[i].column});
  }
};

}  // namespace search_model

#endif

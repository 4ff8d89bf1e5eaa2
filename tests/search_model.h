// What the search is checked against, in the tests and the fuzzer alike: the
// occurrences a naive search finds, a sink that keeps what the finder hands
// over, and every way of searching that this CPU runs.

#ifndef COUNT_MATCHES_TESTS_SEARCH_MODEL_H
#define COUNT_MATCHES_TESTS_SEARCH_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/cpu.h"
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

// Keeps the occurrences, one by one; an empty group, which no search may
// hand over, as an occurrence no model has.
struct collect final : scan::occurrence_sink {
  std::vector<scan::occurrence> found;
  void occurrences(const scan::occurrence_group* groups, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      if (groups[i].starts == 0) found.push_back({~std::uint64_t{0}, 0, 0});
      scan::each_occurrence(groups[i], [&](const scan::occurrence& o) { found.push_back(o); });
    }
  }
};

// All occurrences of a non-empty `needle` in `text`, by the given path, with
// the text itself as the sample.
inline std::vector<scan::occurrence> find_all(std::string_view needle, std::string_view text,
                                              const scan::search_path& path = {}) {
  collect sink;
  scan::occurrence_finder finder(needle, text, path);
  finder.search(text, sink);
  return std::move(sink.found);
}

struct named_path {
  std::string name;
  scan::search_path path;
};

// Each engine forced in turn on each kernel table this CPU runs: the
// filter at the width the sample chooses and at every width the table takes
// (`all_widths`, else 0, 1, 2, 8 and its widest), each exact engine, and the guarded
// filter as it is and with almost no budget and exact stretches of `stretch`
// bytes, so that it switches at the first failed candidates and back soon.
inline std::vector<named_path> every_path(bool all_widths = true, std::size_t stretch = 97) {
  std::vector<named_path> paths;
  for (const scan::kernels* set : scan::runnable_kernels()) {
    std::string isa = set->name;
    for (std::size_t width = 0; width <= set->widest; ++width) {
      if (!all_widths && width > 2 && width != 8 && width != set->widest) continue;
      paths.push_back({isa + " filter width " + std::to_string(width),
                       {.algorithm = scan::engine::filter, .set = set, .filter_width = width}});
    }
    paths.push_back({isa + " automatic", {.algorithm = scan::engine::automatic, .set = set}});
    paths.push_back({isa + " automatic, switching",
                     {.algorithm = scan::engine::automatic, .set = set, .limits = {.budget = 1, .exact_stretch = stretch}}});
    paths.push_back({isa + " bit-parallel", {.algorithm = scan::engine::bit_parallel, .set = set}});
    paths.push_back({isa + " two-way", {.algorithm = scan::engine::two_way, .set = set}});
  }
  return paths;
}

}  // namespace search_model

#endif

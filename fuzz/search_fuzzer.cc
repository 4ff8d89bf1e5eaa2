// libFuzzer target: the input's first two bytes give a needle length, the
// next bytes are the needle and the rest is the text. Every search path, whole
// and through a sliding window, must agree with a naive search.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "scan/newlines.h"
#include "scan/occurrence_finder.h"

namespace {

std::vector<std::size_t> naive(std::string_view needle, std::string_view text) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (text.compare(i, needle.size(), needle) == 0) found.push_back(i);
  }
  return found;
}

struct collect final : scan::occurrence_sink {
  std::vector<std::size_t> found;
  std::size_t base = 0;
  void occurrences(const std::size_t* pos, std::size_t n) override {
      for (std::size_t i = 0; i < n; ++i) found.push_back(base + pos[i]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t m = 1 + (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8) % 300;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (m > rest.size()) m = rest.size();
  std::string_view needle = rest.substr(0, m);
  std::string_view text = rest.substr(m);
  std::vector<std::size_t> want = naive(needle, text);
  std::size_t step = 1 + data[0] % 97;

  for (auto path : {scan::search_path::scalar, scan::search_path::sse2, scan::search_path::avx2,
                    scan::search_path::linear}) {
    if (path == scan::search_path::avx2 && scan::best_search_path() != path) continue;
    if (scan::find_all(needle, text, path) != want) std::abort();

    collect sink;
    scan::occurrence_finder finder(needle, text, path);
    std::size_t begin = 0, end = 0;
    while (end < text.size()) {
      end = std::min(text.size(), end + step);
      std::string_view window = text.substr(begin, end - begin);
      finder.search(window, sink);
      if (const scan::newline_tally& t = finder.tally(); t.valid) {
        std::size_t n = 0;
        for (std::size_t i = t.from; i < t.to; ++i) n += window[i] == '\n';
        if (t.to > window.size() || t.count != n) std::abort();
      }
      std::size_t drop = (end - begin) - std::min(end - begin, m - 1);
      finder.shift(drop);
      begin += drop;
      sink.base = begin;
    }
    if (sink.found != want) std::abort();
  }

  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  for (auto level : {scan::simd_level::scalar, scan::simd_level::sse2, scan::best_simd_level()}) {
    if (scan::count_newlines(text.data(), text.data() + text.size(), level).count != lines) std::abort();
  }
  return 0;
}

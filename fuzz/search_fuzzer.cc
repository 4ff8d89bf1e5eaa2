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
#include "search_model.h"

using search_model::collect;
using search_model::naive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t m = 1 + (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8) % 300;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (m > rest.size()) m = rest.size();
  std::string_view needle = rest.substr(0, m);
  std::string_view text = rest.substr(m);
  std::vector<scan::occurrence> want = naive(needle, text);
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
      finder.search(text.substr(begin, end - begin), sink);
      std::size_t drop = (end - begin) - std::min(end - begin, m - 1);
      finder.shift(drop);
      begin += drop;
      std::uint64_t lines = 0;
      for (std::size_t i = 0; i < begin; ++i) lines += text[i] == '\n';
      if (finder.line_feeds() != lines) std::abort();
      sink.base = begin;
    }
    if (sink.found != want) std::abort();
  }

  std::uint64_t lines = 0;
  const char* last = nullptr;
  for (const char& c : text) {
    if (c == '\n') {
      ++lines;
      last = &c;
    }
  }
  for (auto level : {scan::simd_level::scalar, scan::simd_level::sse2, scan::best_simd_level()}) {
    if (scan::count_newlines(text.data(), text.data() + text.size(), level) != lines) std::abort();
    if (scan::last_newline(text.data(), text.data() + text.size(), level) != last) std::abort();
  }
  return 0;
}

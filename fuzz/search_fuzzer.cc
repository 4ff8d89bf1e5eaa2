// libFuzzer target: the input's first two bytes give a needle length, the
// window step and which eighth of the search paths to run, the third the
// guard's budget and stretch, the next bytes are the needle and the rest is
// the text. Every engine and filter width on every instruction set, the
// guard switching between them, whole and through a sliding window, must
// agree with a naive search.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "scan/cpu.h"
#include "scan/occurrence_finder.h"
#include "search_model.h"

using search_model::collect;
using search_model::naive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t m = 1 + (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8) % 300;
  const std::uint8_t knobs = data[2];
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (m > rest.size()) m = rest.size();
  std::string_view needle = rest.substr(0, m);
  std::string_view text = rest.substr(m);
  std::vector<scan::occurrence> want = naive(needle, text);
  std::size_t step = 1 + data[0] % 97;
  static const std::vector<search_model::named_path> paths = search_model::every_path();
  // Line feeds before each text offset, for the count after each window.
  std::vector<std::uint64_t> lines_before(text.size() + 1, 0);
  for (std::size_t i = 0; i < text.size(); ++i) lines_before[i + 1] = lines_before[i] + (text[i] == '\n');

  // An eighth of the paths for each input, chosen by it, so that each input
  // runs fast and all of them are reached.
  for (std::size_t index = data[1] % 8; index < paths.size(); index += 8) {
    search_model::named_path p = paths[index];
    if (p.path.algorithm == scan::engine::automatic && p.path.limits.budget != 0) {
      p.path.limits.budget = 1 + (knobs & 0x0f) * 16;
      p.path.limits.exact_stretch = 1 + static_cast<std::size_t>(knobs >> 4) * 7;
    }
    if (search_model::find_all(needle, text, p.path) != want) std::abort();

    collect sink;
    scan::occurrence_finder finder(needle, text, p.path);
    std::size_t begin = 0, end = 0;
    while (end < text.size()) {
      end = std::min(text.size(), end + step);
      finder.search(text.substr(begin, end - begin), sink);
      std::size_t drop = (end - begin) - std::min(end - begin, m - 1);
      finder.shift(drop);
      begin += drop;
      if (finder.line_feeds() != lines_before[begin]) std::abort();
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
  for (const scan::kernels* set : scan::runnable_kernels()) {
    if (set->count_newlines(text.data(), text.data() + text.size()) != lines) std::abort();
    if (set->last_newline(text.data(), text.data() + text.size()) != last) std::abort();
  }
  return 0;
}

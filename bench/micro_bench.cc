// Micro-benchmarks of the search paths, the line-feed count and the report
// formatting, each on a few megabytes held in memory.

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "counting_run/report.h"
#include "scan/newlines.h"
#include "scan/occurrence_finder.h"
#include "ustrings/ustrings.h"

namespace {

// Words of ordinary length and letters, about 4 MiB, fixed seed.
const std::string& prose() {
  static const std::string text = [] {
    std::mt19937_64 rng(1);
    const char* words[] = {"the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was",
                           "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
                           "at", "which", "but", "have", "an", "they", "you", "were", "their", "one"};
    std::string t;
    while (t.size() < (4u << 20)) {
      t += words[rng() % 32];
      t += rng() % 12 == 0 ? '\n' : ' ';
    }
    return t;
  }();
  return text;
}

struct counter final : scan::occurrence_sink {
  std::size_t n = 0;
  void occurrences(const scan::occurrence*, std::size_t k) override { n += k; }
};

void run_search(benchmark::State& state, std::string_view needle, std::string_view text) {
  auto path = static_cast<scan::search_path>(state.range(0));
  if (path == scan::search_path::avx2 && scan::best_search_path() != path) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  for (auto _ : state) {
    counter c;
    scan::occurrence_finder finder(needle, text, path);
    finder.search(text, c);
    benchmark::DoNotOptimize(c.n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RareNeedle(benchmark::State& state) { run_search(state, "quixotic zebra", prose()); }

void BM_FrequentNeedle(benchmark::State& state) { run_search(state, "the", prose()); }

void BM_EveryPosition(benchmark::State& state) {
  static const std::string text(4u << 20, 'a');
  run_search(state, std::string(64, 'a'), text);
}

void BM_CountNewlines(benchmark::State& state) {
  auto level = static_cast<scan::simd_level>(state.range(0));
  if (level == scan::simd_level::avx2 && scan::best_simd_level() != level) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  const std::string& text = prose();
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::count_newlines(text.data(), text.data() + text.size(), level));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_OccurrenceLines(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY);
  ustrings::text_file out(fd, "/dev/null", ustrings::text_file::mode::write, 1 << 18);
  std::string pattern(static_cast<std::size_t>(state.range(0)), 'p');
  counting_run::report rep(out, pattern);
  std::uint64_t column = 1;
  for (auto _ : state) rep.occurrence(column++ * 7919);
  out.flush();
  ::close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_FormatNumber(benchmark::State& state) {
  char buf[counting_run::number_field_max];
  std::uint64_t v = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(counting_run::format_number(buf, v));
    v = v * 3 + 1;
    if (v > 10000000000) v = 1;
  }
}

// 1 scalar, 2 sse2, 3 avx2, 4 linear, as search_path counts them.
BENCHMARK(BM_RareNeedle)->DenseRange(1, 4);
BENCHMARK(BM_FrequentNeedle)->DenseRange(1, 4);
BENCHMARK(BM_EveryPosition)->DenseRange(1, 4);
BENCHMARK(BM_CountNewlines)->DenseRange(0, 2);
BENCHMARK(BM_OccurrenceLines)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK(BM_FormatNumber);

}  // namespace

BENCHMARK_MAIN();
